#include "jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "bytes.h"

namespace {

struct Walk {
  int status;
  JpgInfo info;
};

// Feeds bytes to the walk through a real stream, as the probes do.
Walk WalkBytes(const Bytes& bytes) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  JpgInfo info{0, 0, 0, 0};
  const int status = DetermineJPGInfo(file, info);
  std::fclose(file);
  return {status, info};
}

// A comment segment whose payload is count bytes.
Bytes Comment(unsigned count) { return Segment(0xFE, Bytes(count, 'c')); }

struct Case {
  const char* name;
  Bytes bytes;
  int status;
  JpgInfo info;
};

constexpr JpgInfo kFailure{255, 0, 0, 8};
constexpr JpgInfo kNoFrame{255, 0, 0, 0};  // only bps is written before the frame

TEST(DetermineJPGInfo, WalksToTheFirstFrameHeader) {
  const Case cases[] = {
      {"baseline behind tables", Jfif(0xC0, 480, 640), kJpgFrameRead, {8, 480, 640, 3}},
      {"progressive", Jfif(0xC2, 200, 300), kJpgFrameRead, {8, 200, 300, 3}},
      {"sizes above 32767", Soi() + Sof(0xC0, 65535, 40000, 1, 12), kJpgFrameRead, {12, 65535, 40000, 1}},
      {"no JFIF segment needed by the walk", Soi() + Segment(0xE1, Bytes("Exif\0\0MM", 8)) + Sof(0xC0, 10, 20),
       kJpgFrameRead, {8, 10, 20, 3}},
      {"empty segment", Soi() + Segment(0xE0, "") + Sof(0xC2, 1, 2, 4), kJpgFrameRead, {8, 1, 2, 4}},
      {"0xFF read as a code with a length", Soi() + Marker(0xFF) + U16BE(4) + "ab" + Sof(0xC0, 3, 4),
       kJpgFrameRead, {8, 3, 4, 3}},
      {"SOI inside the stream is skipped", Soi() + Marker(0xD8) + U16BE(2) + Sof(0xC0, 3, 4),
       kJpgFrameRead, {8, 3, 4, 3}},
      {"only the first frame header counts", Soi() + Sof(0xC0, 5, 6) + Sof(0xC0, 7, 8), kJpgFrameRead,
       {8, 5, 6, 3}},
      {"extended sequential is skipped, scan data ends it", Jfif(0xC1, 480, 640), kJpgWalkFailed, kFailure},
      {"lossless is skipped too", Soi() + Sof(0xC3, 1, 1) + SosAndData(), kJpgWalkFailed, kFailure},
      {"TEM before the frame", Soi() + App0Jfif() + Marker(0x01) + Sof(0xC0, 1, 1), kJpgNoFrame, kNoFrame},
      {"RST0 before the frame", Soi() + App0Jfif() + Marker(0xD0) + Sof(0xC0, 1, 1), kJpgNoFrame, kNoFrame},
      {"EOI before the frame", Soi() + App0Jfif() + Dqt() + Marker(0xD9), kJpgNoFrame, kNoFrame},
      {"RST1 is not a stop: its length is taken", Soi() + Marker(0xD1) + U16BE(2) + Sof(0xC0, 9, 9),
       kJpgFrameRead, {8, 9, 9, 3}},
      {"no SOI", App0Jfif() + Sof(0xC0, 1, 1), kJpgNoSoi, kNoFrame},
      {"SOI the wrong way round", Bytes("\xD8\xFF", 2) + Sof(0xC0, 1, 1), kJpgNoSoi, kNoFrame},
      {"empty file", "", kJpgNoSoi, kNoFrame},
      {"one byte", Byte(0xFF), kJpgNoSoi, kNoFrame},
      {"SOI alone", Soi(), kJpgWalkFailed, kFailure},
      {"not a marker after SOI", Soi() + "JFIF", kJpgWalkFailed, kFailure},
      {"length 0", Soi() + Marker(0xE0) + U16BE(0) + Sof(0xC0, 1, 1), kJpgWalkFailed, kFailure},
      {"length 1", Soi() + Marker(0xE0) + U16BE(1) + Sof(0xC0, 1, 1), kJpgWalkFailed, kFailure},
      {"length runs past the end of the file", Soi() + Marker(0xE0) + U16BE(900) + "short", kJpgWalkFailed,
       kFailure},
      {"frame header cut short", Soi() + Marker(0xC0) + U16BE(17) + Byte(8) + U16BE(480), kJpgWalkFailed,
       kFailure},
      {"frame header past the window", Soi() + App0Jfif() + Comment(5000) + Sof(0xC0, 480, 640),
       kJpgWalkFailed, kFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk walk = WalkBytes(c.bytes);
    EXPECT_EQ(walk.status, c.status);
    EXPECT_EQ(walk.info.bps, c.info.bps);
    EXPECT_EQ(walk.info.height, c.info.height);
    EXPECT_EQ(walk.info.width, c.info.width);
    EXPECT_EQ(walk.info.colors, c.info.colors);
  }
}

// The frame header's last field must lie inside the 4196 bytes read: a comment
// of 4180 bytes puts the component count on the window's last byte.
TEST(DetermineJPGInfo, SeesExactlyTheFirst4196Bytes) {
  const Bytes inside = Soi() + Comment(4180) + Sof(0xC0, 480, 640);
  ASSERT_EQ(inside.find("\xFF\xC0"), 4186u);
  const Walk fits = WalkBytes(inside);
  EXPECT_EQ(fits.status, kJpgFrameRead);
  EXPECT_EQ(fits.info.width, 640);
  EXPECT_EQ(fits.info.colors, 3);

  const Walk oneTooFar = WalkBytes(Soi() + Comment(4181) + Sof(0xC0, 480, 640));
  EXPECT_EQ(oneTooFar.status, kJpgWalkFailed);
  EXPECT_EQ(oneTooFar.info.width, 0);
}

// Every prefix of a valid file, each walked right after the whole file has
// filled the window, so a read of a stale byte would find the frame header.
TEST(DetermineJPGInfo, TruncatedFilesNeverReadStaleBytes) {
  const Bytes whole = Jfif(0xC0, 480, 640);
  const std::size_t frameEnd = whole.find("\xFF\xC0") + 10;  // marker, length, 6 header bytes
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    ASSERT_EQ(WalkBytes(whole).status, kJpgFrameRead);
    const Walk walk = WalkBytes(whole.substr(0, length));
    if (length < 2) {
      EXPECT_EQ(walk.status, kJpgNoSoi);
    } else if (length < frameEnd) {
      EXPECT_EQ(walk.status, kJpgWalkFailed);
      EXPECT_EQ(walk.info.width, 0);
    } else {
      EXPECT_EQ(walk.status, kJpgFrameRead);
      EXPECT_EQ(walk.info.width, 640);
    }
  }
}

