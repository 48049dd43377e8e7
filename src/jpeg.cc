// SPDX-License-Identifier: MIT
#include "jpeg.h"

#include <cstdio>

#include "system.h"

unsigned char imageHeader[kWindowSize];
int windowLength = 0;
int filePos = 0;

namespace {

// Set once the walk has met an Exif segment: only the first one is read.
bool exifSeen = false;

// Marker codes (ISO/IEC 10918-1, table B.1).
constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kTem = 0x01;   // temporary private use, no length
constexpr unsigned char kSof0 = 0xC0;  // Start Of Frame (Baseline Sequential)
constexpr unsigned char kSof2 = 0xC2;  // Start Of Frame (Progressive)
constexpr unsigned char kSoi = 0xD8;   // Start Of Image
constexpr unsigned char kRst0 = 0xD0;  // restart interval 0, no length
constexpr unsigned char kEoi = 0xD9;   // End Of Image
constexpr unsigned char kApp1 = 0xE1;  // application segment 1, where Exif lives

// Exif: the first IFD of its TIFF structure and the one tag read from it.
constexpr unsigned kTiffMagic = 42;
constexpr unsigned kTiffEntrySize = 12;  // tag, type, count, value or offset
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kTiffShort = 3;

// The window is reused: never look past what this file gave us.
bool TakeByte(unsigned char* out) {
  if (filePos < 0 || filePos >= windowLength) return false;
  *out = imageHeader[filePos++];
  return true;
}

// Steps over count bytes that the walk does not need, if the read gave them.
bool PassOver(int count) {
  if (filePos < 0 || filePos > windowLength || count > windowLength - filePos) return false;
  filePos += count;
  return true;
}

// JPEG fields are big-endian.
bool TakeU16(unsigned* out) {
  unsigned char high = 0;
  unsigned char low = 0;
  if (!TakeByte(&high) || !TakeByte(&low)) return false;
  *out = static_cast<unsigned>(high) << 8 | low;
  return true;
}

// B.2.2: precision, lines, samples per line, components; the segment's
// length and the parameters of each component are not needed.
bool ReadFrameHeader(JpgInfo& info) {
  unsigned char precision = 0;
  unsigned lines = 0;
  unsigned samples = 0;
  unsigned char components = 0;
  if (!PassOver(2) || !TakeByte(&precision) || !TakeU16(&lines) || !TakeU16(&samples) ||
      !TakeByte(&components)) {
    return false;
  }
  info.bps = precision;
  info.height = static_cast<std::uint16_t>(lines);
  info.width = static_cast<std::uint16_t>(samples);
  info.colors = components;
  return true;
}

// A read position inside one segment; reads stop at end, which never lies past
// the bytes read.
struct Cursor {
  int pos;
  int end;
};

bool Has(const Cursor& cursor, std::uint32_t count) {
  if (cursor.pos > cursor.end || count > static_cast<std::uint32_t>(cursor.end - cursor.pos)) return false;
  return true;
}

bool Skip(Cursor& cursor, std::uint32_t count) {
  if (!Has(cursor, count)) return false;
  cursor.pos += static_cast<int>(count);
  return true;
}

bool Match(Cursor& cursor, const char* expected, int count) {
  if (!Has(cursor, static_cast<std::uint32_t>(count))) return false;
  for (int i = 0; i < count; ++i) {
    if (imageHeader[cursor.pos + i] != static_cast<unsigned char>(expected[i])) return false;
  }
  cursor.pos += count;
  return true;
}

// TIFF fields come in the byte order that the TIFF header names.
bool ReadTiffU16(Cursor& cursor, bool bigEndian, unsigned* out) {
  if (!Has(cursor, 2)) return false;
  const unsigned first = imageHeader[cursor.pos];
  const unsigned second = imageHeader[cursor.pos + 1];
  cursor.pos += 2;
  *out = bigEndian ? first << 8 | second : second << 8 | first;
  return true;
}

bool ReadTiffU32(Cursor& cursor, bool bigEndian, std::uint32_t* out) {
  unsigned first = 0;
  unsigned second = 0;
  if (!ReadTiffU16(cursor, bigEndian, &first) || !ReadTiffU16(cursor, bigEndian, &second)) return false;
  *out = bigEndian ? std::uint32_t{first} << 16 | second : std::uint32_t{second} << 16 | first;
  return true;
}

// Reads the orientation tag from the first IFD of the TIFF structure at tiff;
// 0 when anything about it is amiss.
std::uint8_t ExifOrientation(const Cursor& tiff) {
  Cursor header = tiff;
  bool bigEndian = false;
  if (Match(header, "MM", 2)) {
    bigEndian = true;
  } else if (!Match(header, "II", 2)) {
    return 0;
  }
  unsigned magic = 0;
  std::uint32_t ifdOffset = 0;
  if (!ReadTiffU16(header, bigEndian, &magic) || magic != kTiffMagic) return 0;
  if (!ReadTiffU32(header, bigEndian, &ifdOffset)) return 0;

  // The IFD offset counts from the start of the TIFF header.
  Cursor ifd = tiff;
  unsigned entries = 0;
  if (!Skip(ifd, ifdOffset) || !ReadTiffU16(ifd, bigEndian, &entries)) return 0;
  // Every entry that the count declares must lie inside the segment.
  if (!Has(ifd, entries * kTiffEntrySize)) return 0;
  for (unsigned i = 0; i < entries; ++i) {
    unsigned tag = 0;
    unsigned type = 0;
    std::uint32_t count = 0;
    unsigned value = 0;
    if (!ReadTiffU16(ifd, bigEndian, &tag) || !ReadTiffU16(ifd, bigEndian, &type) ||
        !ReadTiffU32(ifd, bigEndian, &count) || !ReadTiffU16(ifd, bigEndian, &value) || !Skip(ifd, 2)) {
      return 0;
    }
    if (tag != kOrientationTag) continue;
    // One SHORT stands in the first two bytes of the value field.
    if (type != kTiffShort || count != 1 || value < 1 || value > 8) return 0;
    return static_cast<std::uint8_t>(value);
  }
  return 0;
}

// Notes the orientation if the segment of payloadLength bytes at filePos is
// the walk's first Exif segment. The walk itself does not depend on it.
void NoteExifOrientation(int payloadLength, JpgInfo& info) {
  if (exifSeen || filePos < 0 || filePos > windowLength) return;
  const int segmentEnd = filePos + payloadLength;
  Cursor payload{filePos, segmentEnd < windowLength ? segmentEnd : windowLength};
  if (!Match(payload, "Exif\0\0", 6)) return;
  exifSeen = true;
  info.orientation = ExifOrientation(payload);
}

}  // namespace

