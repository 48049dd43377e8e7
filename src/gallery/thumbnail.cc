// SPDX-License-Identifier: MIT
#include "gallery/thumbnail.h"

#include <avif/avif.h>
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// jpeglib.h wants stdio's FILE declared before it.
#include <jpeglib.h>

#include "gallery/gallery_page.h"
#include "gallery/gallery_system.h"
#include "readers/byte_cursor.h"
#include "readers/exif.h"

namespace {

// A quality that keeps a 480-pixel photo near 20-30 KB.
constexpr int kJpegQuality = 80;

constexpr unsigned char kWhite = 255;

bool TurnsAQuarter(int orientation) { return orientation >= 5 && orientation <= 8; }

bool TooManyPixels(std::uint64_t width, std::uint64_t height) {
  return width == 0 || height == 0 || width * height > kMostDecodedPixels;
}

// Room for width x height pixels.
bool Allocate(RgbImage* image, std::uint32_t width, std::uint32_t height) {
  image->width = width;
  image->height = height;
  // Within kMostDecodedPixels, checked before: the vector's own failure
  // would end the run, and no picture may do that.
  if (TooManyPixels(width, height)) return false;
  image->pixels.assign(std::size_t{width} * height * 3, 0);
  return true;
}

// Puts a pixel with alpha onto white, as a page without it would show.
void PutOverWhite(const unsigned char* rgba, unsigned char* rgb) {
  const unsigned alpha = rgba[3];
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<unsigned char>((rgba[c] * alpha + kWhite * (255 - alpha) + 127) / 255);
}

// The smallest eighths that a JPEG decodes at so that its longest side still
// reaches the thumbnail's: the DCT shrinks on load, much cheaper than
// decoding whole and averaging.
unsigned JpegEighths(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t longest = width > height ? width : height;
  for (unsigned eighths = 1; eighths < 8; ++eighths) {
    if ((std::uint64_t{longest} * eighths + 7) / 8 >= kThumbnailSide) return eighths;
  }
  return 8;
}

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1);
}

void Quiet(j_common_ptr /*info*/) {}

// The orientation of the first Exif segment among the saved markers.
int JpegOrientation(jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    ByteCursor payload{marker->data, marker->data_length, 0};
    if (!Match(payload, "Exif\0\0", 6)) continue;
    // As browsers read it: the entries that lie inside.
    const std::uint8_t orientation = ExifOrientation(payload, kEntriesThatFit);
    return orientation != 0 ? orientation : 1;
  }
  return 1;
}

// Kept apart from DecodeJpeg so that no object with a destructor lives in the
// frame that longjmp returns to.
const char* DecodeJpegInto(jpeg_decompress_struct& info, JpegErrors& errors, const unsigned char* bytes,
                           std::size_t size, RgbImage* image, int* orientation, std::uint32_t* fullWidth,
                           std::uint32_t* fullHeight) {
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpBack;
  errors.manager.output_message = Quiet;
  if (setjmp(errors.back) != 0) return "the JPEG data is damaged";
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  *fullWidth = info.image_width;
  *fullHeight = info.image_height;
  *orientation = JpegOrientation(info);
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) return "CMYK JPEG is not decoded";
  info.out_color_space = JCS_RGB;
  info.scale_num = JpegEighths(info.image_width, info.image_height);
  info.scale_denom = 8;
  // The same pixels on every machine: the exact integer transform.
  info.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&info);
  if (TooManyPixels(info.output_width, info.output_height)) return "too many pixels";
  if (!Allocate(image, info.output_width, info.output_height)) return "out of memory";
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image->pixels.data() + std::size_t{info.output_scanline} * info.output_width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return nullptr;
}

const char* DecodeJpeg(const unsigned char* bytes, std::size_t size, RgbImage* image, int* orientation,
                       std::uint32_t* fullWidth, std::uint32_t* fullHeight) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  const char* why = DecodeJpegInto(info, errors, bytes, size, image, orientation, fullWidth, fullHeight);
  jpeg_destroy_decompress(&info);
  return why;
}

