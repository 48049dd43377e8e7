// SPDX-License-Identifier: MIT
// The size of a WebP file, from its first chunk.
#pragma once

#include <cstdint>

#include "readers/byte_cursor.h"

// Returns 1 when start is a RIFF WEBP file whose first chunk gives a size the
// slots can hold (GiveSize), and sets width and height to it: the key frame
// of a lossy VP8 chunk, the header of a lossless VP8L chunk, or the canvas of
// an extended VP8X chunk. Otherwise 0, and the slots are left alone.
int CheckForWebp(const FileStart& start, std::uint16_t& width, std::uint16_t& height);
