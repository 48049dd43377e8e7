// SPDX-License-Identifier: MIT
// The size of a BMP file, from its bitmap header.
#pragma once

#include <cstdint>

#include "readers/byte_cursor.h"

// Returns 1 when start is a BMP file ("BM") whose bitmap header, of a size
// that one of its forms has, gives a size the slots can hold (GiveSize), and
// sets width and height to it: a negative height is a picture stored top-down
// and counts by its magnitude. The 12-byte core header holds two unsigned
// 16-bit fields, the longer ones two signed 32-bit fields. Otherwise 0, and
// the slots are left alone.
int CheckForBmp(const FileStart& start, std::uint16_t& width, std::uint16_t& height);
