// SPDX-License-Identifier: MIT
// The gallery's pure parts: the thumbnail maker over pictures made in the
// test (libjpeg, libpng and libwebp as encoders, GIF and BMP as bytes), and
// the page's text.
#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "gallery/gallery.h"
#include "gallery/gallery_page.h"
#include "gallery/gallery_system.h"
#include "gallery/thumbnail.h"
#include "support.h"

namespace {

// Three 8-bit channels, in the same order as the RgbImage pixel bytes that Quarters writes.
struct Rgb {
  unsigned char r, g, b;
};
// Each channel is either 0 or 255. QuarterColour's on/off reading therefore maps a decoded pixel
// back to exactly one of these four values.
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};

// A picture of four quarters, each one colour, so that every turn shows.
RgbImage Quarters(std::uint32_t width, std::uint32_t height, Rgb topLeft, Rgb topRight, Rgb bottomLeft,
                  Rgb bottomRight) {
  // Pixels are appended row by row from the top, three bytes each, so pixels.size() ends at width
  // * height * 3.
  RgbImage image;
  image.width = width;
  image.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // With an odd width the right half is one column wider. For width 5, x from 2 up counts as
      // right.
      const bool right = x >= width / 2;
      const Rgb c = y < height / 2 ? (right ? topRight : topLeft) : (right ? bottomRight : bottomLeft);
      image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b});
    }
  }
  return image;
}

// The colour at the middle of a quarter, each channel taken as on or off:
// the JPEG's losses stay well inside that.
Rgb QuarterColour(const RgbImage& image, bool right, bool bottom) {
  // The sample point sits at the centre of its quarter, as far as possible from the colour edges.
  // For a 64x32 picture the samples are at x 16 or 48 and y 8 or 24.
  const std::uint32_t x = image.width / 4 + (right ? image.width / 2 : 0);
  const std::uint32_t y = image.height / 4 + (bottom ? image.height / 2 : 0);
  // This offset assumes the pixels are packed with no row padding, three bytes a pixel.
  const unsigned char* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 3;
  // A value between 90 and 160 reads as 128. That matches none of the four colours, so a blurred
  // or wrong sample fails the comparison instead of passing by chance.
  const auto on = [](unsigned char v) -> unsigned char { return v > 160 ? 255 : v < 90 ? 0 : 128; };
  return {on(p[0]), on(p[1]), on(p[2])};
}

// This lets the tests compare colours with EXPECT_TRUE(a == b).
bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

Bytes AsBytes(const std::vector<unsigned char>& v) { return Bytes(v.begin(), v.end()); }

// A failed encode is recorded as a test failure, but the bytes are still returned, possibly empty.
Bytes Jpeg(const RgbImage& image) {
  std::vector<unsigned char> jpeg;
  EXPECT_TRUE(EncodeJpeg(image, &jpeg));
  return AsBytes(jpeg);
}

// An Exif APP1 segment that holds only the orientation, put after SOI.
Bytes WithOrientation(const Bytes& jpeg, unsigned orientation) {
  // This is a big-endian TIFF header: the byte-order mark, 42, then offset 8. Those 2 + 2 + 4
  // bytes put the one IFD directly after the header.
  const Bytes tiff = Bytes("MM") + U16BE(42) + U32BE(8) + Ifd("MM", {OrientationEntry("MM", orientation)});
  // The first two bytes are SOI, so the APP1 goes straight after it. The explicit length 6 keeps
  // the two NULs of the Exif identifier, which a plain C-string constructor would cut off.
  return jpeg.substr(0, 2) + Segment(0xE1, Bytes("Exif\0\0", 6) + tiff) + jpeg.substr(2);
}

Bytes Png(const RgbImage& image) {
  // The simplified libpng API needs the struct zeroed before use, opaque pointer included.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer, libpng's write-to-memory only reports the size it needs in size. A row
  // stride of 0 lets libpng derive the stride from the width and format.
  EXPECT_NE(png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr), 0);
  Bytes bytes(size, '\0');
  EXPECT_NE(png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr), 0);
  // The second call stores the length actually written, which may be less than the first estimate.
  bytes.resize(size);
  return bytes;
}

