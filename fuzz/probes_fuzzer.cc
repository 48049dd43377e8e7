// SPDX-License-Identifier: MIT
// CheckForGif and CheckForJpg on arbitrary first bytes of a file: the GIF
// probe takes them as they are, the JPEG probe finds them in the window as one
// read of a file holding them leaves it, with stale frame headers past them.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "jpeg.h"
#include "readers/gif.h"
#include "window.h"
#include "zarven.h"

namespace {

constexpr std::uint16_t kUntouchedWidth = 0xA5A5;
constexpr std::uint16_t kUntouchedHeight = 0x5A5A;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A GIF has "GIF" first and its screen size, little-endian, in bytes 6 to 9.
  std::uint16_t width = kUntouchedWidth;
  std::uint16_t height = kUntouchedHeight;
  const FileStart start{data, static_cast<int>(std::min<std::size_t>(size, kWindowSize))};
  const int gif = CheckForGif(start, width, height);
  if (size >= 10 && std::memcmp(data, "GIF", 3) == 0) {
    Require(gif == 1, "a GIF header is recognised");
    Require(width == (data[6] | data[7] << 8) && height == (data[8] | data[9] << 8),
            "the GIF size is the logical screen size");
  } else {
    Require(gif == 0, "anything else is no GIF");
    Require(width == kUntouchedWidth && height == kUntouchedHeight, "no GIF leaves the slots alone");
  }

  // A JFIF file has "JFIF" at offset 6; its size is what the walk finds.
  LoadWindow(Bytes(reinterpret_cast<const char*>(data), size));
  width = kUntouchedWidth;
  height = kUntouchedHeight;
  Require(CheckForJpg(kSizeGifAndJfif, width, height) == 0, "CheckForJpg returns 0");
  if (size >= 10 && std::memcmp(data + 6, "JFIF", 4) == 0) {
    const WalkResult walk = ReferenceWalk(data, size, JpgInfo{0, 0, 0, 0, 0});
    // A quarter turn by the Exif orientation swaps the size the page gives.
    const bool turned = walk.info.orientation >= 5;
    Require(width == (turned ? walk.info.height : walk.info.width) &&
                height == (turned ? walk.info.width : walk.info.height),
            "the JFIF size is the walk's, turned as the picture is seen");
  } else {
    Require(width == kUntouchedWidth && height == kUntouchedHeight, "no JFIF leaves the slots alone");
  }
  return 0;
}
