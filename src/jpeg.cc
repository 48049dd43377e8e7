// SPDX-License-Identifier: MIT
#include "jpeg.h"

#include <cstdio>

#include "readers/byte_cursor.h"
#include "readers/exif.h"
#include "system.h"

unsigned char imageHeader[kWindowSize];
int windowLength = 0;
long windowOffset = 0;
int filePos = 0;
int furtherReads = 0;
int windowTurn = kNoTurn;
WalkEnding walkEnding{kEndNoSoi, kNoMarker, 0, 0};

namespace {

// Set once the walk has met an Exif segment: only the first one is read.
bool exifSeen = false;

// Marker codes (ISO/IEC 10918-1, table B.1).
constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kTem = 0x01;   // temporary private use, no length
constexpr unsigned char kSof0 = 0xC0;  // Start Of Frame (Baseline Sequential)
constexpr unsigned char kSof2 = 0xC2;  // Start Of Frame (Progressive)
constexpr unsigned char kDht = 0xC4;   // Define Huffman Tables, among the SOF codes
constexpr unsigned char kJpg = 0xC8;   // reserved for extensions, among the SOF codes
constexpr unsigned char kDac = 0xCC;   // Define Arithmetic Coding conditioning, among the SOF codes
constexpr unsigned char kSof15 = 0xCF;
constexpr unsigned char kRst7 = 0xD7;
constexpr unsigned char kSoi = 0xD8;   // Start Of Image
constexpr unsigned char kRst0 = 0xD0;  // restart interval 0, no length
constexpr unsigned char kEoi = 0xD9;   // End Of Image
constexpr unsigned char kApp1 = 0xE1;  // application segment 1, where Exif lives

// The walk's reads: at filePos, and never past what this file gave us, as
// the window is reused.
ByteCursor AtFilePos() {
  return {imageHeader, static_cast<std::uint32_t>(windowLength), static_cast<std::uint32_t>(filePos)};
}

// Notes how the walk ends and returns step.
int Ends(int step, WalkEnd end) {
  walkEnding.end = end;
  return step;
}

// Takes a field of count bytes at filePos and moves past it; JPEG fields are
// big-endian.
bool TakeField(int count, std::uint32_t* out) {
  ByteCursor cursor = AtFilePos();
  if (!TakeBE(cursor, count, out)) return false;
  filePos = static_cast<int>(cursor.pos);
  return true;
}

// B.2.2: precision, lines, samples per line, components; the parameters of
// each component are not needed.
bool ReadFrameHeader(JpgInfo& info) {
  // Nor is the segment's length: each field below is checked as it is taken.
  SkipFile(2);
  std::uint32_t precision = 0;
  std::uint32_t lines = 0;
  std::uint32_t samples = 0;
  std::uint32_t components = 0;
  if (!TakeField(1, &precision) || !TakeField(2, &lines) || !TakeField(2, &samples) || !TakeField(1, &components)) {
    return false;
  }
  info.bps = static_cast<std::uint8_t>(precision);
  info.height = static_cast<std::uint16_t>(lines);
  info.width = static_cast<std::uint16_t>(samples);
  info.colors = static_cast<std::uint8_t>(components);
  return true;
}

// Reads the next kWindowSize bytes of the file from the window's position
// pos, which becomes the window's start; false when the file ended inside the
// window, a bound is reached or the read fails, and the window stays as it
// was.
bool MoveWindowTo(int pos) {
  // A short read ended at the end of the file.
  if (windowTurn == kNoTurn || windowLength < kWindowSize || pos <= 0) return false;
  const long offset = windowOffset + pos;
  if (furtherReads >= kMaxFurtherReads || offset >= kMaxWalkOffset) return false;
  ++furtherReads;
  const int count = ReadTurnAt(windowTurn, offset, imageHeader, kWindowSize);
  if (count < 0) return false;
  windowOffset = offset;
  windowLength = count;
  filePos -= pos;
  return true;
}

// Moves the window on to filePos when fewer than count bytes are left in it.
void KeepAhead(int count) {
  if (!Has(AtFilePos(), static_cast<std::uint32_t>(count))) MoveWindowTo(filePos);
}

bool IsFrameHeader(std::uint32_t code, WalkReach reach) {
  if (reach == kWalkWindow) return code == kSof0 || code == kSof2;
  return code >= kSof0 && code <= kSof15 && code != kDht && code != kJpg && code != kDac;
}

bool HasNoLength(std::uint32_t code, WalkReach reach) {
  if (reach == kWalkWindow) return code == kTem || code == kRst0 || code == kEoi;
  return code == kTem || (code >= kRst0 && code <= kRst7) || code == kSoi || code == kEoi;
}

// Notes the orientation if the segment of payloadLength bytes at filePos is
// the walk's first Exif segment. The walk itself does not depend on it. The
// window's walk reads the first IFD only when all of it lies in the window;
// the whole file's walk reads it where the segment puts it, past the window
// with a further read if need be, and takes its entries as far as they lie
// inside, as browsers do.
void NoteExifOrientation(int payloadLength, JpgInfo& info, WalkReach reach) {
  if (exifSeen) return;
  // The segment ends where its length says, or where the bytes read do.
  const int segmentEnd = filePos + payloadLength;
  const int end = segmentEnd < windowLength ? segmentEnd : windowLength;
  if (filePos < 0 || end < filePos) return;
  ByteCursor payload{imageHeader, static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(filePos)};
  if (!Match(payload, "Exif\0\0", 6)) return;
  exifSeen = true;
  if (reach == kWalkWindow) {
    info.orientation = ExifOrientation(payload, kEveryEntryInside);
    return;
  }
  TiffHeader header{true, 0};
  // The IFD offset counts from the TIFF header; an IFD past the segment's
  // end is no part of it.
  if (!ReadTiffHeader(payload, &header) ||
      header.ifdOffset >= static_cast<std::uint32_t>(segmentEnd) - payload.pos) {
    return;
  }
  const int ifd = static_cast<int>(payload.pos + header.ifdOffset);
  const ByteCursor inWindow{imageHeader, static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(ifd)};
  info.orientation = IfdOrientation(inWindow, header.bigEndian, kEntriesThatFit);
  // The segment goes on past the window, and so may the IFD: read on from it.
  if (info.orientation != 0 || end == segmentEnd || HoldsWholeIfd(inWindow, header.bigEndian) || !MoveWindowTo(ifd)) {
    return;
  }
  const int movedEnd = segmentEnd - ifd < windowLength ? segmentEnd - ifd : windowLength;
  info.orientation = IfdOrientation({imageHeader, static_cast<std::uint32_t>(movedEnd), 0}, header.bigEndian,
                                    kEntriesThatFit);
}

// Whether start is the window as ReadWindow left it, the file's first bytes.
bool IsWindowStart(const FileStart& start) {
  return start.bytes == imageHeader && start.length == windowLength && windowOffset == 0;
}

// The JFIF check: the identifier of a JFIF file's APP0 segment at offset 6,
// then the walk over the window.
bool WalkJfifWindow(const FileStart& start, JpgInfo& info) {
  ByteCursor cursor = CursorOver(start);
  if (!IsWindowStart(start) || !Skip(cursor, 6) || !Match(cursor, "JFIF", 4)) return false;
  DetermineJPGInfo(info, kWalkWindow);
  return true;
}

}  // namespace

