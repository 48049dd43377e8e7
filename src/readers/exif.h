// SPDX-License-Identifier: MIT
// The Exif orientation, which the JPEG walk and the PNG reader read from the
// first IFD of a TIFF structure.
#pragma once

#include <cstdint>

#include "readers/byte_cursor.h"

// What a TIFF header says: the byte order of every field after it, and where
// the first IFD lies, counted from the header's first byte.
struct TiffHeader {
  bool bigEndian;
  std::uint32_t ifdOffset;
};

// Reads the header at tiff's position: "MM" or "II", then 42 and the IFD
// offset in that byte order. False when anything about it is amiss.
bool ReadTiffHeader(ByteCursor tiff, TiffHeader* header);

// How an IFD whose entry count runs past the end of the bytes is taken.
enum IfdEntries {
  kEveryEntryInside,  // not at all: every entry the count declares must lie inside
  kEntriesThatFit,    // the entries that lie inside, as browsers read them
};

// Whether the count of the IFD at ifd's position and every entry it declares
// lie before ifd's end.
bool HoldsWholeIfd(ByteCursor ifd, bool bigEndian);

// The orientation tag of the IFD at ifd's position, fields in the given byte
// order: 1 to 8, or 0 when it is missing or anything about it is amiss.
std::uint8_t IfdOrientation(ByteCursor ifd, bool bigEndian, IfdEntries entries);

// The orientation in the first IFD of the TIFF structure that begins at
// tiff's position and ends by its end.
std::uint8_t ExifOrientation(ByteCursor tiff, IfdEntries entries);

// Orientations 5 to 8 turn the picture a quarter, and browsers show it
// turned: the page must give the size as seen.
inline bool TurnedAQuarter(std::uint8_t orientation) { return orientation >= 5 && orientation <= 8; }
