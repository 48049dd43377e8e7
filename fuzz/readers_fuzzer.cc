// SPDX-License-Identifier: MIT
// Every reader of the table, in each run that uses it, and the JPEG walk
// over the whole file, on arbitrary bytes. Each reader sets the slots only
// when it says it did and reads nothing past the bytes in the window; those
// of GIF, PNG, WebP and BMP give what a second reading written here gives.
// The walk gives the frame that a walk over all the bytes at once finds,
// however the window is moved on.
#include <cstring>
#include <string>

#include "form_readers.h"
#include "fuzz_support.h"
#include "jpeg.h"
#include "support.h"
#include "window.h"

namespace {

constexpr std::uint16_t kUntouchedWidth = 0xA5A5;
constexpr std::uint16_t kUntouchedHeight = 0x5A5A;

struct Size {
  int result;
  std::uint16_t width;
  std::uint16_t height;
  bool operator==(const Size&) const = default;
};

// The reader over data in the window, which holds filler past it.
Size Read(SizeReader reader, const std::string& data, char filler) {
  LoadWindow(data, Bytes(1, filler));
  std::uint16_t width = kUntouchedWidth;
  std::uint16_t height = kUntouchedHeight;
  const int result = reader(WindowContents(), width, height);
  return {result, width, height};
}

std::uint32_t Be32(const std::string& d, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(d[at + i]);
  return value;
}
std::uint32_t Le(const std::string& d, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(d[at + i]);
  return value;
}

Size Sized(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return {0, kUntouchedWidth, kUntouchedHeight};
  return {1, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
}
constexpr Size kNone{0, kUntouchedWidth, kUntouchedHeight};

// GIF: "GIF", the version, then the logical screen size, whatever it is.
Size ExpectedGif(const std::string& d) {
  if (d.size() < 10 || d.compare(0, 3, "GIF") != 0) return kNone;
  return {1, static_cast<std::uint16_t>(Le(d, 6, 2)), static_cast<std::uint16_t>(Le(d, 8, 2))};
}

// The orientation of the first eXIf chunk before IDAT or IEND, its data a
// TIFF structure, as far as the chunks lie in d.
std::uint8_t PngExifOrientation(const std::string& d) {
  for (std::size_t pos = 33; pos + 8 <= d.size();) {
    const std::uint64_t length = Be32(d, pos);
    const std::string type = d.substr(pos + 4, 4);
    if (length > 0x7FFFFFFF || type == "IDAT" || type == "IEND") return 0;
    if (type == "eXIf") {
      const std::string data = d.substr(pos + 8, static_cast<std::size_t>(length));
      const std::string payload = std::string("Exif\0\0", 6) + data;
      return ReferenceOrientation(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), true);
    }
    pos += 8 + static_cast<std::size_t>(length) + 4;
  }
  return 0;
}

// PNG: signature, IHDR of length 13 first, its 13 bytes all there; turned by
// an eXIf chunk's orientation 5 to 8.
Size ExpectedPng(const std::string& d) {
  if (d.size() < 29 || d.compare(0, 8, "\x89PNG\r\n\x1A\n", 8) != 0 || Be32(d, 8) != 13 ||
      d.compare(12, 4, "IHDR") != 0) {
    return kNone;
  }
  const std::uint8_t orientation = PngExifOrientation(d);
  const bool turned = orientation >= 5 && orientation <= 8;
  return turned ? Sized(Be32(d, 20), Be32(d, 16)) : Sized(Be32(d, 16), Be32(d, 20));
}

// BMP: a header size of a known form, its two size fields.
Size ExpectedBmp(const std::string& d) {
  if (d.size() < 18 || d.compare(0, 2, "BM") != 0) return kNone;
  const std::uint32_t header = Le(d, 14, 4);
  if (header == 12) return d.size() < 22 ? kNone : Sized(Le(d, 18, 2), Le(d, 20, 2));
  if (header != 16 && header != 40 && header != 52 && header != 56 && header != 64 && header != 108 && header != 124) {
    return kNone;
  }
  if (d.size() < 26) return kNone;
  const std::int64_t width = static_cast<std::int32_t>(Le(d, 18, 4));
  const std::int64_t height = static_cast<std::int32_t>(Le(d, 22, 4));
  if (width < 0) return kNone;
  return Sized(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height < 0 ? -height : height));
}