const char* DecodePng(const unsigned char* bytes, std::size_t size, RgbImage* image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, bytes, size) == 0) return "the PNG data is damaged";
  if (TooManyPixels(png.width, png.height)) {
    png_image_free(&png);
    return "too many pixels";
  }
  png.format = PNG_FORMAT_RGB;
  if (!Allocate(image, png.width, png.height)) {
    png_image_free(&png);
    return "out of memory";
  }
  const png_color background{kWhite, kWhite, kWhite};
  if (png_image_finish_read(&png, &background, image->pixels.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return "the PNG data is damaged";
  }
  return nullptr;
}

struct GifSource {
  const unsigned char* bytes;
  std::size_t size;
  std::size_t pos;
};

int ReadGifBytes(GifFileType* gif, GifByteType* out, int count) {
  GifSource& source = *static_cast<GifSource*>(gif->UserData);
  const std::size_t left = source.size - source.pos;
  const std::size_t taken = count < 0 ? 0 : (static_cast<std::size_t>(count) < left ? count : left);
  std::memcpy(out, source.bytes + source.pos, taken);
  source.pos += taken;
  return static_cast<int>(taken);
}

// The first frame onto the logical screen, white where it leaves the screen
// bare or is transparent.
const char* DrawFirstGifFrame(GifFileType* gif, RgbImage* image) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return "the GIF data is damaged";
    if (type == TERMINATE_RECORD_TYPE) return "the GIF has no picture";
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return "the GIF data is damaged";
      GraphicsControlBlock control{};
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        transparent = control.TransparentColor;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return "the GIF data is damaged";
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return "the GIF data is damaged";
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr) return "the GIF has no colours";
    const std::uint32_t screenWidth = gif->SWidth > 0 ? gif->SWidth : frame.Width;
    const std::uint32_t screenHeight = gif->SHeight > 0 ? gif->SHeight : frame.Height;
    if (TooManyPixels(screenWidth, screenHeight) || frame.Width <= 0 || frame.Height <= 0 ||
        TooManyPixels(frame.Width, frame.Height)) {
      return "too many pixels";
    }
    if (!Allocate(image, screenWidth, screenHeight)) return "out of memory";
    std::memset(image->pixels.data(), kWhite, image->pixels.size());
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Interlaced rows come in four passes: every 8th from 0, from 4, every
    // 4th from 2, every 2nd from 1.
    static const int kStart[] = {0, 4, 2, 1};
    static const int kStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int step = frame.Interlace ? kStep[pass] : 1;
      for (int y = frame.Interlace ? kStart[pass] : 0; y < frame.Height; y += step) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return "the GIF data is damaged";
        const long screenY = long{frame.Top} + y;
        if (screenY < 0 || screenY >= static_cast<long>(screenHeight)) continue;
        for (int x = 0; x < frame.Width; ++x) {
          const long screenX = long{frame.Left} + x;
          const int index = line[static_cast<std::size_t>(x)];
          if (screenX < 0 || screenX >= static_cast<long>(screenWidth) || index == transparent ||
              index >= colors->ColorCount) {
            continue;
          }
          unsigned char* out = image->pixels.data() + (static_cast<std::size_t>(screenY) * screenWidth + screenX) * 3;
          out[0] = colors->Colors[index].Red;
          out[1] = colors->Colors[index].Green;
          out[2] = colors->Colors[index].Blue;
        }
      }
    }
    return nullptr;
  }
}

const char* DecodeGif(const unsigned char* bytes, std::size_t size, RgbImage* image) {
  GifSource source{bytes, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadGifBytes, &error);
  if (gif == nullptr) return "the GIF data is damaged";
  const char* why = DrawFirstGifFrame(gif, image);
  DGifCloseFile(gif, &error);
  return why;
}

