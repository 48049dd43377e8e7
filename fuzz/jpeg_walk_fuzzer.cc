// SPDX-License-Identifier: MIT
// The JPEG marker walk on arbitrary bytes. Checks the result against the
// reference walk, and that it is the same whatever an earlier file left in the
// window past the bytes read: no stale byte is ever read.
#include <string>

#include "fuzz_support.h"
#include "jpeg.h"
#include "window.h"

namespace {

// Any start values: the walk must set or keep exactly what it is written to.
constexpr JpgInfo kStart{7, 1234, 5678, 9, 4};

WalkResult WalkAfter(const std::string& input, const std::string& earlier) {
  LoadWindow(input, earlier);
  JpgInfo info = kStart;
  const int status = DetermineJPGInfo(info, kWalkWindow);
  return {status, info};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const WalkResult expected = ReferenceWalk(data, size, kStart);

  const WalkResult clean = WalkAfter(input, "");
  Require(clean == expected, "the walk agrees with the reference walk");

  // Marker prefixes, frame headers at every phase, and the input itself over
  // and over, so that the fuzzer controls the stale bytes too.
  const std::string earlier[] = {"\xFF", kStaleFrames, input};
  for (const std::string& stale : earlier) {
    Require(WalkAfter(input, stale) == clean, "stale bytes in the window change nothing");
  }
  return 0;
}
