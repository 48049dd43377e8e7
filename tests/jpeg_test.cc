// SPDX-License-Identifier: MIT
#include "jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "page_text.h"
#include "support.h"
#include "system.h"
#include "window.h"

namespace {

struct Walk {
  int status;
  JpgInfo info;
};

Walk WalkBytes(const Bytes& bytes, WalkReach reach = kWalkWindow) {
  LoadWindow(bytes);
  JpgInfo info{0, 0, 0, 0, 0};
  const int status = DetermineJPGInfo(info, reach);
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

template <std::size_t N>
void ExpectWalks(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk walk = WalkBytes(c.bytes);
    EXPECT_EQ(walk.status, c.status);
    EXPECT_EQ(walk.info, c.info);
  }
}

constexpr JpgInfo kFailure = kJpgFailure;
constexpr JpgInfo kNoFrame{kNoFrameYet, 0, 0, 0, 0};  // only bps is written before the frame

TEST(DetermineJPGInfo, WalksToTheFirstFrameHeader) {
  const Case cases[] = {
      {"baseline behind tables", Jfif(0xC0, 480, 640), kJpgFrameRead, {8, 480, 640, 3, 0}},
      {"progressive", Jfif(0xC2, 200, 300), kJpgFrameRead, {8, 200, 300, 3, 0}},
      {"sizes above 32767", Soi() + Sof(0xC0, 65535, 40000, 1, 12), kJpgFrameRead, {12, 65535, 40000, 1, 0}},
      {"no JFIF segment needed by the walk", Soi() + Segment(0xE1, Bytes("Exif\0\0MM", 8)) + Sof(0xC0, 10, 20),
       kJpgFrameRead, {8, 10, 20, 3, 0}},
      {"empty segment", Soi() + Segment(0xE0, "") + Sof(0xC2, 1, 2, 4), kJpgFrameRead, {8, 1, 2, 4, 0}},
      {"0xFF read as a code with a length", Soi() + Marker(0xFF) + U16BE(4) + "ab" + Sof(0xC0, 3, 4),
       kJpgFrameRead, {8, 3, 4, 3, 0}},
      {"SOI inside the stream is skipped", Soi() + Marker(0xD8) + U16BE(2) + Sof(0xC0, 3, 4),
       kJpgFrameRead, {8, 3, 4, 3, 0}},
      {"only the first frame header counts", Soi() + Sof(0xC0, 5, 6) + Sof(0xC0, 7, 8), kJpgFrameRead,
       {8, 5, 6, 3, 0}},
      {"extended sequential is skipped, scan data ends it", Jfif(0xC1, 480, 640), kJpgWalkFailed, kFailure},
      {"lossless is skipped too", Soi() + Sof(0xC3, 1, 1) + SosAndData(), kJpgWalkFailed, kFailure},
      {"TEM before the frame", Soi() + App0Jfif() + Marker(0x01) + Sof(0xC0, 1, 1), kJpgNoFrame, kNoFrame},
      {"RST0 before the frame", Soi() + App0Jfif() + Marker(0xD0) + Sof(0xC0, 1, 1), kJpgNoFrame, kNoFrame},
      {"EOI before the frame", Soi() + App0Jfif() + Dqt() + Marker(0xD9), kJpgNoFrame, kNoFrame},
      {"RST1 is not a stop: its length is taken", Soi() + Marker(0xD1) + U16BE(2) + Sof(0xC0, 9, 9),
       kJpgFrameRead, {8, 9, 9, 3, 0}},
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
  ExpectWalks(cases);
}

// Every prefix of a valid file, each read right after the whole file filled
// the window, so a read of a stale byte would find the frame header.
TEST(DetermineJPGInfo, TruncatedFilesNeverReadStaleBytes) {
  const Bytes whole = Jfif(0xC0, 480, 640);
  const std::size_t frameEnd = whole.find("\xFF\xC0") + 10;  // marker, length, 6 header bytes
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    LoadWindow(whole);
    windowLength = static_cast<int>(length);
    Walk walk{0, {0, 0, 0, 0, 0}};
    walk.status = DetermineJPGInfo(walk.info, kWalkWindow);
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

// A JFIF file as photo editors write it: the Exif segment after the JFIF one.
Bytes JfifWithExif(const Bytes& exif) {
  return Soi() + App0Jfif() + exif + Dqt() + Sof(0xC0, 480, 640) + Dht() + SosAndData();
}

TEST(DetermineJPGInfo, NotesTheExifOrientationInBothByteOrders) {
  for (const char* mark : {"II", "MM"}) {
    for (unsigned orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(mark) + " " + std::to_string(orientation));
      const Walk walk = WalkBytes(JfifWithExif(App1Orientation(mark, orientation)));
      EXPECT_EQ(walk.status, kJpgFrameRead);
      EXPECT_EQ(walk.info.orientation, orientation);
      // The record keeps the frame's own size; turning it is the page's business.
      EXPECT_EQ(walk.info.height, 480);
      EXPECT_EQ(walk.info.width, 640);
    }
  }
}

TEST(DetermineJPGInfo, TakesNoOrientationFromAnythingAmiss) {
  constexpr JpgInfo kFrame{8, 480, 640, 3, 0};
  const Bytes mm = "MM";
  const Bytes ii = "II";
  // The IFD lies past the segment's end, in the comment that follows it,
  // where only a reader bounded by the window alone would find it.
  const Bytes ifdInTheNextSegment =
      App1Exif(mm, 8 + 4, "") + Segment(0xFE, Ifd(mm, {OrientationEntry(mm, 6)}));
  // A comment long enough to put the Exif segment's orientation entry at
  // bytes 4190 to 4201, across the window's end.
  const Bytes nearTheEnd = Soi() + App0Jfif() + Comment(4134);
  const Case cases[] = {
      {"no Exif segment", Jfif(0xC0, 480, 640), kJpgFrameRead, kFrame},
      {"byte-order mark MI", JfifWithExif(App1Exif("MI", 8, Ifd(mm, {OrientationEntry(mm, 6)}))), kJpgFrameRead,
       kFrame},
      {"byte-order mark ii", JfifWithExif(App1Exif("ii", 8, Ifd(mm, {OrientationEntry(mm, 6)}))), kJpgFrameRead,
       kFrame},
      {"43 instead of 42", JfifWithExif(App1Exif(mm, 8, Ifd(mm, {OrientationEntry(mm, 6)}), 43)), kJpgFrameRead,
       kFrame},
      {"42 in the other byte order", JfifWithExif(App1Exif(ii, 8, Ifd(ii, {OrientationEntry(ii, 6)}), 42 << 8)),
       kJpgFrameRead, kFrame},
      {"IFD offset past the segment", JfifWithExif(ifdInTheNextSegment), kJpgFrameRead, kFrame},
      {"IFD offset near 2^32", JfifWithExif(App1Exif(ii, 0xFFFFFFF8, Ifd(ii, {OrientationEntry(ii, 6)}))),
       kJpgFrameRead, kFrame},
      {"entry count runs past the segment",
       JfifWithExif(App1Exif(mm, 8, Ifd(mm, 3, {MakeEntry(mm), OrientationEntry(mm, 6)}))), kJpgFrameRead, kFrame},
      {"segment too short for the TIFF header", JfifWithExif(Segment(0xE1, Bytes("Exif\0\0MM\0", 9))),
       kJpgFrameRead, kFrame},
      {"no orientation tag", JfifWithExif(App1Exif(ii, 8, Ifd(ii, {MakeEntry(ii)}))), kJpgFrameRead, kFrame},
      {"type LONG", JfifWithExif(App1Exif(mm, 8, Ifd(mm, {OrientationEntry(mm, 6, 4)}))), kJpgFrameRead, kFrame},
      {"type SSHORT", JfifWithExif(App1Exif(ii, 8, Ifd(ii, {OrientationEntry(ii, 6, 8)}))), kJpgFrameRead, kFrame},
      {"count 2", JfifWithExif(App1Exif(ii, 8, Ifd(ii, {OrientationEntry(ii, 6, 3, 2)}))), kJpgFrameRead, kFrame},
      {"count 0", JfifWithExif(App1Exif(mm, 8, Ifd(mm, {OrientationEntry(mm, 6, 3, 0)}))), kJpgFrameRead, kFrame},
      {"value 0 (II)", JfifWithExif(App1Orientation(ii, 0)), kJpgFrameRead, kFrame},
      {"value 0 (MM)", JfifWithExif(App1Orientation(mm, 0)), kJpgFrameRead, kFrame},
      {"value 9 (II)", JfifWithExif(App1Orientation(ii, 9)), kJpgFrameRead, kFrame},
      {"value 9 (MM)", JfifWithExif(App1Orientation(mm, 9)), kJpgFrameRead, kFrame},
      {"value in the last two bytes of the field",
       JfifWithExif(App1Exif(mm, 8, Ifd(mm, {IfdEntry(mm, 0x0112, 3, 1, Bytes("\0\0\0\x06", 4))}))),
       kJpgFrameRead, kFrame},
      {"Exif without its two zero bytes",
       JfifWithExif(Segment(0xE1, Bytes("Exif\0", 5) + mm + U16BE(42) + U16BE(0) + U16BE(8) +
                                      Ifd(mm, {OrientationEntry(mm, 6)}))),
       kJpgFrameRead, kFrame},
      {"Exif in APP2", JfifWithExif(Bytes("\xFF\xE2", 2) + App1Orientation(mm, 6).substr(2)), kJpgFrameRead,
       kFrame},
      {"only the first Exif segment counts", JfifWithExif(App1Orientation(mm, 9) + App1Orientation(mm, 6)),
       kJpgFrameRead, kFrame},
      {"an Exif segment after the frame header is not reached",
       Soi() + App0Jfif() + Sof(0xC0, 480, 640) + App1Orientation(mm, 6), kJpgFrameRead, kFrame},
      {"entry past the window: the walk fails as before",
       nearTheEnd + App1Orientation(mm, 6) + Sof(0xC0, 480, 640), kJpgWalkFailed, kFailure},
      {"a failed walk carries no orientation", Soi() + App0Jfif() + App1Orientation(ii, 6) + Sof(0xC1, 480, 640) +
       SosAndData(), kJpgWalkFailed, kFailure},
      // What does count: another APP1 first, the IFD further on, Exif first.
      {"XMP segment before the Exif one",
       JfifWithExif(Segment(0xE1, Bytes("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42)) +
                    App1Orientation(mm, 7)),
       kJpgFrameRead, {8, 480, 640, 3, 7}},
      {"the first of two Exif segments", JfifWithExif(App1Orientation(ii, 3) + App1Orientation(ii, 6)),
       kJpgFrameRead, {8, 480, 640, 3, 3}},
      {"IFD behind padding", JfifWithExif(App1Exif(ii, 12, Bytes(4, '\0') + Ifd(ii, {OrientationEntry(ii, 5)}))),
       kJpgFrameRead, {8, 480, 640, 3, 5}},
      {"Exif first, no JFIF: the walk reads it all the same",
       Soi() + App1Orientation(ii, 8) + Sof(0xC0, 480, 640), kJpgFrameRead, {8, 480, 640, 3, 8}},
  };
  // The Exif segment of the window case must really straddle the end.
  const std::size_t entryStart = nearTheEnd.size() + 4 + 6 + 8 + 2 + 12;
  ASSERT_LT(entryStart, 4196u);
  ASSERT_GT(entryStart + 12, 4196u);
  ExpectWalks(cases);
}

// Steps over one Exif segment held whole in the window, as bytes past
// windowLength (left there by an earlier file) or past the declared segment
// length are cut off: the orientation is read only when its whole IFD lies
// inside both.
TEST(LitSegment, ReadsTheOrientationOnlyInsideTheSegmentAndTheBytesRead) {
  const Bytes mm = "MM";
  const Bytes segment = App1Orientation(mm, 6) + Marker(0xD9);
  // Marker, length, "Exif\0\0", TIFF header, count, two entries; the next-IFD
  // offset is not needed.
  const std::size_t ifdEnd = 2 + 2 + 6 + 8 + 2 + 2 * 12;
  ASSERT_EQ(segment.size(), ifdEnd + 4 + 2);
  JpgInfo info{0, 0, 0, 0, 0};
  const auto step = [&](std::size_t bytesRead, const Bytes& bytes) {
    // Only a walk's first Exif segment is read: start a new walk each time.
    LoadWindow("");
    DetermineJPGInfo(info, kWalkWindow);
    LoadWindow(bytes);
    windowLength = static_cast<int>(bytesRead);
    filePos = 0;
    info.orientation = 0;
    return LitSegment(info, kWalkWindow);
  };

  for (std::size_t bytesRead = 4; bytesRead <= segment.size(); ++bytesRead) {
    SCOPED_TRACE(bytesRead);
    EXPECT_EQ(step(bytesRead, segment), kStepSkipped);
    EXPECT_EQ(info.orientation, bytesRead >= ifdEnd ? 6 : 0);
  }
  EXPECT_EQ(step(3, segment), kStepFailed);
  EXPECT_EQ(info.orientation, 0);

  for (unsigned length = 2; length <= segment.size() - 4; ++length) {
    SCOPED_TRACE(length);
    const Bytes declared = segment.substr(0, 2) + U16BE(length) + segment.substr(4);
    EXPECT_EQ(step(declared.size(), declared), kStepSkipped);
    EXPECT_EQ(filePos, static_cast<int>(2 + length));
    EXPECT_EQ(info.orientation, 2 + length >= ifdEnd ? 6 : 0);
  }
}

TEST(LitSegment, ReportsEachKindOfStep) {
  JpgInfo info{0, 0, 0, 0, 0};
  const auto stepOver = [&](const Bytes& bytes) {
    LoadWindow(bytes);
    filePos = 0;
    return LitSegment(info, kWalkWindow);
  };
  EXPECT_EQ(stepOver(Dqt()), kStepSkipped);
  EXPECT_EQ(filePos, 69);
  EXPECT_EQ(stepOver(Marker(0xD9)), kStepEnd);
  EXPECT_EQ(stepOver(Sof(0xC2, 2, 3)), kStepEnd);
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(stepOver("\x12\x34"), kStepFailed);
  EXPECT_EQ(stepOver(Bytes("\xFF\xDB\x00", 3)), kStepFailed);  // length cut short
}

// The walk over the whole file on bytes in the window alone: the codes it
// takes as frame headers, fill bytes, and the markers without a length.
TEST(DetermineJPGInfo, TheWholeFileWalkTakesEveryKindOfFrameHeader) {
  const unsigned frames[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF};
  for (unsigned code = 0xC0; code <= 0xCF; ++code) {
    SCOPED_TRACE(code);
    const bool frame = std::find(std::begin(frames), std::end(frames), code) != std::end(frames);
    // DHT, JPG and DAC are segments to step over: the next frame header counts.
    LoadWindow(Soi() + Sof(code, 300, 400, 1, 12) + Sof(0xC0, 30, 40));
    JpgInfo info{0, 0, 0, 0, 0};
    EXPECT_EQ(DetermineJPGInfo(info, kWalkFile), kJpgFrameRead);
    EXPECT_EQ(info, (frame ? JpgInfo{12, 300, 400, 1, 0} : JpgInfo{8, 30, 40, 3, 0}));
  }

  const struct {
    const char* name;
    Bytes bytes;
    int status;
    JpgInfo info;
  } cases[] = {
      {"fill bytes before a marker", Soi() + Bytes("\xFF\xFF\xFF", 3) + Sof(0xC1, 2, 3), kJpgFrameRead,
       {8, 2, 3, 3, 0}},
      {"fill bytes to the end", Soi() + Bytes(8, '\xFF'), kJpgWalkFailed, kFailure},
      {"Exif first, turned", Soi() + App1Orientation("II", 6) + Dqt() + Sof(0xC2, 480, 640), kJpgFrameRead,
       {8, 480, 640, 3, 6}},
      {"RST3 has no length", Soi() + Marker(0xD3) + U16BE(2) + Sof(0xC0, 9, 9), kJpgNoFrame, kNoFrame},
      {"a second SOI has no length", Soi() + Marker(0xD8) + U16BE(2) + Sof(0xC0, 9, 9), kJpgNoFrame, kNoFrame},
      {"EOI first", Soi() + Marker(0xD9), kJpgNoFrame, kNoFrame},
      {"scan data before any frame", Soi() + SosAndData(), kJpgWalkFailed, kFailure},
      {"no SOI", App0Jfif() + Sof(0xC0, 1, 1), kJpgNoSoi, kNoFrame},
      {"past the window with no file to read on from", Soi() + Comment(5000) + Sof(0xC0, 480, 640),
       kJpgWalkFailed, kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk walk = WalkBytes(c.bytes, kWalkFile);
    EXPECT_EQ(walk.status, c.status);
    EXPECT_EQ(walk.info, c.info);
    EXPECT_EQ(furtherReads, 0);
  }
}

// A camera's file: Exif with a thumbnail, an ICC profile, then the tables and
// the frame header.
Bytes CameraJpeg(unsigned thumbnail, unsigned profile, unsigned orientation = 6) {
  Bytes file = Soi() + App1Exif("II", 8, Ifd("II", {MakeEntry("II"), OrientationEntry("II", orientation)}) +
                                             Bytes(thumbnail, '\x44'));
  for (unsigned left = profile; left > 0;) {
    const unsigned part = std::min(left, 65519u);
    file += Segment(0xE2, Bytes("ICC_PROFILE\0", 12) + Bytes(part, '\x33'));
    left -= part;
  }
  return file + Dqt() + Sof(0xC0, 3000, 4000) + Dht() + SosAndData() + Marker(0xD9);
}

struct FileWalk {
  int status;
  JpgInfo info;
  int reads;
};

FileWalk WalkFile(const TempDir& dir, const Bytes& bytes, WalkReach reach) {
  const std::string path = dir / "photo.jpg";
  WriteFile(path, bytes);
  EXPECT_TRUE(ReadWindowOf(path));
  JpgInfo info{0, 0, 0, 0, 0};
  const int status = DetermineJPGInfo(info, reach);
  return {status, info, furtherReads};
}

TEST(DetermineJPGInfo, TheWholeFileWalkReadsOnPastTheWindow) {
  const TempDir dir;
  constexpr JpgInfo kPhoto{8, 3000, 4000, 3, 6};
  // Where the frame header stands within the window, 4196 bytes from the marker before it.
  const Bytes straddling = Soi() + Comment(4196 - 2 - 4 - 5) + Sof(0xC0, 10, 20);
  ASSERT_EQ(straddling.find("\xFF\xC0"), 4196u - 5);
  // The Exif segment begins 30 bytes before the window's end, its IFD past it.
  const Bytes exifAcrossTheEnd = Soi() + Comment(4196 - 2 - 4 - 30) + App1Orientation("MM", 8) +
                                 Comment(9000) + Sof(0xC2, 5, 6);
  const struct {
    const char* name;
    Bytes bytes;
    int status;
    JpgInfo info;
    int reads;
  } cases[] = {
      {"a 20 KB thumbnail", CameraJpeg(20000, 0), kJpgFrameRead, kPhoto, 1},
      {"a 60 KB thumbnail and a small profile", CameraJpeg(60000, 3000), kJpgFrameRead, kPhoto, 1},
      {"a profile in three segments", CameraJpeg(10000, 150000), kJpgFrameRead, kPhoto, 4},
      {"all within the window", CameraJpeg(1000, 1000), kJpgFrameRead, kPhoto, 0},
      {"a frame header across the window's end", straddling, kJpgFrameRead, {8, 10, 20, 3, 0}, 1},
      {"an Exif segment across the window's end", exifAcrossTheEnd, kJpgFrameRead, {8, 5, 6, 3, 8}, 2},
      {"scan data past the window", Soi() + Comment(6000) + SosAndData() + Sof(0xC0, 1, 1), kJpgWalkFailed,
       kFailure, 1},
      {"a length past the end of the file", Soi() + Comment(6000) + Marker(0xE3) + U16BE(9000) + "cut",
       kJpgWalkFailed, kFailure, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileWalk walk = WalkFile(dir, c.bytes, kWalkFile);
    EXPECT_EQ(walk.status, c.status);
    EXPECT_EQ(walk.info, c.info);
    EXPECT_EQ(walk.reads, c.reads);
    // The window's walk reads nothing more, and finds only what the window holds.
    const FileWalk window = WalkFile(dir, c.bytes, kWalkWindow);
    EXPECT_EQ(window.reads, 0);
    EXPECT_EQ(windowOffset, 0);
  }
}

// The whole file's walk reads the first IFD where the Exif segment puts it,
// past the window if need be, and takes the entries that lie inside the
// segment when the count declares more, as browsers do; the window's walk
// keeps to the window and to IFDs whose every entry lies inside.
TEST(DetermineJPGInfo, TheWholeFileWalkFindsTheOrientationWhereverTheSegmentHoldsIt) {
  const TempDir dir;
  const Bytes mm = "MM";
  const Bytes ii = "II";
  // An Exif segment whose first IFD stands after padding of the given size.
  const auto ifdAfter = [](const Bytes& mark, unsigned padding, const Bytes& ifd) {
    return App1Exif(mark, 8 + padding, Bytes(padding, '\x55') + ifd);
  };
  const auto camera = [](const Bytes& exif) { return Soi() + exif + Dqt() + Sof(0xC0, 480, 640) + SosAndData(); };
  const Bytes overrun = Ifd(mm, 9, {MakeEntry(mm), OrientationEntry(mm, 6)});
  const struct {
    const char* name;
    Bytes bytes;
    std::uint8_t orientation;  // by the whole file's walk
    int reads;
    std::uint8_t inWindow;  // by the window's walk
  } cases[] = {
      {"IFD 6000 bytes in", camera(ifdAfter(ii, 6000, Ifd(ii, {MakeEntry(ii), OrientationEntry(ii, 6)}))), 6, 1, 0},
      {"IFD 60000 bytes in", camera(ifdAfter(mm, 60000, Ifd(mm, {OrientationEntry(mm, 8)}))), 8, 1, 0},
      {"IFD across the window's end",
       camera(ifdAfter(ii, 4196 - 4 - 2 - 4 - 6 - 8 - 20,
                       Ifd(ii, {MakeEntry(ii), MakeEntry(ii), MakeEntry(ii), OrientationEntry(ii, 5)}))),
       5, 1, 0},
      {"IFD past the segment, in the comment after it",
       camera(App1Exif(mm, 8 + 6000, "") + Comment(6000) + Segment(0xFE, Ifd(mm, {OrientationEntry(mm, 6)}))), 0,
       1, 0},
      {"a count past the segment's end", camera(App1Exif(mm, 8, overrun)), 6, 0, 0},
      {"a count past the segment's end, the IFD far in", camera(ifdAfter(mm, 9000, overrun)), 6, 1, 0},
      {"a count past the segment's end, orientation after the end",
       camera(App1Exif(ii, 8, Ifd(ii, 3, {MakeEntry(ii)})) + Segment(0xFE, OrientationEntry(ii, 6))), 0, 0, 0},
      {"a count past the segment's end, orientation cut by it",
       camera(App1Exif(ii, 8, Ifd(ii, {MakeEntry(ii)}) + OrientationEntry(ii, 6).substr(0, 9))), 0, 0, 0},
      {"the common layout", camera(App1Orientation(ii, 7)), 7, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileWalk walk = WalkFile(dir, c.bytes, kWalkFile);
    EXPECT_EQ(walk.status, kJpgFrameRead);
    EXPECT_EQ(walk.info, (JpgInfo{8, 480, 640, 3, c.orientation}));
    EXPECT_EQ(walk.reads, c.reads);
    const FileWalk window = WalkFile(dir, c.bytes, kWalkWindow);
    EXPECT_EQ(window.info.orientation, c.inWindow);
  }
}

// At most kMaxFurtherReads reads, and none at or past kMaxWalkOffset: a frame
// header behind more segments than that is not found.
TEST(DetermineJPGInfo, TheWholeFileWalkStopsAtItsBounds) {
  const TempDir dir;
  const auto behindComments = [](int count, unsigned size) {
    Bytes file = Soi();
    for (int i = 0; i < count; ++i) file += Comment(size);
    return file + Sof(0xC0, 7, 8);
  };
  // Each comment longer than the window takes one read to step over.
  FileWalk walk = WalkFile(dir, behindComments(kMaxFurtherReads, 5000), kWalkFile);
  EXPECT_EQ(walk.status, kJpgFrameRead);
  EXPECT_EQ(walk.reads, kMaxFurtherReads);
  walk = WalkFile(dir, behindComments(kMaxFurtherReads + 1, 5000), kWalkFile);
  EXPECT_EQ(walk.status, kJpgWalkFailed);
  EXPECT_EQ(walk.reads, kMaxFurtherReads);

  // 4 MiB of the longest segments: the walk ends before that offset.
  walk = WalkFile(dir, behindComments(66, 65533), kWalkFile);
  EXPECT_EQ(walk.status, kJpgWalkFailed);
  EXPECT_LT(windowOffset, kMaxWalkOffset);
  EXPECT_LT(walk.reads, kMaxFurtherReads);
}

// The further reads go through the file the window was read from: removed,
// or replaced under its name by another whose frame header lies elsewhere, it
// still gives its own size. Once its turn has ended the walk stops at the
// window.
TEST(DetermineJPGInfo, TheFurtherReadsGoThroughTheFileFirstOpened) {
  const TempDir dir;
  const std::string path = dir / "photo.jpg";
  const std::string other = dir / "other.jpg";
  Bytes smaller = CameraJpeg(30000, 0, 1);
  const std::size_t frame = smaller.find("\xFF\xC0");
  smaller.replace(frame + 5, 4, U16BE(600) + U16BE(800));
  const struct {
    const char* name;
    bool replaced;
  } cases[] = {{"removed", false}, {"replaced", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, CameraJpeg(20000, 0));
    ASSERT_TRUE(ReadWindowOf(path));
    if (c.replaced) {
      WriteFile(other, smaller);
      ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(std::remove(path.c_str()), 0);
    }
    JpgInfo info{0, 0, 0, 0, 0};
    EXPECT_EQ(DetermineJPGInfo(info, kWalkFile), kJpgFrameRead);
    EXPECT_EQ(info, (JpgInfo{8, 3000, 4000, 3, 6}));
    EXPECT_GT(windowOffset, 20000);
  }

  WriteFile(path, CameraJpeg(20000, 0));
  ASSERT_TRUE(ReadWindowOf(path));
  ExpectNames(0, nullptr);
  JpgInfo info{0, 0, 0, 0, 0};
  EXPECT_EQ(DetermineJPGInfo(info, kWalkFile), kJpgWalkFailed);
  EXPECT_EQ(info, kFailure);
  EXPECT_EQ(windowOffset, 0);
}

// Files cut at every length around the window's end and the frame header:
// the size is found exactly when the frame header is whole.
TEST(DetermineJPGInfo, TheWholeFileWalkOnTruncatedFiles) {
  const TempDir dir;
  const Bytes whole = CameraJpeg(9000, 2000);
  const std::size_t frameEnd = whole.find("\xFF\xC0") + 10;
  std::vector<std::size_t> lengths;
  for (std::size_t length = 4150; length < 4250; ++length) lengths.push_back(length);
  for (std::size_t length = frameEnd - 40; length < frameEnd + 20; ++length) lengths.push_back(length);
  for (std::size_t length = 0; length < whole.size(); length += 301) lengths.push_back(length);
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const FileWalk walk = WalkFile(dir, whole.substr(0, length), kWalkFile);
    if (length < 2) {
      EXPECT_EQ(walk.status, kJpgNoSoi);
    } else if (length < frameEnd) {
      EXPECT_EQ(walk.status, kJpgWalkFailed);
      EXPECT_EQ(walk.info, kFailure);
    } else {
      EXPECT_EQ(walk.status, kJpgFrameRead);
      EXPECT_EQ(walk.info, (JpgInfo{8, 3000, 4000, 3, 6}));
    }
  }
}

TEST(InformJpgInfo, WritesTheReportWithValuesInColumn21) {
  const struct {
    JpgInfo info;
    std::string report;
  } cases[] = {
      {{8, 480, 640, 3, 0}, Report(8, 480, 640, "color YCbCr")},
      {{12, 65535, 40000, 1, 0}, Report(12, 65535, 40000, "grayscale")},
      {{8, 1, 2, 4, 0}, Report(8, 1, 2, "CMYK")},
      {kJpgFailure, Report(255, 0, 0, "unknown")},
      {{8, 480, 640, 3, 6}, Report(8, 480, 640, "color YCbCr")},
      {{kNoFrameYet, 0, 0, 0, 0}, Report(255, 0, 0, "unknown")},
      {{8, 1, 1, 2, 0}, Report(8, 1, 1, "unknown")},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    InformJpgInfo(c.info);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
  }
}

}  // namespace