// WebP shrinks on load to the thumbnail's size straight away.
const char* DecodeWebp(const unsigned char* bytes, std::size_t size, RgbImage* image, std::uint32_t* fullWidth,
                       std::uint32_t* fullHeight) {
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) return "the WebP decoder is of another version";
  if (WebPGetFeatures(bytes, size, &config.input) != VP8_STATUS_OK) return "the WebP data is damaged";
  *fullWidth = static_cast<std::uint32_t>(config.input.width);
  *fullHeight = static_cast<std::uint32_t>(config.input.height);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ThumbnailSize(*fullWidth, *fullHeight, &width, &height);
  if (TooManyPixels(width, height)) return "too many pixels";
  if (width != *fullWidth || height != *fullHeight) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(width);
    config.options.scaled_height = static_cast<int>(height);
  }
  config.output.colorspace = MODE_RGBA;
  if (WebPDecode(bytes, size, &config) != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&config.output);
    return "the WebP data is damaged";
  }
  const char* why = nullptr;
  if (Allocate(image, static_cast<std::uint32_t>(config.output.width), static_cast<std::uint32_t>(config.output.height))) {
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    for (std::uint32_t y = 0; y < image->height; ++y) {
      const unsigned char* in = rgba.rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(rgba.stride);
      unsigned char* out = image->pixels.data() + std::size_t{y} * image->width * 3;
      for (std::uint32_t x = 0; x < image->width; ++x) PutOverWhite(in + 4 * x, out + 3 * x);
    }
  } else {
    why = "out of memory";
  }
  WebPFreeDecBuffer(&config.output);
  return why;
}

// The turns of an AVIF picture as Exif codes, in the order they are applied:
// the rotation (irot, anticlockwise quarters) first, then the mirror (imir).
void AvifTurns(const avifImage& image, int* rotation, int* mirror) {
  static const int kQuartersAnticlockwise[] = {1, 8, 3, 6};
  *rotation = (image.transformFlags & AVIF_TRANSFORM_IROT) != 0 ? kQuartersAnticlockwise[image.irot.angle & 3] : 1;
  *mirror = 1;
  // Mode 0 exchanges top and bottom (Exif 4), mode 1 left and right (Exif 2).
  if ((image.transformFlags & AVIF_TRANSFORM_IMIR) != 0) *mirror = image.imir.mode == 0 ? 4 : 2;
}

// libavif and the AV1 decoders and encoders it brings are loaded only when a
// gallery meets an AVIF picture: linked in, they made every run of the
// program start four times slower.
struct AvifCalls {
  bool loaded = false;
  decltype(&avifDecoderCreate) decoderCreate = nullptr;
  decltype(&avifDecoderSetIOMemory) decoderSetIOMemory = nullptr;
  decltype(&avifDecoderParse) decoderParse = nullptr;
  decltype(&avifDecoderNextImage) decoderNextImage = nullptr;
  decltype(&avifRGBImageSetDefaults) rgbImageSetDefaults = nullptr;
  decltype(&avifImageYUVToRGB) imageYuvToRgb = nullptr;
  decltype(&avifDecoderDestroy) decoderDestroy = nullptr;
};

template <typename Function>
void Find(const char* symbol, Function* function, bool* allFound) {
  *function = reinterpret_cast<Function>(LibraryFunction(ZARVEN_AVIF_LIBRARY, symbol));
  *allFound = *allFound && *function != nullptr;
}

const AvifCalls& Avif() {
  // A static's initialisation runs once, whichever worker comes first.
  static const AvifCalls calls = [] {
    AvifCalls found;
    bool all = true;
    Find("avifDecoderCreate", &found.decoderCreate, &all);
    Find("avifDecoderSetIOMemory", &found.decoderSetIOMemory, &all);
    Find("avifDecoderParse", &found.decoderParse, &all);
    Find("avifDecoderNextImage", &found.decoderNextImage, &all);
    Find("avifRGBImageSetDefaults", &found.rgbImageSetDefaults, &all);
    Find("avifImageYUVToRGB", &found.imageYuvToRgb, &all);
    Find("avifDecoderDestroy", &found.decoderDestroy, &all);
    found.loaded = all;
    return found;
  }();
  return calls;
}