// Two pixels, red and blue, from a global colour table of two; the LZW codes
// (3 bits each) are clear (4), 0, 1 and end (5).
Bytes TwoPixelGif() {
  // The bytes follow GIF order: the header, a 2x1 logical screen with a global table flag, the two
  // table entries, an image descriptor for the whole screen, the LZW minimum code size, one data
  // sub-block of two bytes, the block terminator and the trailer.
  return Bytes("GIF89a") + U16LE(2) + U16LE(1) + Byte(0x80) + Byte(0) + Byte(0) + Bytes("\xFF\x00\x00\x00\x00\xFF", 6) +
         Byte(0x2C) + U16LE(0) + U16LE(0) + U16LE(2) + U16LE(1) + Byte(0) + Byte(2) + Byte(2) + Byte(0x44) +
         Byte(0x0A) + Byte(0) + Byte(0x3B);
}

// Uncompressed, 24 bits a pixel, bottom row first, rows padded to 4 bytes.
Bytes Bmp24(const RgbImage& image) {
  // Each row rounds up to a multiple of 4 bytes. A width of 24 gives 72 bytes with no padding; a
  // width of 1 gives 3 bytes of pixels and 1 pad byte.
  const std::uint32_t stride = (image.width * 3 + 3) / 4 * 4;
  Bytes pixels;
  // The loop runs row from height - 1 down to 0, checking before it decrements, so the unsigned
  // counter stops after row 0 instead of wrapping.
  for (std::uint32_t row = image.height; row-- > 0;) {
    Bytes line;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const unsigned char* p = image.pixels.data() + (std::size_t{row} * image.width + x) * 3;
      // BMP stores each pixel blue, green, red, the reverse of RgbImage's order.
      line += Byte(p[2]) + Byte(p[1]) + Byte(p[0]);
    }
    pixels += line + Bytes(stride - line.size(), '\0');
  }
  // This is the 40-byte info header. The height is positive, which marks a bottom-up image. There
  // is 1 plane, 24 bits a pixel, and compression 0. It also holds the pixel data size, equal
  // resolutions, and 0 for both colour counts, meaning no palette.
  const Bytes info = U32LE(40) + U32LE(image.width) + U32LE(image.height) + U16LE(1) + U16LE(24) + U32LE(0) +
                     U32LE(static_cast<unsigned long>(pixels.size())) + U32LE(2835) + U32LE(2835) + U32LE(0) +
                     U32LE(0);
  // The 14-byte file header stores the total file size and the pixel data's offset, which is 14 +
  // 40 because no palette sits between.
  return Bytes("BM") + U32LE(14 + 40 + static_cast<unsigned long>(pixels.size())) + U32LE(0) + U32LE(14 + 40) + info +
         pixels;
}

