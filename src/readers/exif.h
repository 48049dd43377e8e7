// SPDX-License-Identifier: MIT
// The Exif orientation, which the JPEG walk and the PNG reader read from the
// first IFD of a TIFF structure.
#pragma once

#include <cstdint>

#include "readers/byte_cursor.h"

// Reads the orientation tag from the first IFD of the TIFF structure that
// begins at tiff's position and ends by its end (the IFD offset counts from
// that position): 1 to 8, or 0 when anything about it is amiss.
std::uint8_t ExifOrientation(ByteCursor tiff);

// Orientations 5 to 8 turn the picture a quarter, and browsers show it
// turned: the page must give the size as seen.
inline bool TurnedAQuarter(std::uint8_t orientation) { return orientation >= 5 && orientation <= 8; }
