// SPDX-License-Identifier: MIT
// The size of a GIF file, from its logical screen descriptor.
#pragma once

#include <cstdint>

#include "readers/byte_cursor.h"

// Returns 1 when start, the first bytes of a file, is a GIF (at least 10
// bytes, the first three "GIF") and sets width and height to its logical
// screen size, whatever they are; otherwise 0, and the slots are left alone.
int CheckForGif(const FileStart& start, std::uint16_t& width, std::uint16_t& height);