// Four bits a pixel, two pixels a byte (the left one high), from a palette
// of the four quarters' colours.
Bytes Bmp4Quarters(std::uint32_t width, std::uint32_t height) {
  // The 4-bit rows round up to a multiple of 4 bytes. For width 1000, 4000 bits become 125 words,
  // which is 500 bytes; for width 24 the result is 12 bytes, with no padding in either case.
  const std::uint32_t stride = (width * 4 + 31) / 32 * 4;
  Bytes pixels;
  for (std::uint32_t row = height; row-- > 0;) {
    Bytes line(stride, '\0');
    for (std::uint32_t x = 0; x < width; ++x) {
      // The palette index is 0 for top-left, 1 for top-right, 2 for bottom-left and 3 for
      // bottom-right. Here row counts from the top even though rows are emitted bottom first.
      const unsigned index = (row < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
      // Even x goes into the high nibble and odd x into the low nibble, ORed into a zeroed line.
      line[x / 2] = static_cast<char>(line[x / 2] | index << (x % 2 == 0 ? 4 : 0));
    }
    pixels += line;
  }
  // Blue, green, red and a pad byte: red, green, blue, white.
  const Bytes palette = Bytes("\x00\x00\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 16);
  // Here there are 4 bits a pixel and 4 colours used, which tells the reader the palette holds 4
  // four-byte entries.
  const Bytes info = U32LE(40) + U32LE(width) + U32LE(height) + U16LE(1) + U16LE(4) + U32LE(0) +
                     U32LE(static_cast<unsigned long>(pixels.size())) + U32LE(2835) + U32LE(2835) + U32LE(4) + U32LE(0);
  // The file size and pixel offset both count the 16 palette bytes between the info header and the
  // pixels.
  return Bytes("BM") + U32LE(14 + 40 + 16 + static_cast<unsigned long>(pixels.size())) + U32LE(0) +
         U32LE(14 + 40 + 16) + info + palette + pixels;
}

// The encoding is lossless, so every decoded pixel equals the source exactly.
Bytes Webp(const RgbImage& image) {
  std::uint8_t* output = nullptr;
  // The source rows are packed, so the stride passed is width * 3.
  const std::size_t size = WebPEncodeLosslessRGB(image.pixels.data(), static_cast<int>(image.width),
                                                 static_cast<int>(image.height), static_cast<int>(image.width * 3),
                                                 &output);
  Bytes bytes(reinterpret_cast<const char*>(output), size);
  // The buffer came from libwebp's allocator, so it is released with WebPFree once it has been
  // copied into bytes.
  WebPFree(output);
  return bytes;
}

// DecodePicture returns null on success and a reason otherwise. On failure the test records it and
// gets whatever picture holds.
RgbImage DecodedThumbnail(const Thumbnail& thumbnail) {
  DecodedPicture picture;
  EXPECT_EQ(DecodePicture(thumbnail.jpeg.data(), thumbnail.jpeg.size(), &picture), nullptr);
  return picture.image;
}

// This adapts the test's char-based Bytes to MakeThumbnail's unsigned byte pointer. It returns
// null on success or a reason text.
const char* Make(const Bytes& bytes, Thumbnail* thumbnail) {
  return MakeThumbnail(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), thumbnail);
}

TEST(ThumbnailSize, KeepsTheProportionWithinTheLongestSideAndNeverGrows) {
  const struct {
    std::uint32_t width, height, thumbWidth, thumbHeight;
  } cases[] = {
      {4032, 3024, 480, 360}, {3024, 4032, 360, 480}, {480, 100, 480, 100}, {100, 50, 100, 50}, {1, 1, 1, 1},
      {481, 481, 480, 480},   {961, 480, 480, 240},   {5000, 1, 480, 1},    {1, 5000, 1, 480},  {65535, 65535, 480, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::uint32_t width = 0, height = 0;
    ThumbnailSize(c.width, c.height, &width, &height);
    EXPECT_EQ(width, c.thumbWidth);
    EXPECT_EQ(height, c.thumbHeight);
  }
}

// The box is 240 a side. For 241x120, 120 * 240 / 241 = 119.5 gives 120, and 480x1 keeps its
// height of 1.
TEST(BoxSize, FitsTheBoxAndNeverGrows) {
  const struct {
    std::uint32_t width, height, shownWidth, shownHeight;
  } cases[] = {{480, 360, 240, 180}, {360, 480, 180, 240}, {240, 240, 240, 240}, {100, 30, 100, 30},
               {480, 1, 240, 1},     {1, 480, 1, 240},     {241, 120, 240, 120}};
  for (const auto& c : cases) {
    std::uint32_t width = 0, height = 0;
    BoxSize(c.width, c.height, &width, &height);
    EXPECT_EQ(width, c.shownWidth) << c.width << "x" << c.height;
    EXPECT_EQ(height, c.shownHeight) << c.width << "x" << c.height;
  }
}

// Each Exif orientation, from its definition: where the stored quarters show
// once the picture stands upright.
TEST(MakeThumbnail, TurnsAJpegUprightByItsExifOrientation) {
  // The picture is 64x32, below 480, so it is never shrunk. The decoded thumbnail's size therefore
  // equals the upright size the thumbnail reports.
  const RgbImage stored = Quarters(64, 32, kRed, kGreen, kBlue, kWhite);
  const Bytes jpeg = Jpeg(stored);
  const struct {
    unsigned orientation;
    Rgb topLeft, topRight, bottomLeft, bottomRight;
  } cases[] = {
      {1, kRed, kGreen, kBlue, kWhite}, {2, kGreen, kRed, kWhite, kBlue}, {3, kWhite, kBlue, kGreen, kRed},
      {4, kBlue, kWhite, kRed, kGreen}, {5, kRed, kBlue, kGreen, kWhite}, {6, kBlue, kRed, kWhite, kGreen},
      {7, kWhite, kGreen, kBlue, kRed}, {8, kGreen, kWhite, kRed, kBlue},
  };
  // Take orientation 6: the stored left column moves to the top row. Blue, from bottom-left, lands
  // top-left and red lands top-right, as the table says.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    Thumbnail thumbnail;
    // An ASSERT inside the loop ends the whole test at the first failing orientation.
    ASSERT_EQ(Make(WithOrientation(jpeg, c.orientation), &thumbnail), nullptr);
    // Orientations 5 to 8 swap the axes, so the reported size becomes 32x64.
    const bool turned = c.orientation >= 5;
    EXPECT_EQ(thumbnail.width, turned ? 32u : 64u);
    EXPECT_EQ(thumbnail.height, turned ? 64u : 32u);
    const RgbImage shown = DecodedThumbnail(thumbnail);
    EXPECT_EQ(shown.width, thumbnail.width);
    EXPECT_TRUE(QuarterColour(shown, false, false) == c.topLeft);
    EXPECT_TRUE(QuarterColour(shown, true, false) == c.topRight);
    EXPECT_TRUE(QuarterColour(shown, false, true) == c.bottomLeft);
    EXPECT_TRUE(QuarterColour(shown, true, true) == c.bottomRight);
  }
}

// Every form the gallery decodes, made large enough to be shrunk: the size as
// stored, a thumbnail within 480 pixels, the quarters where they were, and
// nothing in the JPEG but the picture (no APP segment at all).
TEST(MakeThumbnail, ShrinksEveryFormAndWritesNoMetadata) {
  // At 1000x600 the long side is 1000. The thumbnail becomes 480 wide and 600 * 480 / 1000 = 288
  // high.
  const RgbImage big = Quarters(1000, 600, kRed, kGreen, kBlue, kWhite);
  const RgbImage small = Quarters(40, 30, kRed, kGreen, kBlue, kWhite);
  const struct {
    const char* name;
    Bytes bytes;
    std::uint32_t width, height, thumbWidth, thumbHeight;
  } cases[] = {
      {"jpeg", WithOrientation(Jpeg(big), 1), 1000, 600, 480, 288},
      {"png", Png(big), 1000, 600, 480, 288},
      {"bmp", Bmp24(big), 1000, 600, 480, 288},
      {"bmp of 4 bits", Bmp4Quarters(1000, 600), 1000, 600, 480, 288},
      {"webp", Webp(big), 1000, 600, 480, 288},
      {"small png, kept at its size", Png(small), 40, 30, 40, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Thumbnail thumbnail;
    ASSERT_EQ(Make(c.bytes, &thumbnail), nullptr);
    // thumbnail.width and height give the stored picture's size, not the thumbnail's. The
    // thumbnail's own size is checked on the decoded JPEG.
    EXPECT_EQ(thumbnail.width, c.width);
    EXPECT_EQ(thumbnail.height, c.height);
    const RgbImage shown = DecodedThumbnail(thumbnail);
    EXPECT_EQ(shown.width, c.thumbWidth);
    EXPECT_EQ(shown.height, c.thumbHeight);
    EXPECT_TRUE(QuarterColour(shown, false, false) == kRed);
    EXPECT_TRUE(QuarterColour(shown, true, false) == kGreen);
    EXPECT_TRUE(QuarterColour(shown, false, true) == kBlue);
    EXPECT_TRUE(QuarterColour(shown, true, true) == kWhite);
    // SOI, then straight to the tables: no APPn (0xE0 to 0xEF) nor COM.
    ASSERT_GE(thumbnail.jpeg.size(), 4u);
    EXPECT_EQ(thumbnail.jpeg[0], 0xFF);
    EXPECT_EQ(thumbnail.jpeg[1], 0xD8);
    EXPECT_EQ(thumbnail.jpeg[2], 0xFF);
    EXPECT_TRUE(thumbnail.jpeg[3] < 0xE0 || thumbnail.jpeg[3] > 0xEF) << std::hex << int{thumbnail.jpeg[3]};
    EXPECT_NE(thumbnail.jpeg[3], 0xFE);
  }
}

TEST(MakeThumbnail, SameBytesFromTheSamePicture) {
  // Orientation 6 turns the 900x700 picture to 700x900 before shrinking. Equal bytes from two
  // calls show the encoder puts nothing varying into its output.
  const Bytes jpeg = WithOrientation(Jpeg(Quarters(900, 700, kRed, kGreen, kBlue, kWhite)), 6);
  Thumbnail first, second;
  ASSERT_EQ(Make(jpeg, &first), nullptr);
  ASSERT_EQ(Make(jpeg, &second), nullptr);
  EXPECT_EQ(first.jpeg, second.jpeg);
}

TEST(MakeThumbnail, GivesAGifsFirstFrameOverWhite) {
  Thumbnail thumbnail;
  ASSERT_EQ(Make(TwoPixelGif(), &thumbnail), nullptr);
  EXPECT_EQ(thumbnail.width, 2u);
  EXPECT_EQ(thumbnail.height, 1u);
  DecodedPicture picture;
  const Bytes gif = TwoPixelGif();
  // This decodes the GIF itself, not the thumbnail. The exact pixels, red then blue, are only
  // checkable before JPEG's losses.
  ASSERT_EQ(DecodePicture(reinterpret_cast<const unsigned char*>(gif.data()), gif.size(), &picture), nullptr);
  ASSERT_EQ(picture.image.pixels.size(), 6u);
  EXPECT_EQ(AsBytes(picture.image.pixels), Bytes("\xFF\x00\x00\x00\x00\xFF", 6));
}

// Pictures that give no thumbnail say why, whatever their bytes; one that
// declares more pixels than a worker may hold is refused before any is
// decoded.
TEST(MakeThumbnail, RefusesBrokenAndHugePicturesWithAReason) {
  // This builds the PNG signature and a 13-byte IHDR for 20000x20000, 8-bit RGB, then a zero CRC,
  // with no image data following.
  const Bytes hugePng = Bytes("\x89PNG\r\n\x1A\n", 8) + U32BE(13) + "IHDR" + U32BE(20000) + U32BE(20000) +
                        Bytes("\x08\x02\x00\x00\x00", 5) + U32BE(0);
  const Bytes hugeJpeg = Soi() + Dqt() + Sof(0xC0, 65000, 65000) + Dht() + SosAndData() + Marker(0xD9);
  // The screen and the frame are both 65535x65535, and the LZW code size is followed at once by a
  // block terminator, so the declared size is all there is.
  const Bytes hugeGif = Bytes("GIF89a") + U16LE(65535) + U16LE(65535) + Byte(0x80) + Byte(0) + Byte(0) +
                        Bytes("\xFF\x00\x00\x00\x00\xFF", 6) + Byte(0x2C) + U16LE(0) + U16LE(0) + U16LE(65535) +
                        U16LE(65535) + Byte(0) + Byte(2) + Byte(0);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "hello, world"},
      {"JPEG start only", Soi() + Marker(0xE0)},
      {"PNG signature only", Bytes("\x89PNG\r\n\x1A\n", 8)},
      {"GIF without a frame", Bytes("GIF89a") + U16LE(2) + U16LE(1) + Byte(0) + Byte(0) + Byte(0) + Byte(0x3B)},
      {"BMP with a core header", Bytes("BM") + U32LE(26) + U32LE(0) + U32LE(26) + U32LE(12) + U16LE(1) + U16LE(1) +
                                     U16LE(1) + U16LE(24)},
      {"RIFF but damaged WebP", Bytes("RIFF") + U32LE(4) + "WEBPVP8 "},
      {"ftyp but no AVIF", Bytes("\0\0\0\x10" "ftypavif\0\0\0\0", 16)},
      {"huge PNG", hugePng},
      {"huge JPEG", hugeJpeg},
      {"huge GIF", hugeGif},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Thumbnail thumbnail;
    const char* why = Make(c.bytes, &thumbnail);
    ASSERT_NE(why, nullptr);
    EXPECT_GT(std::strlen(why), 0u);
    // A refused picture must leave no JPEG bytes behind, not just return a reason.
    EXPECT_TRUE(thumbnail.jpeg.empty());
  }
}

