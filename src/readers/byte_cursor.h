// SPDX-License-Identifier: MIT
// The first bytes of a file and a bounded cursor over them, for the size
// readers of the forms beside GIF and JPEG: every take asks first whether the
// bytes are there, and a failed take moves nothing.
#pragma once

#include <cstdint>

// The first bytes of one file.
struct FileStart {
  const unsigned char* bytes;
  int length;
};

// A read position and the end that no read may pass.
struct ByteCursor {
  const unsigned char* bytes;
  std::uint32_t end;
  std::uint32_t pos;
};

inline ByteCursor CursorOver(const FileStart& start) {
  return {start.bytes, start.length > 0 ? static_cast<std::uint32_t>(start.length) : 0, 0};
}

inline bool Has(const ByteCursor& cursor, std::uint32_t count) {
  return cursor.pos <= cursor.end && count <= cursor.end - cursor.pos;
}

inline bool Skip(ByteCursor& cursor, std::uint32_t count) {
  if (!Has(cursor, count)) return false;
  cursor.pos += count;
  return true;
}

// An unsigned field of count bytes (1 to 4), most significant byte first.
inline bool TakeBE(ByteCursor& cursor, int count, std::uint32_t* out) {
  if (count < 1 || count > 4 || !Has(cursor, static_cast<std::uint32_t>(count))) return false;
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | cursor.bytes[cursor.pos++];
  *out = value;
  return true;
}

// The same, least significant byte first.
inline bool TakeLE(ByteCursor& cursor, int count, std::uint32_t* out) {
  if (count < 1 || count > 4 || !Has(cursor, static_cast<std::uint32_t>(count))) return false;
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value |= std::uint32_t{cursor.bytes[cursor.pos++]} << (8 * i);
  *out = value;
  return true;
}

// Takes count bytes if they are the expected ones; otherwise takes nothing.
inline bool Match(ByteCursor& cursor, const char* expected, std::uint32_t count) {
  if (!Has(cursor, count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (cursor.bytes[cursor.pos + i] != static_cast<unsigned char>(expected[i])) return false;
  }
  cursor.pos += count;
  return true;
}

// Takes the next count bytes as a cursor of their own; false when fewer are left.
inline bool TakeRange(ByteCursor& cursor, std::uint32_t count, ByteCursor* range) {
  if (!Has(cursor, count)) return false;
  *range = {cursor.bytes, cursor.pos + count, cursor.pos};
  cursor.pos += count;
  return true;
}

// Sets the slots to a size the page can give: both sides 1 to 65535, the
// range of the slots. A zero side says nothing certain, and a larger one is
// never cut to fit. False, and the slots left alone, otherwise.
inline bool GiveSize(std::uint32_t width, std::uint32_t height, std::uint16_t& widthSlot,
                     std::uint16_t& heightSlot) {
  if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
  widthSlot = static_cast<std::uint16_t>(width);
  heightSlot = static_cast<std::uint16_t>(height);
  return true;
}
