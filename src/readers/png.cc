// SPDX-License-Identifier: MIT
#include "readers/png.h"

#include "readers/exif.h"

namespace {

// Chunk lengths stop below 2^31 (PNG, 5.3).
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

// The orientation of the eXIf chunk among the chunks from cursor on, as far
// as the bytes read hold them; browsers apply it only before the image data
// (IDAT). The chunk's data is a TIFF structure.
std::uint8_t ExifChunkOrientation(ByteCursor cursor) {
  std::uint32_t length = 0;
  ByteCursor type;
  while (TakeBE(cursor, 4, &length) && length <= kMaxChunkLength && TakeRange(cursor, 4, &type)) {
    if (Match(type, "IDAT", 4) || Match(type, "IEND", 4)) return 0;
    if (Match(type, "eXIf", 4)) {
      ByteCursor data = cursor;
      if (length < data.end - data.pos) data.end = data.pos + length;
      return ExifOrientation(data, kEntriesThatFit);
    }
    // The data, then the CRC.
    if (!Skip(cursor, length) || !Skip(cursor, 4)) return 0;
  }
  return 0;
}

}  // namespace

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
      !Skip(cursor, kIhdrLength - 8)) {
    return 0;
  }
  // The rest of IHDR is there; its CRC need not be.
  const bool turned = Skip(cursor, 4) && TurnedAQuarter(ExifChunkOrientation(cursor));
  return GiveSize(turned ? rows : columns, turned ? columns : rows, width, height) ? 1 : 0;
}