const char* DecodeAvif(const unsigned char* bytes, std::size_t size, RgbImage* image, int* rotation, int* mirror) {
  const AvifCalls& avif = Avif();
  if (!avif.loaded) return "AVIF is not decoded here (" ZARVEN_AVIF_LIBRARY " was not found)";
  avifDecoder* decoder = avif.decoderCreate();
  if (decoder == nullptr) return "out of memory";
  // One thread a worker: the workers share the cores among themselves.
  decoder->maxThreads = 1;
  decoder->imageSizeLimit = static_cast<std::uint32_t>(kMostDecodedPixels);
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  const char* why = nullptr;
  if (avif.decoderSetIOMemory(decoder, bytes, size) != AVIF_RESULT_OK || avif.decoderParse(decoder) != AVIF_RESULT_OK) {
    why = "the AVIF data is damaged";
  } else if (TooManyPixels(decoder->image->width, decoder->image->height)) {
    why = "too many pixels";
  } else if (avif.decoderNextImage(decoder) != AVIF_RESULT_OK) {
    why = "the AVIF data is damaged";
  } else {
    const avifImage& decoded = *decoder->image;
    AvifTurns(decoded, rotation, mirror);
    std::vector<unsigned char> rgba;
    avifRGBImage rgb;
    avif.rgbImageSetDefaults(&rgb, decoder->image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.rowBytes = decoded.width * 4;
    if (!Allocate(image, decoded.width, decoded.height)) {
      why = "out of memory";
    } else {
      rgba.resize(std::size_t{decoded.width} * decoded.height * 4);
      rgb.pixels = rgba.data();
      if (avif.imageYuvToRgb(decoder->image, &rgb) != AVIF_RESULT_OK) {
        why = "the AVIF data is damaged";
      } else {
        for (std::size_t i = 0; i < std::size_t{decoded.width} * decoded.height; ++i) {
          PutOverWhite(rgba.data() + 4 * i, image->pixels.data() + 3 * i);
        }
      }
    }
  }
  avif.decoderDestroy(decoder);
  return why;
}

// Uncompressed BMP of 1, 4, 8 (with a palette), 24 or 32 bits a pixel with a
// header of 40 bytes or more; the pixels stand bottom row first unless the
// height is negative.
const char* DecodeBmp(const unsigned char* bytes, std::size_t size, RgbImage* image) {
  constexpr std::uint32_t kCompressionNone = 0;
  constexpr std::uint32_t kCompressionBitFields = 3;
  if (size > 0xFFFFFFFFu) return "the BMP is too large";
  ByteCursor file{bytes, static_cast<std::uint32_t>(size), 0};
  std::uint32_t pixelOffset = 0, headerSize = 0, width = 0, rawHeight = 0, planes = 0, bits = 0, compression = 0,
                paletteCount = 0;
  if (!Match(file, "BM", 2) || !Skip(file, 8) || !TakeLE(file, 4, &pixelOffset) || !TakeLE(file, 4, &headerSize) ||
      headerSize < 40 || !TakeLE(file, 4, &width) || !TakeLE(file, 4, &rawHeight) || !TakeLE(file, 2, &planes) ||
      !TakeLE(file, 2, &bits) || !TakeLE(file, 4, &compression) || !Skip(file, 12) ||
      !TakeLE(file, 4, &paletteCount)) {
    return "the BMP header is damaged";
  }
  const auto signedHeight = static_cast<std::int32_t>(rawHeight);
  const bool topDown = signedHeight < 0;
  const std::uint64_t height = topDown ? -static_cast<std::int64_t>(signedHeight) : signedHeight;
  if (static_cast<std::int32_t>(width) <= 0 || height == 0) return "the BMP header is damaged";
  const bool indexed = bits == 1 || bits == 4 || bits == 8;
  const bool supported = ((indexed || bits == 24) && compression == kCompressionNone) ||
                         (bits == 32 && (compression == kCompressionNone || compression == kCompressionBitFields));
  if (!supported) return "this kind of BMP is not decoded";
  if (TooManyPixels(width, height)) return "too many pixels";
  // Rows are padded to four bytes.
  const std::uint64_t stride = (std::uint64_t{width} * bits + 31) / 32 * 4;
  if (pixelOffset > size || stride * height > size - pixelOffset) return "the BMP pixels are cut short";
  ByteCursor palette{bytes, static_cast<std::uint32_t>(size), 14 + headerSize};
  if (indexed && paletteCount == 0) paletteCount = 1u << bits;
  if (indexed && (paletteCount > 256 || !Has(palette, paletteCount * 4))) return "the BMP palette is damaged";
  if (!Allocate(image, width, static_cast<std::uint32_t>(height))) return "out of memory";
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t row = topDown ? y : height - 1 - y;
    const unsigned char* in = bytes + pixelOffset + row * stride;
    unsigned char* out = image->pixels.data() + y * width * 3;
    for (std::uint32_t x = 0; x < width; ++x, out += 3) {
      const unsigned char* bgr = nullptr;
      if (indexed) {
        // The leftmost pixel in the highest bits of its byte.
        const std::uint32_t bit = x * bits;
        const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // A pixel past the palette is left black.
        if (index >= paletteCount) {
          out[0] = out[1] = out[2] = 0;
          continue;
        }
        bgr = bytes + palette.pos + index * 4;
      } else {
        bgr = in + std::size_t{x} * (bits / 8);
      }
      out[0] = bgr[2];
      out[1] = bgr[1];
      out[2] = bgr[0];
    }
  }
  return nullptr;
}