// Every prefix of each valid picture: a reason, or a thumbnail of the whole
// picture's size, never a size made up; the sanitizers watch every read.
TEST(MakeThumbnail, EveryTruncatedPictureGivesAReasonOrItsTrueSize) {
  const RgbImage image = Quarters(24, 16, kRed, kGreen, kBlue, kWhite);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"jpeg", WithOrientation(Jpeg(image), 6)}, {"png", Png(image)}, {"gif", TwoPixelGif()},
               {"bmp", Bmp24(image)}, {"bmp of 4 bits", Bmp4Quarters(24, 16)}, {"webp", Webp(image)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Thumbnail whole;
    ASSERT_EQ(Make(c.bytes, &whole), nullptr);
    // Every proper prefix is tried, from the empty one up to one byte short of the whole.
    for (std::size_t length = 0; length < c.bytes.size(); ++length) {
      // A copy of its own, so that a read past the prefix is a read past the block.
      const std::vector<unsigned char> prefix(c.bytes.begin(), c.bytes.begin() + static_cast<long>(length));
      Thumbnail thumbnail;
      // A prefix may still yield a thumbnail. When it does, the size reported must match the whole
      // picture's.
      if (MakeThumbnail(prefix.data(), prefix.size(), &thumbnail) == nullptr) {
        EXPECT_EQ(thumbnail.width, whole.width) << length;
        EXPECT_EQ(thumbnail.height, whole.height) << length;
      }
    }
  }
}

