// SPDX-License-Identifier: MIT
// The JPEG marker walk over a fixed window onto the start of a file.
#pragma once

#include <cstdint>

// What the walk learned from the first frame header, and the Exif orientation
// noted on the way there.
struct JpgInfo {
  std::uint8_t bps;  // sample precision; kNoFrameYet until a frame header is read
  std::uint16_t height;
  std::uint16_t width;
  std::uint8_t colors;
  std::uint8_t orientation;  // Exif orientation 1 to 8, 0 when there is none

  bool operator==(const JpgInfo&) const = default;
};

constexpr std::uint8_t kNoFrameYet = 255;
// What a failed walk leaves in the record.
constexpr JpgInfo kJpgFailure{kNoFrameYet, 0, 0, 8, 0};

// DetermineJPGInfo's statuses.
constexpr int kJpgFrameRead = 0;
constexpr int kJpgNoSoi = 1;
constexpr int kJpgNoFrame = 2;
constexpr int kJpgWalkFailed = 3;

// LitSegment's step results.
constexpr int kStepEnd = 0;      // frame header read, or a marker without length
constexpr int kStepSkipped = 1;  // a segment was skipped; the walk goes on
constexpr int kStepFailed = 3;   // no marker where one is due, or the bytes read ran out

// The window: the first bytes of the file being walked. It is reused by every
// file, so only its first windowLength bytes belong to the current one.
constexpr int kWindowSize = 4196;
extern unsigned char imageHeader[kWindowSize];
extern int windowLength;
extern int filePos;

// Fills the window with one read from the start of name; false when name is
// no regular file or cannot be read, and the window is left as it was.
bool ReadWindow(const char* name);
// The same for the name of the run's turn (ReadTurnStart in system.h).
bool ReadTurnWindow(int turn);

// The first bytes of one file.
struct FileStart {
  const unsigned char* bytes;
  int length;
};
// What the last read left in the window: its first windowLength bytes.
FileStart WindowContents();

// Walks the marker segments in the window from its start to the first frame
// header (SOF0 or SOF2) and returns a status:
// - kJpgFrameRead: bps, height, width and colors come from the frame header,
//   orientation from the first Exif segment before it, or 0;
// - kJpgNoSoi: the window does not begin with SOI; only bps (kNoFrameYet) and
//   orientation (0) are written;
// - kJpgNoFrame: a marker without length (TEM, RST0, EOI) came first; bps is
//   kNoFrameYet, orientation as above, height, width and colors as they were;
// - kJpgWalkFailed: no marker where one is due, or the bytes read ran out
//   before the frame header was whole; info is kJpgFailure.
std::uint16_t DetermineJPGInfo(JpgInfo& info);
// One step of the walk at filePos: reads a marker and returns kStepEnd after a
// marker without length, or after a frame header read into info; kStepSkipped
// after stepping over any other segment (with SkipFile, whatever its declared
// length, and noting the orientation of the walk's first Exif segment);
// kStepFailed when no marker stands there, a length is below 2 or the bytes
// read end first. A failed step writes nothing into info.
int LitSegment(JpgInfo& info);
// Moves filePos count bytes on without looking at them or checking where it
// lands: the next read checks that.
void SkipFile(int count);
// Writes the four-line report of info to standard output.
void InformJpgInfo(const JpgInfo& info);