bool StartsWith(const unsigned char* bytes, std::size_t size, const char* signature, std::size_t offset = 0) {
  const std::size_t length = std::strlen(signature);
  return size >= offset + length && std::memcmp(bytes + offset, signature, length) == 0;
}

// Per output index, the input pixels it covers and the share of each, in
// units of 1/out of an input pixel: output i covers [i * in, (i + 1) * in)
// and input j covers [j * out, (j + 1) * out).
struct Span {
  std::uint32_t first;
  std::vector<std::uint32_t> weights;
};

std::vector<Span> Spans(std::uint32_t in, std::uint32_t out) {
  std::vector<Span> spans(out);
  for (std::uint32_t i = 0; i < out; ++i) {
    const std::uint64_t from = std::uint64_t{i} * in;
    const std::uint64_t to = from + in;
    Span& span = spans[i];
    span.first = static_cast<std::uint32_t>(from / out);
    for (std::uint64_t j = span.first; j * out < to && j < in; ++j) {
      const std::uint64_t start = j * out > from ? j * out : from;
      const std::uint64_t end = (j + 1) * out < to ? (j + 1) * out : to;
      span.weights.push_back(static_cast<std::uint32_t>(end - start));
    }
  }
  return spans;
}

// Kept apart from EncodeJpeg, as DecodeJpegInto is: the buffer and its
// length live in the caller's frame, which longjmp does not return to.
bool CompressInto(jpeg_compress_struct& info, JpegErrors& errors, const RgbImage& image, unsigned char** buffer,
                  unsigned long* length) {
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpBack;
  errors.manager.output_message = Quiet;
  if (setjmp(errors.back) != 0) return false;
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, length);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kJpegQuality, TRUE);
  info.optimize_coding = TRUE;
  info.dct_method = JDCT_ISLOW;
  // No JFIF segment either: nothing but the picture.
  info.write_JFIF_header = FALSE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(image.pixels.data()) + std::size_t{info.next_scanline} * image.width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

void ThumbnailSize(std::uint32_t width, std::uint32_t height, std::uint32_t* thumbWidth, std::uint32_t* thumbHeight) {
  FitWithin(kThumbnailSide, width, height, thumbWidth, thumbHeight);
}

RgbImage Shrink(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
  if (width == image.width && height == image.height) return image;
  const std::vector<Span> across = Spans(image.width, width);
  const std::vector<Span> down = Spans(image.height, height);
  // Across first, into rows of the new width, then down.
  std::vector<std::uint32_t> rows(std::size_t{width} * image.height * 3);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const unsigned char* in = image.pixels.data() + std::size_t{y} * image.width * 3;
    std::uint32_t* out = rows.data() + std::size_t{y} * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Span& span = across[x];
      for (int c = 0; c < 3; ++c) {
        std::uint64_t sum = 0;
        for (std::size_t k = 0; k < span.weights.size(); ++k) sum += std::uint64_t{span.weights[k]} * in[(span.first + k) * 3 + c];
        // Kept in units of 1/width of a value, for the second pass to round once.
        out[x * 3 + c] = static_cast<std::uint32_t>(sum * 256 / image.width);
      }
    }
  }
  RgbImage shrunk;
  shrunk.width = width;
  shrunk.height = height;
  shrunk.pixels.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Span& span = down[y];
    for (std::uint32_t x = 0; x < width * 3; ++x) {
      std::uint64_t sum = 0;
      for (std::size_t k = 0; k < span.weights.size(); ++k) sum += std::uint64_t{span.weights[k]} * rows[(span.first + k) * width * 3 + x];
      const std::uint64_t scale = std::uint64_t{image.height} * 256;
      const std::uint64_t value = (sum + scale / 2) / scale;
      shrunk.pixels[std::size_t{y} * width * 3 + x] = static_cast<unsigned char>(value > 255 ? 255 : value);
    }
  }
  return shrunk;
}