TEST(Shrink, AveragesTheAreaEachPixelCovers) {
  RgbImage image;
  image.width = 4;
  image.height = 2;
  // Rows 0, 40, 80, 120 and 200, 240, 250, 10 in every channel.
  for (const unsigned char v : {0, 40, 80, 120, 200, 240, 250, 10}) image.pixels.insert(image.pixels.end(), {v, v, v});
  // Each output pixel averages a 2x2 block: (0 + 40 + 200 + 240) / 4 = 120 and (80 + 120 + 250 +
  // 10) / 4 = 115.
  const RgbImage half = Shrink(image, 2, 1);
  EXPECT_EQ(AsBytes(half.pixels), AsBytes({120, 120, 120, 115, 115, 115}));
  // Three from four: each new pixel covers 4/3 of the old.
  const RgbImage third = Shrink(image, 3, 2);
  // Each output pixel averages what it covers, weighted by overlap. The first covers old 0 in full
  // and a third of old 1: (0 + 40/3) / (4/3) = 10. The middle takes two thirds each of 40 and 80,
  // giving 60. The last gives (80/3 + 120) / (4/3) = 110.
  const std::vector<unsigned char> row0 = {10, 10, 10, 60, 60, 60, 110, 110, 110};
  EXPECT_EQ(AsBytes(std::vector<unsigned char>(third.pixels.begin(), third.pixels.begin() + 9)), AsBytes(row0));
}

