// The JPEG marker walk over a fixed window onto the start of a file.
#pragma once

#include <cstdint>
#include <cstdio>

// What the walk learned from the first frame header, and the Exif orientation
// noted on the way there.
struct JpgInfo {
  std::uint8_t bps;  // sample precision; 255 until a frame header is read
  std::uint16_t height;
  std::uint16_t width;
  std::uint8_t colors;
  std::uint8_t orientation;  // Exif orientation 1 to 8, 0 when there is none
};

// DetermineJPGInfo's statuses.
constexpr int kJpgFrameRead = 0;
constexpr int kJpgNoSoi = 1;
constexpr int kJpgNoFrame = 2;
constexpr int kJpgWalkFailed = 3;

// LitSegment's step results.
constexpr int kStepEnd = 0;      // frame header read, or a marker without length
constexpr int kStepSkipped = 1;  // a segment was skipped; the walk goes on
constexpr int kStepNoMarker = 3;

// The window: the first bytes of the file being walked. It is reused by every
// walk, so only its first windowLength bytes belong to the current file.
constexpr int kWindowSize = 4196;
extern unsigned char imageHeader[kWindowSize];
extern int windowLength;
extern int filePos;
// Set once the walk has met an Exif segment: only the first one is read.
extern bool exifSeen;

// Walks the marker segments of file, which must stand at its start.
std::uint16_t DetermineJPGInfo(std::FILE* file, JpgInfo& info);
// Walks the first windowLength bytes of imageHeader, which the caller has
// filled from the start of a file; DetermineJPGInfo without the read.
std::uint16_t WalkWindow(JpgInfo& info);
int LitSegment(std::FILE* file, JpgInfo& info);
void SkipFile(std::FILE* file, int count);
// Writes the four-line report of info to standard output.
void InformJpgInfo(const JpgInfo& info);