bool ReadWindow(const char* name) {
  const int count = ReadFileStart(name, imageHeader, kWindowSize);
  if (count < 0) return false;
  windowLength = count;
  return true;
}

bool ReadTurnWindow(int turn) {
  const int count = ReadTurnStart(turn, imageHeader, kWindowSize);
  if (count < 0) return false;
  windowLength = count;
  return true;
}

FileStart WindowContents() { return {imageHeader, windowLength}; }

std::uint16_t DetermineJPGInfo(JpgInfo& info) {
  filePos = 0;
  info.bps = kNoFrameYet;
  info.orientation = 0;
  exifSeen = false;

  unsigned soi = 0;
  if (!TakeU16(&soi) || soi != (kMarkerPrefix << 8 | kSoi)) return kJpgNoSoi;

  int step = kStepSkipped;
  while (step == kStepSkipped) step = LitSegment(info);

  if (step == kStepFailed) {
    info = kJpgFailure;
    return kJpgWalkFailed;
  }
  // A marker without length came before any frame header.
  if (info.bps == kNoFrameYet) return kJpgNoFrame;
  return kJpgFrameRead;
}

int LitSegment(JpgInfo& info) {
  unsigned char prefix = 0;
  unsigned char code = 0;
  if (!TakeByte(&prefix) || prefix != kMarkerPrefix) return kStepFailed;
  // Fill bytes are not skipped: a second 0xFF is read as the marker code.
  if (!TakeByte(&code)) return kStepFailed;

  switch (code) {
    case kTem:
    case kRst0:
    case kEoi:
      return kStepEnd;
    case kSof0:
    case kSof2:
      return ReadFrameHeader(info) ? kStepEnd : kStepFailed;
    default: {
      unsigned length = 0;
      if (!TakeU16(&length)) return kStepFailed;
      // The length counts its own two bytes; less would walk backwards.
      if (length < 2) return kStepFailed;
      const int payloadLength = static_cast<int>(length) - 2;
      if (code == kApp1) NoteExifOrientation(payloadLength, info);
      SkipFile(payloadLength);
      return kStepSkipped;
    }
  }
}

void SkipFile(int count) { filePos += count; }

void InformJpgInfo(const JpgInfo& info) {
  std::printf("BPS:                %d\n", info.bps);
  std::printf("Height:             %d\n", info.height);
  std::printf("Width:              %d\n", info.width);
  std::printf("Colors:             ");
  switch (info.colors) {
    case 1:
      std::printf("grayscale\n");
      break;
    case 3:
      std::printf("color YCbCr\n");
      break;
    case 4:
      std::printf("CMYK\n");
      break;
    default:
      std::printf("unknown\n");
      break;
  }
}
