// SPDX-License-Identifier: MIT
#include "readers/gif.h"

int CheckForGif(const FileStart& start, std::uint16_t& width, std::uint16_t& height) {
  // The signature, then the version, which is not examined, then the logical
  // screen's width and height, little-endian.
  ByteCursor cursor = CursorOver(start);
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  if (!Match(cursor, "GIF", 3) || !Skip(cursor, 3) || !TakeLE(cursor, 2, &columns) || !TakeLE(cursor, 2, &rows)) {
    return 0;
  }
  width = static_cast<std::uint16_t>(columns);
  height = static_cast<std::uint16_t>(rows);
  return 1;
}
