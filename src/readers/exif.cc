// SPDX-License-Identifier: MIT
#include "readers/exif.h"

namespace {

// Reads the Exif orientation from the first IFD of a TIFF structure. ReadTiffHeader takes the byte
// order and IFD offset, ExifOrientation skips that many bytes from the header's first byte, and
// IfdOrientation walks the 12-byte entries until it reaches the orientation tag. Reads past the
// end give 0.
constexpr std::uint32_t kTiffMagic = 42;
constexpr std::uint32_t kTiffEntrySize = 12;  // tag, type, count, value or offset
constexpr std::uint32_t kOrientationTag = 0x0112;
constexpr std::uint32_t kTiffShort = 3;

// A TIFF field in the order its header names.
bool TakeTiff(ByteCursor& cursor, bool bigEndian, int count, std::uint32_t* out) {
  return bigEndian ? TakeBE(cursor, count, out) : TakeLE(cursor, count, out);
}

}  // namespace

bool ReadTiffHeader(ByteCursor tiff, TiffHeader* header) {
  if (Match(tiff, "MM", 2)) {
    header->bigEndian = true;
  } else if (Match(tiff, "II", 2)) {
    header->bigEndian = false;
  } else {
    return false;
  }
  std::uint32_t magic = 0;
  return TakeTiff(tiff, header->bigEndian, 2, &magic) && magic == kTiffMagic &&
         TakeTiff(tiff, header->bigEndian, 4, &header->ifdOffset);
}

bool HoldsWholeIfd(ByteCursor ifd, bool bigEndian) {
  std::uint32_t count = 0;
  // count is at most 65535, so count * 12 stays below 786,432 and cannot overflow.
  return TakeTiff(ifd, bigEndian, 2, &count) && Has(ifd, count * kTiffEntrySize);
}

std::uint8_t IfdOrientation(ByteCursor ifd, bool bigEndian, IfdEntries entries) {
  // With kEntriesThatFit, an orientation entry lying before the cut is still found; any later
  // entry that falls short returns 0.
  if (entries == kEveryEntryInside && !HoldsWholeIfd(ifd, bigEndian)) return 0;
  std::uint32_t count = 0;
  if (!TakeTiff(ifd, bigEndian, 2, &count)) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t tag = 0;
    std::uint32_t type = 0;
    std::uint32_t values = 0;
    std::uint32_t value = 0;
    if (!TakeTiff(ifd, bigEndian, 2, &tag) || !TakeTiff(ifd, bigEndian, 2, &type) ||
        !TakeTiff(ifd, bigEndian, 4, &values) || !TakeTiff(ifd, bigEndian, 2, &value) || !Skip(ifd, 2)) {
      return 0;
    }
    if (tag != kOrientationTag) continue;
    // One SHORT stands in the first two bytes of the value field.
    if (type != kTiffShort || values != 1 || value < 1 || value > 8) return 0;
    return static_cast<std::uint8_t>(value);
  }
  return 0;
}

std::uint8_t ExifOrientation(ByteCursor tiff, IfdEntries entries) {
  TiffHeader header{true, 0};
  ByteCursor ifd = tiff;
  // ifd is still at the header's first byte, so an offset of 8 places the IFD right after the
  // 8-byte header.
  if (!ReadTiffHeader(tiff, &header) || !Skip(ifd, header.ifdOffset)) return 0;
  return IfdOrientation(ifd, header.bigEndian, entries);
}
