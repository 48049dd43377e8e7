// SPDX-License-Identifier: MIT
#include "readers/exif.h"

namespace {

constexpr std::uint32_t kTiffMagic = 42;
constexpr std::uint32_t kTiffEntrySize = 12;  // tag, type, count, value or offset
constexpr std::uint32_t kOrientationTag = 0x0112;
constexpr std::uint32_t kTiffShort = 3;

}  // namespace

std::uint8_t ExifOrientation(ByteCursor tiff) {
  ByteCursor header = tiff;
  bool bigEndian = true;
  if (Match(header, "MM", 2)) {
    bigEndian = true;
  } else if (Match(header, "II", 2)) {
    bigEndian = false;
  } else {
    return 0;
  }
  // TIFF fields come in the order its header names.
  const auto take = [bigEndian](ByteCursor& cursor, int count, std::uint32_t* out) {
    return bigEndian ? TakeBE(cursor, count, out) : TakeLE(cursor, count, out);
  };
  std::uint32_t magic = 0;
  std::uint32_t ifdOffset = 0;
  if (!take(header, 2, &magic) || magic != kTiffMagic) return 0;
  if (!take(header, 4, &ifdOffset)) return 0;

  ByteCursor ifd = tiff;
  std::uint32_t entries = 0;
  if (!Skip(ifd, ifdOffset) || !take(ifd, 2, &entries)) return 0;
  // Every entry that the count declares must lie inside the structure.
  if (!Has(ifd, entries * kTiffEntrySize)) return 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::uint32_t tag = 0;
    std::uint32_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;
    if (!take(ifd, 2, &tag) || !take(ifd, 2, &type) || !take(ifd, 4, &count) || !take(ifd, 2, &value) ||
        !Skip(ifd, 2)) {
      return 0;
    }
    if (tag != kOrientationTag) continue;
    // One SHORT stands in the first two bytes of the value field.
    if (type != kTiffShort || count != 1 || value < 1 || value > 8) return 0;
    return static_cast<std::uint8_t>(value);
  }
  return 0;
}
