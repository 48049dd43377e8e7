// SPDX-License-Identifier: MIT
#include "readers/bmp.h"

namespace {

constexpr std::uint32_t kCoreHeaderSize = 12;

// The sizes of the headers with 32-bit fields: OS/2's 16 and 64, and the
// info header of 40 with its extensions of 52, 56, 108 and 124 bytes.
bool IsLongHeader(std::uint32_t size) {
  switch (size) {
    case 16: case 40: case 52: case 56: case 64: case 108: case 124:
      return true;
    default:
      return false;
  }
}

// The magnitude of a signed 32-bit field, which never overflows.
std::uint32_t Magnitude(std::uint32_t field) { return field & 0x80000000u ? 0u - field : field; }

}  // namespace

int CheckForBmp(const FileStart& start, std::uint16_t& width, std::uint16_t& height) {
  // The 14-byte file header: "BM", file size, two reserved words, the offset of the pixels.
  ByteCursor cursor = CursorOver(start);
  std::uint32_t headerSize = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  if (!Match(cursor, "BM", 2) || !Skip(cursor, 12) || !TakeLE(cursor, 4, &headerSize)) return 0;
  if (headerSize == kCoreHeaderSize) {
    if (!TakeLE(cursor, 2, &columns) || !TakeLE(cursor, 2, &rows)) return 0;
  } else if (IsLongHeader(headerSize)) {
    if (!TakeLE(cursor, 4, &columns) || !TakeLE(cursor, 4, &rows)) return 0;
    // A negative width is no picture.
    if (columns & 0x80000000u) return 0;
    rows = Magnitude(rows);
  } else {
    return 0;
  }
  return GiveSize(columns, rows, width, height) ? 1 : 0;
}
