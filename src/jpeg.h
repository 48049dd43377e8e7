// SPDX-License-Identifier: MIT
// The JPEG marker walk over a window onto the start of a file, which a walk
// over the whole file moves on.
#pragma once

#include <cstdint>

#include "readers/byte_cursor.h"

struct WalkPlace;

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

// The window: bytes of the file being walked, from its start until a walk
// over the whole file moves it on (windowOffset is then where they come
// from). It is reused by every file, so only its first windowLength bytes
// belong to the current one.
constexpr int kWindowSize = 4196;
extern unsigned char imageHeader[kWindowSize];
extern int windowLength;
extern long windowOffset;
extern int filePos;
// The run's turn whose file is in the window, which a walk over the whole
// file reads on from (ReadTurnAt in system.h); kNoTurn when the window was
// filled some other way.
constexpr int kNoTurn = -1;
extern int windowTurn;

// Fills the window with one read from the start of the file of the run's
// turn (ReadTurnStart in system.h). False when it is no regular file or
// cannot be read, and the window is left as it was.
bool ReadWindow(int turn);

// What the last read left in the window: its first windowLength bytes.
FileStart WindowContents();

// How far a walk goes.
enum WalkReach {
  // The window alone, as it stands after ReadWindow, to the first baseline
  // or progressive frame header (SOF0, SOF2).
  kWalkWindow,
  // To the first frame header of any kind (SOF0 to SOF15 but DHT, JPG and
  // DAC, which share their codes), fill bytes skipped, and on past the window
  // with further reads of the file ReadWindow read, each at most kWindowSize
  // bytes at the offset the walk has reached; at most kMaxFurtherReads of
  // them, and none at or past kMaxWalkOffset. The marker codes RST1 to RST7
  // and SOI, which have no length, end it as TEM, RST0 and EOI do. The first
  // IFD of the first Exif segment is read where the segment puts it, with
  // one such read where it lies past the window.
  kWalkFile,
};
constexpr int kMaxFurtherReads = 64;
constexpr long kMaxWalkOffset = 4L << 20;
// Where the kWalkFile walk of a file reads next, given length bytes of it from
// offset on (WalkOn of system.h): the same reads, found from the bytes alone,
// so that the system may fetch them early.
long JpegWalkOn(const unsigned char* bytes, int length, long offset, WalkPlace* place);
// The further reads of the last walk.
extern int furtherReads;

// How the last walk ended, told apart more finely than by its status, so
// that zarven-jpeginfo can say why it read no frame header. DetermineJPGInfo
// starts it afresh and each step of LitSegment adds to it.
enum WalkEnd {
  kEndFrameRead,    // a frame header of a kind the walk reads
  kEndNoSoi,        // the window does not begin with SOI
  kEndNoLength,     // a marker without length: TEM, RST0, EOI...
  kEndNoMarker,     // a byte other than 0xFF where a marker is due
  kEndShortLength,  // a segment length below 2
  kEndCutShort,     // a marker, length or frame header runs past the bytes read
  kEndBytesUsed,    // the bytes read end where a marker is due
};
constexpr int kNoMarker = -1;
struct WalkEnding {
  WalkEnd end;
  int marker;       // the code of the last marker taken, or kNoMarker
  long at;          // its file offset, or that of the byte where a marker is due
  int unreadFrame;  // the code of the first frame header the walk skipped as
                    // of a kind it does not read (kWalkWindow: SOF1...), or 0
};
extern WalkEnding walkEnding;

// Walks the marker segments from the window's start (the file's, after
// ReadWindow) to the first frame header that reach takes and returns a status:
// - kJpgFrameRead: bps, height, width and colors come from the frame header,
//   orientation from the first Exif segment before it, or 0;
// - kJpgNoSoi: the window does not begin with SOI; only bps (kNoFrameYet) and
//   orientation (0) are written;
// - kJpgNoFrame: a marker without length (TEM, RST0, EOI...) came first; bps is
//   kNoFrameYet, orientation as above, height, width and colors as they were;
// - kJpgWalkFailed: no marker where one is due, or the bytes read ran out
//   before the frame header was whole; info is kJpgFailure.
std::uint16_t DetermineJPGInfo(JpgInfo& info, WalkReach reach);
// One step of the walk at filePos: reads a marker and returns kStepEnd after a
// marker without length, or after a frame header read into info; kStepSkipped
// after stepping over any other segment (with SkipFile, whatever its declared
// length, and noting the orientation of the walk's first Exif segment), or
// over a fill byte with kWalkFile;
// kStepFailed when no marker stands there, a length is below 2 or the bytes
// read end first. A failed step writes nothing into info. With kWalkFile a
// step may move the window on first.
int LitSegment(JpgInfo& info, WalkReach reach);
// Moves filePos count bytes on without looking at them or checking where it
// lands: the next read checks that.
void SkipFile(int count);
// The readers of JPEG, with the signature of the other forms' readers. They
// read the window: start must be what ReadWindow left there
// (WindowContents()), the first bytes of the file, and anything else is no
// JPEG to them. The sizes they give are as seen, after a quarter turn by the
// Exif orientation.
// The JFIF check of the run without options: returns 1 when start holds
// "JFIF" at offset 6, the identifier of a JFIF file's APP0 segment, and sets
// width and height to the size that the walk over the window (kWalkWindow)
// found, 0 and 0 when it found none; otherwise 0, and the slots are left
// alone.
int CheckForJpg(const FileStart& start, std::uint16_t& width, std::uint16_t& height);
// Every JPEG: returns 1 when the walk of CheckForJpg found a frame of a
// width other than 0 (a JFIF file keeps the size the run without options
// gives it), or else when the walk over the whole file (kWalkFile) read a
// frame header of a size that GiveSize takes, and sets width and height to
// it; otherwise 0, and the slots are left alone. The walk may move the
// window on.
int CheckForAnyJpeg(const FileStart& start, std::uint16_t& width, std::uint16_t& height);

// Writes the four-line report of info to standard output.
void InformJpgInfo(const JpgInfo& info);