RgbImage Orient(const RgbImage& image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  RgbImage turned;
  turned.width = TurnsAQuarter(orientation) ? h : w;
  turned.height = TurnsAQuarter(orientation) ? w : h;
  turned.pixels.resize(image.pixels.size());
  for (std::uint32_t y = 0; y < turned.height; ++y) {
    for (std::uint32_t x = 0; x < turned.width; ++x) {
      // The stored pixel that shows at (x, y) once the picture is upright.
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;                   // mirrored left to right
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;   // turned half round
        case 4: sy = h - 1 - y; break;                   // mirrored top to bottom
        case 5: sx = y; sy = x; break;                   // mirrored along the diagonal
        case 6: sx = y; sy = h - 1 - x; break;           // to be turned clockwise
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;   // mirrored along the other diagonal
        case 8: sx = w - 1 - y; sy = x; break;           // to be turned anticlockwise
      }
      std::memcpy(turned.pixels.data() + (std::size_t{y} * turned.width + x) * 3,
                  image.pixels.data() + (std::size_t{sy} * w + sx) * 3, 3);
    }
  }
  return turned;
}

bool EncodeJpeg(const RgbImage& image, std::vector<unsigned char>* jpeg) {
  jpeg_compress_struct info{};
  JpegErrors errors{};
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  const bool encoded = CompressInto(info, errors, image, &buffer, &length);
  if (encoded) jpeg->assign(buffer, buffer + length);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return encoded;
}

const char* DecodePicture(const unsigned char* bytes, std::size_t size, DecodedPicture* picture) {
  *picture = DecodedPicture{};
  const char* why = nullptr;
  if (StartsWith(bytes, size, "\xFF\xD8\xFF")) {
    why = DecodeJpeg(bytes, size, &picture->image, &picture->orientation, &picture->width, &picture->height);
  } else if (StartsWith(bytes, size, "\x89PNG\r\n\x1A\n")) {
    why = DecodePng(bytes, size, &picture->image);
  } else if (StartsWith(bytes, size, "GIF8")) {
    why = DecodeGif(bytes, size, &picture->image);
  } else if (StartsWith(bytes, size, "RIFF") && StartsWith(bytes, size, "WEBP", 8)) {
    why = DecodeWebp(bytes, size, &picture->image, &picture->width, &picture->height);
  } else if (StartsWith(bytes, size, "ftyp", 4)) {
    why = DecodeAvif(bytes, size, &picture->image, &picture->orientation, &picture->mirror);
  } else if (StartsWith(bytes, size, "BM")) {
    why = DecodeBmp(bytes, size, &picture->image);
  } else {
    why = "not a picture the gallery decodes";
  }
  if (why != nullptr) {
    *picture = DecodedPicture{};
    return why;
  }
  // The decoders that do not shrink on load decode the whole picture.
  if (picture->width == 0) {
    picture->width = picture->image.width;
    picture->height = picture->image.height;
  }
  return nullptr;
}

const char* MakeThumbnail(const unsigned char* bytes, std::size_t size, Thumbnail* thumbnail) {
  *thumbnail = Thumbnail{};
  DecodedPicture picture;
  if (const char* why = DecodePicture(bytes, size, &picture)) return why;
  // A mirror never turns a quarter; the rotation may.
  const bool turned = TurnsAQuarter(picture.orientation);
  thumbnail->width = turned ? picture.height : picture.width;
  thumbnail->height = turned ? picture.width : picture.height;
  std::uint32_t thumbWidth = 0, thumbHeight = 0;
  ThumbnailSize(thumbnail->width, thumbnail->height, &thumbWidth, &thumbHeight);
  // Shrunk as stored, then turned: fewer pixels to move.
  const RgbImage shrunk = Shrink(picture.image, turned ? thumbHeight : thumbWidth, turned ? thumbWidth : thumbHeight);
  picture.image = RgbImage{};
  if (!EncodeJpeg(Orient(Orient(shrunk, picture.orientation), picture.mirror), &thumbnail->jpeg)) {
    *thumbnail = Thumbnail{};
    return "the thumbnail could not be encoded";
  }
  return nullptr;
}
