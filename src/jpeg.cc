// SPDX-License-Identifier: MIT
#include "jpeg.h"

#include <cstdio>

#include "readers/byte_cursor.h"
#include "system.h"

unsigned char imageHeader[kWindowSize];
int windowLength = 0;
long windowOffset = 0;
int filePos = 0;
int furtherReads = 0;
int windowTurn = kNoTurn;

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

// Exif: the first IFD of its TIFF structure and the one tag read from it.
constexpr unsigned kTiffMagic = 42;
constexpr unsigned kTiffEntrySize = 12;  // tag, type, count, value or offset
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kTiffShort = 3;

// The walk's read position in the window and the end that no read may pass,
// which never lies past the bytes this file gave. Copies share the position.
// (The Exif reader, inside one segment, takes a ByteCursor of its own.)
struct Cursor {
  int* pos;
  int end;
};

// The walk's cursor: filePos, and never past what this file gave us, as the
// window is reused.
Cursor AtFilePos() { return {&filePos, windowLength}; }

// Whether count bytes are left before the end; every read asks here first.
bool Has(Cursor cursor, std::uint32_t count) {
  const int pos = *cursor.pos;
  return pos >= 0 && pos <= cursor.end && count <= static_cast<std::uint32_t>(cursor.end - pos);
}

bool Take(Cursor cursor, unsigned char* out) {
  if (!Has(cursor, 1)) return false;
  *out = imageHeader[(*cursor.pos)++];
  return true;
}

// JPEG fields are big-endian.
bool TakeU16(Cursor cursor, unsigned* out) {
  unsigned char first = 0;
  unsigned char second = 0;
  if (!Has(cursor, 2) || !Take(cursor, &first) || !Take(cursor, &second)) return false;
  *out = unsigned{first} << 8 | second;
  return true;
}

// B.2.2: precision, lines, samples per line, components; the parameters of
// each component are not needed.
bool ReadFrameHeader(JpgInfo& info) {
  // Nor is the segment's length: each field below is checked as it is taken.
  SkipFile(2);
  unsigned char precision = 0;
  unsigned lines = 0;
  unsigned samples = 0;
  unsigned char components = 0;
  if (!Take(AtFilePos(), &precision) || !TakeU16(AtFilePos(), &lines) ||
      !TakeU16(AtFilePos(), &samples) || !Take(AtFilePos(), &components)) {
    return false;
  }
  info.bps = precision;
  info.height = static_cast<std::uint16_t>(lines);
  info.width = static_cast<std::uint16_t>(samples);
  info.colors = components;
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

bool IsFrameHeader(unsigned char code, WalkReach reach) {
  if (reach == kWalkWindow) return code == kSof0 || code == kSof2;
  return code >= kSof0 && code <= kSof15 && code != kDht && code != kJpg && code != kDac;
}

bool HasNoLength(unsigned char code, WalkReach reach) {
  if (reach == kWalkWindow) return code == kTem || code == kRst0 || code == kEoi;
  return code == kTem || (code >= kRst0 && code <= kRst7) || code == kSoi || code == kEoi;
}

// Notes the orientation if the segment of payloadLength bytes at filePos is
// the walk's first Exif segment. The walk itself does not depend on it.
void NoteExifOrientation(int payloadLength, JpgInfo& info) {
  if (exifSeen) return;
  // The segment ends where its length says, or where the bytes read do.
  const int segmentEnd = filePos + payloadLength;
  const int end = segmentEnd < windowLength ? segmentEnd : windowLength;
  if (filePos < 0 || end < filePos) return;
  ByteCursor payload{imageHeader, static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(filePos)};
  if (!Match(payload, "Exif\0\0", 6)) return;
  exifSeen = true;
  info.orientation = ExifOrientation(imageHeader, payload.pos, payload.end);
}

}  // namespace

std::uint8_t ExifOrientation(const unsigned char* bytes, std::uint32_t tiff, std::uint32_t end) {
  ByteCursor header{bytes, end, tiff};
  bool bigEndian = true;
  if (Match(header, "MM", 2)) {
    bigEndian = true;
  } else if (Match(header, "II", 2)) {
    bigEndian = false;
  } else {
    return 0;
  }
  // TIFF fields come in the order its header names.
  const auto take = [bigEndian](ByteCursor& cursor, int count, std::uint32_t* out) {
    return bigEndian ? TakeBE(cursor, count, out) : TakeLE(cursor, count, out);
  };
  std::uint32_t magic = 0;
  std::uint32_t ifdOffset = 0;
  if (!take(header, 2, &magic) || magic != kTiffMagic) return 0;
  if (!take(header, 4, &ifdOffset)) return 0;

  // The IFD offset counts from the start of the TIFF header.
  ByteCursor ifd{bytes, end, tiff};
  std::uint32_t entries = 0;
  if (!Skip(ifd, ifdOffset) || !take(ifd, 2, &entries)) return 0;
  // Every entry that the count declares must lie inside the segment.
  if (!Has(ifd, entries * kTiffEntrySize)) return 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::uint32_t tag = 0;
    std::uint32_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;
    if (!take(ifd, 2, &tag) || !take(ifd, 2, &type) || !take(ifd, 4, &count) || !take(ifd, 2, &value) ||
        !Skip(ifd, 2)) {
      return 0;
    }
    if (tag != kOrientationTag) continue;
    // One SHORT stands in the first two bytes of the value field.
    if (type != kTiffShort || count != 1 || value < 1 || value > 8) return 0;
    return static_cast<std::uint8_t>(value);
  }
  return 0;
}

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

  unsigned soi = 0;
  if (!TakeU16(AtFilePos(), &soi) || soi != (kMarkerPrefix << 8 | kSoi)) return kJpgNoSoi;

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
  unsigned char prefix = 0;
  unsigned char code = 0;
  if (!Take(AtFilePos(), &prefix) || prefix != kMarkerPrefix) return kStepFailed;
  // In the window's walk fill bytes are not skipped: a second 0xFF is read as
  // the marker code.
  if (!Take(AtFilePos(), &code)) return kStepFailed;
  // In the whole file's walk a fill byte is a step of its own, and the 0xFF
  // read as the code is the next marker's prefix.
  if (reach == kWalkFile && code == kMarkerPrefix) {
    --filePos;
    return kStepSkipped;
  }

  if (HasNoLength(code, reach)) return kStepEnd;
  if (IsFrameHeader(code, reach)) return ReadFrameHeader(info) ? kStepEnd : kStepFailed;
  unsigned length = 0;
  if (!TakeU16(AtFilePos(), &length)) return kStepFailed;
  // The length counts its own two bytes; less would walk backwards.
  if (length < 2) return kStepFailed;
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
  if (code == kApp1) NoteExifOrientation(payloadLength, info);
  SkipFile(payloadLength);
  return kStepSkipped;
}

// The skipped bytes are not looked at: the next take checks where it stands.
void SkipFile(int count) { filePos += count; }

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
