// SPDX-License-Identifier: MIT
#include "readers/webp.h"

namespace {

// A VP8 key frame (RFC 6386, 9.1): a 3-byte frame tag whose lowest bit is 0,
// the start code, then 14 bits of width and of height, each above 2 bits of
// scaling that a decoder leaves to the application.
bool ReadLossy(ByteCursor chunk, std::uint32_t* width, std::uint32_t* height) {
  std::uint32_t tag = 0;
  if (!TakeLE(chunk, 3, &tag) || (tag & 1) != 0 || !Match(chunk, "\x9D\x01\x2A", 3) ||
      !TakeLE(chunk, 2, width) || !TakeLE(chunk, 2, height)) {
    return false;
  }
  *width &= 0x3FFF;
  *height &= 0x3FFF;
  return true;
}

// A VP8L header: the signature byte, then 14 bits of width - 1, 14 of
// height - 1, one alpha hint and a 3-bit version that must be 0.
bool ReadLossless(ByteCursor chunk, std::uint32_t* width, std::uint32_t* height) {
  std::uint32_t bits = 0;
  if (!Match(chunk, "\x2F", 1) || !TakeLE(chunk, 4, &bits) || bits >> 29 != 0) return false;
  *width = (bits & 0x3FFF) + 1;
  *height = (bits >> 14 & 0x3FFF) + 1;
  return true;
}

// A VP8X header: flags, 3 reserved bytes, then the canvas width - 1 and
// height - 1 in 24 bits each.
bool ReadExtended(ByteCursor chunk, std::uint32_t* width, std::uint32_t* height) {
  if (!Skip(chunk, 4) || !TakeLE(chunk, 3, width) || !TakeLE(chunk, 3, height)) return false;
  *width += 1;
  *height += 1;
  return true;
}

}  // namespace

// The size as stored is the size as seen: browsers do not turn a WebP by the
// orientation of its EXIF chunk, so that chunk is never read.
int CheckForWebp(const FileStart& start, std::uint16_t& width, std::uint16_t& height) {
  ByteCursor cursor = CursorOver(start);
  std::uint32_t riffSize = 0;
  std::uint32_t chunkSize = 0;
  if (!Match(cursor, "RIFF", 4) || !TakeLE(cursor, 4, &riffSize) || !Match(cursor, "WEBP", 4)) return 0;
  ByteCursor type;
  if (!TakeRange(cursor, 4, &type) || !TakeLE(cursor, 4, &chunkSize)) return 0;
  // The chunk as far as the bytes read hold it: a field past either end is no size.
  ByteCursor chunk = cursor;
  if (chunkSize < chunk.end - chunk.pos) chunk.end = chunk.pos + chunkSize;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  bool read = false;
  if (Match(type, "VP8 ", 4)) {
    read = ReadLossy(chunk, &columns, &rows);
  } else if (Match(type, "VP8L", 4)) {
    read = ReadLossless(chunk, &columns, &rows);
  } else if (Match(type, "VP8X", 4)) {
    read = ReadExtended(chunk, &columns, &rows);
  }
  return read && GiveSize(columns, rows, width, height) ? 1 : 0;
}