bool ReadWindow(int turn) {
  const int count = ReadTurnStart(turn, imageHeader, kWindowSize);
  if (count < 0) return false;
  windowLength = count;
  windowOffset = 0;
  windowTurn = turn;
  return true;
}

FileStart WindowContents() { return {imageHeader, windowLength}; }

std::uint16_t DetermineJPGInfo(JpgInfo& info, WalkReach reach) {
  filePos = 0;
  furtherReads = 0;
  info.bps = kNoFrameYet;
  info.orientation = 0;
  exifSeen = false;
  walkEnding = {kEndNoSoi, kNoMarker, 0, 0};

  std::uint32_t soi = 0;
  if (!TakeField(2, &soi) || soi != (kMarkerPrefix << 8 | kSoi)) return kJpgNoSoi;

  int step = kStepSkipped;
  while (step == kStepSkipped) step = LitSegment(info, reach);

  if (step == kStepFailed) {
    info = kJpgFailure;
    return kJpgWalkFailed;
  }
  // A marker without length came before any frame header.
  if (info.bps == kNoFrameYet) return kJpgNoFrame;
  return kJpgFrameRead;
}

int LitSegment(JpgInfo& info, WalkReach reach) {
  // A marker, its length and the frame header's fields.
  constexpr int kLongestStep = 10;
  if (reach == kWalkFile) KeepAhead(kLongestStep);
  std::uint32_t prefix = 0;
  std::uint32_t code = 0;
  if (!TakeField(1, &prefix)) {
    // Past the end of the bytes read, the segment before ran over it.
    if (!Has(AtFilePos(), 0)) return Ends(kStepFailed, kEndCutShort);
    walkEnding.at = windowOffset + filePos;
    return Ends(kStepFailed, kEndBytesUsed);
  }
  walkEnding.at = windowOffset + filePos - 1;
  if (prefix != kMarkerPrefix) return Ends(kStepFailed, kEndNoMarker);
  walkEnding.marker = kNoMarker;
  // In the window's walk fill bytes are not skipped: a second 0xFF is read as
  // the marker code.
  if (!TakeField(1, &code)) return Ends(kStepFailed, kEndCutShort);
  walkEnding.marker = static_cast<int>(code);
  // In the whole file's walk a fill byte is a step of its own, and the 0xFF
  // read as the code is the next marker's prefix.
  if (reach == kWalkFile && code == kMarkerPrefix) {
    --filePos;
    return kStepSkipped;
  }

  if (HasNoLength(code, reach)) return Ends(kStepEnd, kEndNoLength);
  if (IsFrameHeader(code, reach)) {
    return ReadFrameHeader(info) ? Ends(kStepEnd, kEndFrameRead) : Ends(kStepFailed, kEndCutShort);
  }
  std::uint32_t length = 0;
  if (!TakeField(2, &length)) return Ends(kStepFailed, kEndCutShort);
  // The length counts its own two bytes; less would walk backwards.
  if (length < 2) return Ends(kStepFailed, kEndShortLength);
  // A frame header of a kind this walk does not read is skipped like any
  // segment: it, not the scan data the walk then fails on, is why it ends.
  if (walkEnding.unreadFrame == 0 && IsFrameHeader(code, kWalkFile)) {
    walkEnding.unreadFrame = static_cast<int>(code);
  }
  const int payloadLength = static_cast<int>(length) - 2;
  // Cameras write the orientation among the first entries of the first IFD,
  // well within this much of the Exif segment.
  constexpr int kExifLook = 512;
  if (code == kApp1 && !exifSeen && reach == kWalkFile &&
      !Has(AtFilePos(), static_cast<std::uint32_t>(payloadLength < kExifLook ? payloadLength : kExifLook))) {
    // The segment then begins at the window's start.
    constexpr int kMarkerAndLength = 4;
    MoveWindowTo(filePos - kMarkerAndLength);
  }
  if (code == kApp1) NoteExifOrientation(payloadLength, info, reach);
  SkipFile(payloadLength);
  return kStepSkipped;
}

