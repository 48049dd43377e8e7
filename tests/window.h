// SPDX-License-Identifier: MIT
// Loads bytes into the walk's window as one read of a file holding them would
// leave it, and JpgInfo printed in test failures.
#pragma once

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "bytes.h"
#include "jpeg.h"
#include "system.h"

// Frame headers at every phase, as an earlier file could have left them in
// the window: a walk or probe that looked past the read would find a size.
inline const Bytes kStaleFrames = Sof(0xC0, 4444, 5555, 1);

// The window past the bytes read holds earlier, repeated.
inline void LoadWindow(const Bytes& bytes, const Bytes& earlier = kStaleFrames) {
  for (int i = 0; i < kWindowSize; ++i) {
    imageHeader[i] = earlier.empty() ? 0 : static_cast<unsigned char>(earlier[i % earlier.size()]);
  }
  const std::size_t count = std::min<std::size_t>(bytes.size(), kWindowSize);
  std::memcpy(imageHeader, bytes.data(), count);
  windowLength = static_cast<int>(count);
  windowOffset = 0;
  // No file to read on from.
  windowTurn = kNoTurn;
}

// Reads the file at path into the window as a run of one name reads it: its
// turn's file stays open for a walk over the whole file until the next call or
// ExpectNames(0, nullptr).
inline bool ReadWindowOf(const std::string& path) {
  static std::string name;
  static char* names[1];
  name = path;
  names[0] = name.data();
  ExpectNames(1, names);
  static_cast<void>(KindOfTurn(0));
  return ReadWindow(0);
}

inline void PrintTo(const JpgInfo& info, std::ostream* out) {
  *out << "{bps " << +info.bps << ", height " << info.height << ", width " << info.width << ", colors "
       << +info.colors << ", orientation " << +info.orientation << "}";
}