// &, <, > and " are escaped while the apostrophe is left as is. Valid multi-byte characters pass
// through unchanged. The cases follow maximal-subpart replacement: a start byte plus the valid
// continuations after it gives one replacement, while a byte that cannot continue the sequence,
// such as A0 after ED or AF after C0, stands alone and gets its own.
TEST(WriteHtmlText, EscapesMarkupAndReplacesWhatIsNotUtf8) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    const char* text;
    std::string written;
  } cases[] = {
      {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d'"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xC3", r},
      {"\xC3(", r + "("},
      {"\xE2\x82x", r + "x"},              // one replacement for the start of a sequence
      {"\xED\xA0\x80", r + r + r},         // a surrogate is no character
      {"\xC0\xAF", r + r},                 // nor is an overlong form
      {"\xF4\x90\x80\x80", r + r + r + r}, // nor anything past U+10FFFF
      {"\xFF<", r + "&lt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::FILE* page = std::tmpfile();
    WriteHtmlText(page, c.text);
    EXPECT_EQ(ReadBack(page), c.written);
  }
}

TEST(GalleryEntryText, WritesABoxWithTheThumbnailOrTheName) {
  // This entry has a 480x360 thumbnail, so BoxSize gives the 240x180 shown on the img element.
  const GalleryEntry withThumbnail{"holiday 1&2.jpg", 4032, 3024, "0123456789abcdef-4032x3024.jpg", 480, 360};
  // With an empty thumbnail name and zero sizes, the box holds the name as text and the caption
  // has no size line.
  const GalleryEntry without{"b\xFF<x>.png", 0, 0, "", 0, 0};
  std::FILE* page = std::tmpfile();
  GalleryEntryText(page, withThumbnail, kPosixPaths);
  GalleryEntryText(page, without, kPosixPaths);
  // The href percent-encodes the raw bytes, so the invalid byte appears as %FF and a space as %20,
  // and then HTML-escapes the &. The visible text instead replaces the invalid byte with U+FFFD.
  EXPECT_EQ(ReadBack(page),
            "<figure><a class=\"box\" href=\"holiday%201&amp;2.jpg\"><img "
            "src=\"imgindex.thumbs/0123456789abcdef-4032x3024.jpg\" width=\"240\" height=\"180\" "
            "alt=\"holiday 1&amp;2.jpg\" loading=\"lazy\" decoding=\"async\"></a>\n"
            "<figcaption><a href=\"holiday%201&amp;2.jpg\">holiday 1&amp;2.jpg</a><br>4032 \xC3\x97 3024"
            "</figcaption></figure>\n"
            "<figure><a class=\"box name\" href=\"b%FF%3Cx%3E.png\">b\xEF\xBF\xBD&lt;x&gt;.png</a>\n"
            "<figcaption><a href=\"b%FF%3Cx%3E.png\">b\xEF\xBF\xBD&lt;x&gt;.png</a></figcaption></figure>\n");
}

TEST(GalleryFooter, GivesTheTimeAsTextAndAsATimeElement) {
  std::FILE* page = std::tmpfile();
  // The month field counts from 0, so 11 prints as the twelfth month, and weekday 1 prints as Mon.
  // The text form pads the day with a space, as asctime does, while the datetime attribute
  // zero-pads it.
  GalleryFooter(page, LocalTime{2026, 11, 7, 1, 9, 5, 3});
  const std::string text = ReadBack(page);
  EXPECT_NE(text.find("<time datetime=\"2026-12-07T09:05:03\">Mon Dec  7 09:05:03 2026</time>"), std::string::npos)
      << text;
  EXPECT_EQ(text.substr(0, 15), "</main>\n<footer");
  EXPECT_EQ(text.substr(text.size() - 16), "</body>\n</html>\n");
}

// Only one exact shape is accepted: 16 lowercase hex digits, a hyphen, a width with no leading
// zero, x, the height, and .jpg at the very end.
TEST(ThumbnailNameParts, TakesOnlyTheNamesThisToolGives) {
  const struct {
    const char* file;
    bool taken;
    std::uint64_t digest;
    std::uint32_t width, height;
  } cases[] = {
      {"0123456789abcdef-4032x3024.jpg", true, 0x0123456789abcdefu, 4032, 3024},
      {"ffffffffffffffff-1x1.jpg", true, 0xffffffffffffffffu, 1, 1},
      {"0123456789ABCDEF-4032x3024.jpg", false, 0, 0, 0},
      {"0123456789abcde-4032x3024.jpg", false, 0, 0, 0},
      {"0123456789abcdef-04032x3024.jpg", false, 0, 0, 0},
      {"0123456789abcdef-4032x3024.jpeg", false, 0, 0, 0},
      {"0123456789abcdef-4032x3024.jpg.part", false, 0, 0, 0},
      {"0123456789abcdef-4032-3024.jpg", false, 0, 0, 0},
      {"0123456789abcdef-x3024.jpg", false, 0, 0, 0},
      {"notes.txt", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::uint64_t digest = 0;
    std::uint32_t width = 0, height = 0;
    EXPECT_EQ(ThumbnailNameParts(c.file, &digest, &width, &height), c.taken);
    // Outputs after a refusal are not checked, so no value is promised for them.
    if (!c.taken) continue;
    EXPECT_EQ(digest, c.digest);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

// A picture changed in any part of its identity gets a thumbnail of another
// name; the same picture the same name.
TEST(ThumbnailName, ChangesWithEveryPartOfThePicturesIdentity) {
  const PictureIdentity base{1, 2, 3, 4, 5};
  // The name must be stable: a second call with the same identity and size gives the same string.
  const std::string name = ThumbnailName(base, 640, 480);
  EXPECT_EQ(ThumbnailName(base, 640, 480), name);
  std::uint64_t digest = 0;
  std::uint32_t width = 0, height = 0;
  // The name parses back through ThumbnailNameParts to the identity's digest and the size it was
  // given.
  ASSERT_TRUE(ThumbnailNameParts(name.c_str(), &digest, &width, &height));
  EXPECT_EQ(digest, PictureDigest(base));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  const PictureIdentity changed[] = {{9, 2, 3, 4, 5}, {1, 9, 3, 4, 5}, {1, 2, 9, 4, 5}, {1, 2, 3, 9, 5},
                                     {1, 2, 3, 4, 9}};
  // Each changed identity differs from base in exactly one of its five fields, so each field alone
  // has to change the name.
  for (const PictureIdentity& identity : changed) EXPECT_NE(ThumbnailName(identity, 640, 480), name);
}

}  // namespace
