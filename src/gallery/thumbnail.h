// SPDX-License-Identifier: MIT
// Small upright thumbnails of pictures held in memory: decoded by the
// libraries made for each form (shrunk on load where the library can), turned
// upright, shrunk by area averaging and written as a JPEG without metadata.
// Pure functions of the bytes: the same picture always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The longest side of a thumbnail; smaller pictures keep their size.
constexpr std::uint32_t kThumbnailSide = 480;
// Above this many pixels a picture gets no thumbnail, counted as the library
// would decode it (after a JPEG's shrink on load), so that no worker holds
// more than about three bytes each of them.
constexpr std::uint64_t kMostDecodedPixels = 40'000'000;
// A picture file larger than this is not read in for a thumbnail.
constexpr std::uint64_t kMostPictureBytes = 256u << 20;

// The thumbnail's size for a picture of width x height (upright): the
// longest side kThumbnailSide at most, the sides in the same proportion,
// rounded, at least 1.
void ThumbnailSize(std::uint32_t width, std::uint32_t height, std::uint32_t* thumbWidth,
                   std::uint32_t* thumbHeight);

// Pixels, three bytes (red, green, blue) each, row after row.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> pixels;
};

struct Thumbnail {
  std::uint32_t width = 0;  // the picture's size, upright
  std::uint32_t height = 0;
  std::vector<unsigned char> jpeg;  // of ThumbnailSize(width, height)
};

// Makes the thumbnail of the picture in bytes (JPEG, PNG, GIF's first frame,
// WebP, AVIF or BMP). Null on success; otherwise the reason in a few words,
// and thumbnail is left empty.
const char* MakeThumbnail(const unsigned char* bytes, std::size_t size, Thumbnail* thumbnail);

// A picture as decoded: perhaps shrunk on load (JPEG, WebP), not yet turned.
struct DecodedPicture {
  RgbImage image;
  std::uint32_t width = 0;  // the picture's size as stored, before any turn
  std::uint32_t height = 0;
  int orientation = 1;  // the turn it asks for, as an Exif code 1 to 8
  int mirror = 1;       // then a mirror (AVIF imir after irot): Exif 1, 2 or 4
};

// The steps, for the tests and the fuzz target: decoding, null on success
// else the reason; turning by an Exif orientation code (1 leaves it as it
// is); shrinking by averaging the area each new pixel covers; and a baseline
// JPEG of the pixels alone, without any segment for metadata.
const char* DecodePicture(const unsigned char* bytes, std::size_t size, DecodedPicture* picture);
RgbImage Orient(const RgbImage& image, int orientation);
RgbImage Shrink(const RgbImage& image, std::uint32_t width, std::uint32_t height);
bool EncodeJpeg(const RgbImage& image, std::vector<unsigned char>* jpeg);