// WebP: RIFF WEBP, then the first chunk's fields, within the chunk and the data.
Size ExpectedWebp(const std::string& d) {
  if (d.size() < 20 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WEBP") != 0) return kNone;
  const std::uint64_t end = std::min<std::uint64_t>(d.size(), 20 + std::uint64_t{Le(d, 16, 4)});
  const std::string type = d.substr(12, 4);
  if (type == "VP8 " && end >= 30 && (Le(d, 20, 3) & 1) == 0 && d.compare(23, 3, "\x9D\x01\x2A", 3) == 0) {
    return Sized(Le(d, 26, 2) & 0x3FFF, Le(d, 28, 2) & 0x3FFF);
  }
  if (type == "VP8L" && end >= 25 && static_cast<unsigned char>(d[20]) == 0x2F && Le(d, 21, 4) >> 29 == 0) {
    const std::uint32_t bits = Le(d, 21, 4);
    return Sized((bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1);
  }
  if (type == "VP8X" && end >= 30) return Sized(Le(d, 24, 3) + 1, Le(d, 27, 3) + 1);
  return kNone;
}

// The JPEG walk of the whole file as one pass over all the bytes: every
// frame header code but DHT, JPG and DAC, fill bytes skipped, the markers
// without length ending it. The orientation is that of the first Exif
// segment, read whole, its first IFD's entries as far as they lie inside.
WalkResult ReferenceFileWalk(const std::string& d, std::size_t* firstExifSize) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(d[at])); };
  const auto u16 = [&](std::size_t at) { return byte(at) << 8 | byte(at + 1); };
  const WalkResult failed{kJpgWalkFailed, kJpgFailure};
  JpgInfo info{kNoFrameYet, 0, 0, 0, 0};
  *firstExifSize = 0;
  if (d.size() < 2 || u16(0) != 0xFFD8) return {kJpgNoSoi, info};
  std::size_t pos = 2;
  bool exifSeen = false;
  for (;;) {
    if (pos + 2 > d.size() || byte(pos) != 0xFF) return failed;
    unsigned code = byte(pos + 1);
    if (code == 0xFF) {
      ++pos;
      continue;
    }
    pos += 2;
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD9)) return {kJpgNoFrame, info};
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
      if (pos + 8 > d.size()) return failed;
      info.bps = static_cast<std::uint8_t>(byte(pos + 2));
      info.height = static_cast<std::uint16_t>(u16(pos + 3));
      info.width = static_cast<std::uint16_t>(u16(pos + 5));
      info.colors = static_cast<std::uint8_t>(byte(pos + 7));
      // A precision of 255, no JPEG's, reads as no frame read.
      return {info.bps == kNoFrameYet ? kJpgNoFrame : kJpgFrameRead, info};
    }
    if (pos + 2 > d.size() || u16(pos) < 2) return failed;
    const std::size_t payload = u16(pos) - 2;
    pos += 2;
    const std::size_t inData = std::min(payload, d.size() - pos);
    if (code == 0xE1 && !exifSeen && inData >= 6 && d.compare(pos, 6, "Exif\0\0", 6) == 0) {
      exifSeen = true;
      *firstExifSize = 4 + payload;
      info.orientation =
          ReferenceOrientation(reinterpret_cast<const std::uint8_t*>(d.data() + pos), inData, /*entriesThatFit=*/true);
    }
    pos += payload;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // What the page writer gives the readers: the bytes of one read.
  const std::string start = input.substr(0, kWindowSize);
  const struct {
    const char* form;
    Size (*expected)(const std::string&);
  } secondReadings[] = {{"GIF", ExpectedGif}, {"PNG", ExpectedPng}, {"WebP", ExpectedWebp}, {"BMP", ExpectedBmp}};
  for (const FormReader& form : kFormReaders) {
    for (const SizeReader reader : {form.plainRun, form.allSizes}) {
      if (reader == nullptr) continue;
      const Size size = Read(reader, start, '\0');
      Require(size == Read(reader, start, '\xFF'), "no reader looks past its bytes");
      Require(size.result == 1 || size == kNone, "a reader sets the slots only when it takes the file");
      for (const auto& second : secondReadings) {
        if (std::strcmp(form.name, second.form) == 0) Require(size == second.expected(start), second.form);
      }
    }
  }
  // AVIF's size, when it gives one, is a picture's.
  const Size avif = Read(CheckForAvif, start, '\0');
  Require(avif.result == 0 || (avif.width != 0 && avif.height != 0), "the AVIF reader gives no empty size");

  // The walk over the whole file, from the file as the page writer reads it.
  const std::string path = ScratchDir() + "/image";
  WriteFile(path, input);
  Require(ReadWindowOf(path), "a regular file fills the window");
  JpgInfo info{7, 1234, 5678, 9, 4};
  const int status = DetermineJPGInfo(info, kWalkFile);
  std::size_t exifSize = 0;
  const WalkResult expected = ReferenceFileWalk(input, &exifSize);
  Require(status == expected.status, "the walk's status is the one-pass walk's");
  if (status == kJpgFrameRead) {
    Require(info.bps == expected.info.bps && info.height == expected.info.height &&
                info.width == expected.info.width && info.colors == expected.info.colors,
            "the frame is the one-pass walk's");
  }
  if (status == kJpgWalkFailed) Require(info == kJpgFailure, "a failed walk leaves the failure values");
  // An Exif segment of up to 516 bytes is always read whole; in a longer one
  // the first IFD is read from where it lies, as far as one more read holds it.
  if (status != kJpgWalkFailed && status != kJpgNoSoi) {
    Require(info.orientation == expected.info.orientation || (exifSize > 516 && info.orientation == 0),
            "the orientation is the first Exif segment's");
  }
  Require(furtherReads <= kMaxFurtherReads && windowOffset < kMaxWalkOffset, "the walk keeps to its bounds");
  return 0;
}
