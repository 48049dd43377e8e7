// SPDX-License-Identifier: MIT
// The walk over a JPEG's segment lengths that the walking floor and the
// checked ring loop make past the first bytes, as any tool must to reach a
// frame header behind an Exif segment: each read where the next marker lies,
// until the frame header, within 64 reads and 4 MiB (zarven's bounds).
#pragma once

#include <unistd.h>

constexpr long kWalkWindow = 4196;
constexpr int kMostWalkReads = 64;
constexpr long kMostWalkOffset = 4L << 20;

// Given length bytes read from offset on, and where the walk stands (at, 2
// after the SOI of the first bytes), where it reads next: the offset of the
// first marker that those bytes hold less than ten bytes of; -1 at a frame
// header, at a marker without length, at anything amiss, or where the bytes
// ran short (the file ended).
inline long NextSegmentRead(const unsigned char* bytes, long length, long offset, long at) {
  long pos = at - offset;
  for (;;) {
    if (pos < 0) return -1;
    if (pos + 10 > length) return length < kWalkWindow ? -1 : offset + pos;
    if (bytes[pos] != 0xFF) return -1;
    const unsigned code = bytes[pos + 1];
    if (code == 0xFF) {
      ++pos;  // a fill byte
      continue;
    }
    const bool frameHeader = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frameHeader || code == 0x01 || (code >= 0xD0 && code <= 0xD9)) return -1;
    // The length counts its own two bytes, not the marker's.
    pos += 2 + (bytes[pos + 2] << 8 | bytes[pos + 3]);
  }
}

// Whether the walk's first bytes begin a JPEG, where the walk stands at 2.
inline bool StartsWalk(const unsigned char* bytes, long length) {
  return length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

// Whether the read the walk asks for next is made: the reads before it count
// reads, in a file of size bytes.
inline bool WalksOn(long next, int reads, long size) {
  return next > 0 && next < size && next < kMostWalkOffset && reads < kMostWalkReads;
}

// Reads on from the first count bytes of fd (in window, of kWalkWindow bytes),
// a file of size bytes, where the segment lengths lead; false when a read
// failed.
inline bool WalkWithReads(int fd, unsigned char* window, long count, long size) {
  if (!StartsWalk(window, count)) return true;
  long offset = 0;
  long at = 2;
  for (int reads = 0;; ++reads) {
    const long next = NextSegmentRead(window, count, offset, at);
    if (!WalksOn(next, reads, size)) return true;
    count = pread(fd, window, kWalkWindow, next);
    if (count < 0) return false;
    offset = at = next;
  }
}
