// SPDX-License-Identifier: MIT
// The gallery's decoding path on arbitrary bytes: every input gives a reason
// or a thumbnail, never a crash; a thumbnail is a JPEG of the size that
// ThumbnailSize gives for the picture's size, and decodes to it again. The
// page's text writer besides: whatever the name, what it writes is UTF-8 with
// no markup character left bare.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "gallery/gallery_page.h"
#include "gallery/thumbnail.h"
#include "support.h"

namespace {

// Well-formed UTF-8 (RFC 3629), checked here apart from the writer's own test.
bool IsUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t point = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Thumbnail thumbnail;
  const char* why = MakeThumbnail(data, size, &thumbnail);
  if (why == nullptr) {
    Require(thumbnail.width > 0 && thumbnail.height > 0, "a thumbnail of a picture without pixels");
    std::uint32_t width = 0, height = 0;
    ThumbnailSize(thumbnail.width, thumbnail.height, &width, &height);
    DecodedPicture again;
    Require(DecodePicture(thumbnail.jpeg.data(), thumbnail.jpeg.size(), &again) == nullptr,
            "a thumbnail that does not decode");
    Require(again.width == width && again.height == height, "a thumbnail of another size than ThumbnailSize's");
  } else {
    Require(thumbnail.jpeg.empty(), "a thumbnail beside a reason");
  }

  const std::string name(reinterpret_cast<const char*>(data), size);
  std::FILE* page = std::tmpfile();
  WriteHtmlText(page, name.c_str());
  const std::string text = ReadBack(page);
  Require(IsUtf8(text), "the name written is not UTF-8");
  Require(text.find_first_of("<>\"") == std::string::npos, "a markup character left bare");
  return 0;
}