// The skipped bytes are not looked at: the next take checks where it stands.
void SkipFile(int count) { filePos += count; }

int CheckForJpg(const FileStart& start, std::uint16_t& width, std::uint16_t& height) {
  JpgInfo info{0, 0, 0, 0, 0};
  if (!WalkJfifWindow(start, info)) return 0;
  const bool turned = TurnedAQuarter(info.orientation);
  width = turned ? info.height : info.width;
  height = turned ? info.width : info.height;
  return 1;
}

int CheckForAnyJpeg(const FileStart& start, std::uint16_t& width, std::uint16_t& height) {
  JpgInfo info{0, 0, 0, 0, 0};
  // A JFIF file the window's walk sizes keeps that size, as in a run without
  // options.
  if (WalkJfifWindow(start, info) && info.width != 0) {
    const bool turned = TurnedAQuarter(info.orientation);
    width = turned ? info.height : info.width;
    height = turned ? info.width : info.height;
    return 1;
  }
  if (!IsWindowStart(start) || DetermineJPGInfo(info, kWalkFile) != kJpgFrameRead) return 0;
  const bool turned = TurnedAQuarter(info.orientation);
  return GiveSize(turned ? info.height : info.width, turned ? info.width : info.height, width, height) ? 1 : 0;
}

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

namespace {

// The read MoveWindowTo would make to put pos of the window at offset first,
// with its bounds; -1 when it would make none.
long WalkReadAt(int length, long offset, std::uint32_t pos, WalkPlace* place) {
  const long next = offset + static_cast<long>(pos);
  if (length < kWindowSize || pos == 0 || place->reads >= kMaxFurtherReads || next >= kMaxWalkOffset) return -1;
  place->at = next;
  ++place->reads;
  return next;
}

}  // namespace

long JpegWalkOn(const unsigned char* bytes, int length, long offset, WalkPlace* place) {
  // The steps of LitSegment with kWalkFile, over the bytes given instead of
  // the window, and the reads MoveWindowTo would make.
  constexpr std::uint32_t kLongestStep = 10;
  constexpr std::uint32_t kExifLook = 512;
  constexpr std::uint32_t kMarkerAndLength = 4;
  ByteCursor window{bytes, length > 0 ? static_cast<std::uint32_t>(length) : 0, 0};
  if (offset == 0 && place->reads == 0) {
    if (!Match(window, "\xFF\xD8", 2)) return -1;  // SOI
  } else if (place->at != offset) {
    return -1;
  }
  for (;;) {
    long next = Has(window, kLongestStep) ? -1 : WalkReadAt(length, offset, window.pos, place);
    if (next >= 0) return next;
    std::uint32_t prefix = 0;
    std::uint32_t code = 0;
    if (!TakeBE(window, 1, &prefix) || prefix != kMarkerPrefix || !TakeBE(window, 1, &code)) return -1;
    if (code == kMarkerPrefix) {
      --window.pos;
      continue;
    }
    const auto marker = static_cast<unsigned char>(code);
    if (HasNoLength(marker, kWalkFile) || IsFrameHeader(marker, kWalkFile)) return -1;
    std::uint32_t segmentLength = 0;
    if (!TakeBE(window, 2, &segmentLength) || segmentLength < 2) return -1;
    const std::uint32_t payloadLength = segmentLength - 2;
    if (marker == kApp1 && !place->noted) {
      if (!Has(window, payloadLength < kExifLook ? payloadLength : kExifLook)) {
        next = WalkReadAt(length, offset, window.pos - kMarkerAndLength, place);
        if (next >= 0) return next;
      }
      ByteCursor payload = window;
      if (payload.end > window.pos + payloadLength) payload.end = window.pos + payloadLength;
      place->noted = Match(payload, "Exif\0\0", 6);
    }
    window.pos += payloadLength;
  }
}
