// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: property checks, a private scratch
// directory, and the marker walk written out a second time as an oracle.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jpeg.h"

// Present when a sanitizer is linked in: writes to the sanitizer's report
// stream, which stays open when libFuzzer closes the target's standard error.
extern "C" [[gnu::weak]] void __sanitizer_report_error_summary(const char* summary);

// Ends the run when a property does not hold; libFuzzer keeps the input.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  const std::string summary = std::string("property broken: ") + what;
  if (__sanitizer_report_error_summary != nullptr) {
    __sanitizer_report_error_summary(summary.c_str());
  } else {
    std::fprintf(stderr, "%s\n", summary.c_str());
  }
  std::abort();
}

// A directory of this process's own, removed when it ends.
const std::string& ScratchDir();

struct WalkResult {
  int status;
  JpgInfo info;
};

inline bool operator==(const WalkResult& a, const WalkResult& b) {
  return a.status == b.status && a.info == b.info;
}

// The orientation in an Exif payload of size bytes (already cut to the bytes
// read): the first IFD's tag 0x0112, a single SHORT from 1 to 8; else 0. The
// IFD is taken only when every entry its count declares lies inside, or, with
// entriesThatFit, as far as its entries do.
inline std::uint8_t ReferenceOrientation(const std::uint8_t* payload, std::size_t size,
                                         bool entriesThatFit = false) {
  if (size < 6 + 8 || std::memcmp(payload, "Exif\0\0", 6) != 0) return 0;
  const std::uint8_t* tiff = payload + 6;
  const std::size_t tiffSize = size - 6;
  const bool big = tiff[0] == 'M' && tiff[1] == 'M';
  if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return 0;
  const auto u16 = [&](std::size_t at) {
    return big ? static_cast<unsigned>(tiff[at]) << 8 | tiff[at + 1] : static_cast<unsigned>(tiff[at + 1]) << 8 | tiff[at];
  };
  const auto u32 = [&](std::size_t at) {
    return big ? std::uint64_t{u16(at)} << 16 | u16(at + 2) : std::uint64_t{u16(at + 2)} << 16 | u16(at);
  };
  if (u16(2) != 42) return 0;
  const std::uint64_t ifd = u32(4);
  if (ifd + 2 > tiffSize) return 0;
  std::uint64_t entries = u16(static_cast<std::size_t>(ifd));
  if (ifd + 2 + entries * 12 > tiffSize) {
    if (!entriesThatFit) return 0;
    entries = (tiffSize - ifd - 2) / 12;
  }
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::size_t entry = static_cast<std::size_t>(ifd + 2 + i * 12);
    if (u16(entry) != 0x0112) continue;
    const unsigned value = u16(entry + 8);
    if (u16(entry + 2) != 3 || u32(entry + 4) != 1 || value < 1 || value > 8) return 0;
    return static_cast<std::uint8_t>(value);
  }
  return 0;
}

// The walk as the JPEG format and the tool's rules describe it, over the
// first bytes of data that fit the window: stop at SOF0 or SOF2 (taking the
// frame's size), at TEM, RST0 or EOI, and fail where a marker is due but none
// stands, where a length is below 2, or where the data runs out.
inline WalkResult ReferenceWalk(const std::uint8_t* data, std::size_t size, JpgInfo info) {
  const std::size_t end = std::min<std::size_t>(size, kWindowSize);
  std::size_t pos = 0;
  const auto left = [&] { return end - pos; };
  const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(data[at]) << 8 | data[at + 1]; };
  const WalkResult failed{kJpgWalkFailed, kJpgFailure};
  bool exifSeen = false;

  info.bps = kNoFrameYet;
  info.orientation = 0;
  if (left() < 2 || u16(0) != 0xFFD8) return {kJpgNoSoi, info};
  pos = 2;
  for (;;) {
    if (left() < 2 || data[pos] != 0xFF) return failed;
    const std::uint8_t code = data[pos + 1];
    pos += 2;
    if (code == 0x01 || code == 0xD0 || code == 0xD9) break;
    if (code == 0xC0 || code == 0xC2) {
      // Length, precision, lines, samples per line, components.
      if (left() < 8) return failed;
      info.bps = data[pos + 2];
      info.height = static_cast<std::uint16_t>(u16(pos + 3));
      info.width = static_cast<std::uint16_t>(u16(pos + 5));
      info.colors = data[pos + 7];
      break;
    }
    if (left() < 2) return failed;
    const unsigned length = u16(pos);
    if (length < 2) return failed;
    pos += 2;
    // Only the first Exif segment before the frame header is read.
    if (code == 0xE1 && !exifSeen) {
      const std::size_t payload = std::min<std::size_t>(length - 2, left());
      if (payload >= 6 && std::memcmp(data + pos, "Exif\0\0", 6) == 0) {
        exifSeen = true;
        info.orientation = ReferenceOrientation(data + pos, payload);
      }
    }
    if (length - 2 > left()) return failed;
    pos += length - 2;
  }
  return {info.bps == kNoFrameYet ? kJpgNoFrame : kJpgFrameRead, info};
}
