#include "jpeg.h"

unsigned char imageHeader[kWindowSize];
int windowLength = 0;
int filePos = 0;

namespace {

// Marker codes (ISO/IEC 10918-1, table B.1).
constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kTem = 0x01;   // temporary private use, no length
constexpr unsigned char kSof0 = 0xC0;  // Start Of Frame (Baseline Sequential)
constexpr unsigned char kSof2 = 0xC2;  // Start Of Frame (Progressive)
constexpr unsigned char kSoi = 0xD8;   // Start Of Image
constexpr unsigned char kRst0 = 0xD0;  // restart interval 0, no length
constexpr unsigned char kEoi = 0xD9;   // End Of Image

// The window is reused: never look past what this file gave us.
bool TakeByte(unsigned char* out) {
  if (filePos < 0 || filePos >= windowLength) return false;
  *out = imageHeader[filePos++];
  return true;
}

// JPEG fields are big-endian.
bool TakeU16(unsigned* out) {
  unsigned char high = 0;
  unsigned char low = 0;
  if (!TakeByte(&high) || !TakeByte(&low)) return false;
  *out = static_cast<unsigned>(high) << 8 | low;
  return true;
}

// B.2.2: precision, lines, samples per line, components; the component
// specifications that follow are not needed.
bool ReadFrameHeader(JpgInfo& info) {
  unsigned length = 0;
  unsigned char precision = 0;
  unsigned lines = 0;
  unsigned samples = 0;
  unsigned char components = 0;
  if (!TakeU16(&length) || !TakeByte(&precision) || !TakeU16(&lines) || !TakeU16(&samples) ||
      !TakeByte(&components)) {
    return false;
  }
  info.bps = precision;
  info.height = static_cast<std::uint16_t>(lines);
  info.width = static_cast<std::uint16_t>(samples);
  info.colors = components;
  return true;
}

}  // namespace

std::uint16_t DetermineJPGInfo(std::FILE* file, JpgInfo& info) {
  windowLength = static_cast<int>(std::fread(imageHeader, 1, sizeof imageHeader, file));
  return WalkWindow(info);
}

std::uint16_t WalkWindow(JpgInfo& info) {
  filePos = 0;
  info.bps = 255;

  unsigned soi = 0;
  if (!TakeU16(&soi) || soi != (kMarkerPrefix << 8 | kSoi)) return kJpgNoSoi;

  // The steps work on the window alone; no file is read any more.
  int step = kStepSkipped;
  while (step == kStepSkipped) step = LitSegment(nullptr, info);

  if (step == kStepNoMarker) {
    info = JpgInfo{255, 0, 0, 8};
    return kJpgWalkFailed;
  }
  // A marker without length came before any frame header.
  if (info.bps == 255) return kJpgNoFrame;
  return kJpgFrameRead;
}

int LitSegment(std::FILE* file, JpgInfo& info) {
  unsigned char prefix = 0;
  unsigned char code = 0;
  if (!TakeByte(&prefix) || prefix != kMarkerPrefix) return kStepNoMarker;
  // Fill bytes are not skipped: a second 0xFF is read as the marker code.
  if (!TakeByte(&code)) return kStepNoMarker;

  switch (code) {
    case kTem:
    case kRst0:
    case kEoi:
      return kStepEnd;
    case kSof0:
    case kSof2:
      return ReadFrameHeader(info) ? kStepEnd : kStepNoMarker;
    default: {
      unsigned length = 0;
      if (!TakeU16(&length)) return kStepNoMarker;
      // The length counts its own two bytes; less would walk backwards.
      if (length < 2) return kStepNoMarker;
      SkipFile(file, static_cast<int>(length) - 2);
      return kStepSkipped;
    }
  }
}

void SkipFile(std::FILE* /*file*/, int count) { filePos += count; }

void InformJpgInfo(const JpgInfo& info) {
  std::printf("BPS:                %d\n", info.bps);
  std::printf("Height:             %d\n", info.height);
  std::printf("Width:              %d\n", info.width);
  std::printf("Colors:             ");
  switch (info.colors) {
    case 1:
      std::printf("grayscale\n");
      break;
    case 3:
      std::printf("color YCbCr\n");
      break;
    case 4:
      std::printf("CMYK\n");
      break;
    default:
      std::printf("unknown\n");
      break;
  }
}
