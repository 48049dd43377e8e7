// SPDX-License-Identifier: MIT
// The size of a PNG file, from its IHDR chunk.
#pragma once

#include <cstdint>

#include "readers/byte_cursor.h"

// Returns 1 when start is a PNG whose first chunk is a whole IHDR giving a
// size the slots can hold (GiveSize), and sets width and height to it, as
// seen: swapped when an eXIf chunk before the image data, in the bytes read,
// gives an Exif orientation that turns the picture a quarter. Otherwise 0,
// and the slots are left alone.
int CheckForPng(const FileStart& start, std::uint16_t& width, std::uint16_t& height);
