// SPDX-License-Identifier: MIT
// One harness for the readers of the table and the JPEG probe: a reader over
// bytes loaded into the window as one read of a file holding them leaves it,
// and tables of cases with the result and size each should give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "bytes.h"
#include "form_readers.h"
#include "window.h"

// What a reader leaves in slots that it does not set.
constexpr std::uint16_t kUntouched = 7;

struct Size {
  int result;
  unsigned width;
  unsigned height;
  bool operator==(const Size&) const = default;
};
constexpr Size kNone{0, kUntouched, kUntouched};

inline void PrintTo(const Size& size, std::ostream* out) {
  *out << "{" << size.result << ", " << size.width << " x " << size.height << "}";
}

// The reader over the first length bytes of bytes, given the window as the
// page writer gives it; past them the window holds frame headers of an
// earlier file, so no reader may look past the bytes read.
inline Size Read(SizeReader reader, const Bytes& bytes, std::size_t length) {
  LoadWindow(bytes.substr(0, length));
  std::uint16_t width = kUntouched;
  std::uint16_t height = kUntouched;
  const int result = reader(WindowContents(), width, height);
  return {result, width, height};
}
inline Size Read(SizeReader reader, const Bytes& bytes) { return Read(reader, bytes, bytes.size()); }

struct ReadCase {
  const char* name;
  Bytes bytes;
  Size expected;
};

inline void ExpectReads(SizeReader reader, const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(reader, c.bytes), c.expected);
  }
}
