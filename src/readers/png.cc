// SPDX-License-Identifier: MIT
#include "readers/png.h"

int CheckForPng(const FileStart& start, std::uint16_t& width, std::uint16_t& height) {
  // The signature, then the IHDR chunk first (PNG, 5.2 and 11.2.2): its
  // length, always 13, its type, then width and height, big-endian.
  constexpr std::uint32_t kIhdrLength = 13;
  ByteCursor cursor = CursorOver(start);
  std::uint32_t length = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  if (!Match(cursor, "\x89PNG\r\n\x1A\n", 8) || !TakeBE(cursor, 4, &length) || length != kIhdrLength ||
      !Match(cursor, "IHDR", 4) || !TakeBE(cursor, 4, &columns) || !TakeBE(cursor, 4, &rows) ||
      !Has(cursor, kIhdrLength - 8)) {
    return 0;
  }
  return GiveSize(columns, rows, width, height) ? 1 : 0;
}