TEST(LitSegment, ReportsEachKindOfStep) {
  JpgInfo info{0, 0, 0, 0};
  const auto stepOver = [&](const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), imageHeader);
    windowLength = static_cast<int>(bytes.size());
    filePos = 0;
    return LitSegment(nullptr, info);
  };
  EXPECT_EQ(stepOver(Dqt()), kStepSkipped);
  EXPECT_EQ(filePos, 69);
  EXPECT_EQ(stepOver(Marker(0xD9)), kStepEnd);
  EXPECT_EQ(stepOver(Sof(0xC2, 2, 3)), kStepEnd);
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(stepOver("\x12\x34"), kStepNoMarker);
  EXPECT_NE(kStepSkipped, kStepEnd);
  EXPECT_NE(kStepSkipped, kStepNoMarker);
}

TEST(InformJpgInfo, WritesTheReportWithValuesInColumn21) {
  const struct {
    JpgInfo info;
    const char* report;
  } cases[] = {
      {{8, 480, 640, 3},
       "BPS:                8\nHeight:             480\nWidth:              640\nColors:             color YCbCr\n"},
      {{12, 65535, 40000, 1},
       "BPS:                12\nHeight:             65535\nWidth:              40000\nColors:             grayscale\n"},
      {{8, 1, 2, 4}, "BPS:                8\nHeight:             1\nWidth:              2\nColors:             CMYK\n"},
      {{255, 0, 0, 8},
       "BPS:                255\nHeight:             0\nWidth:              0\nColors:             unknown\n"},
      {{255, 0, 0, 0},
       "BPS:                255\nHeight:             0\nWidth:              0\nColors:             unknown\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    InformJpgInfo(c.info);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
  }
}

}  // namespace
