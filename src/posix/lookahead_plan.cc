// SPDX-License-Identifier: MIT
// The look-ahead's decisions, each a function of what it is given.
#include "posix/lookahead_plan.h"

#include <sys/sysmacros.h>

namespace {

// Two files in a row whose first bytes are not cached: one alone happens in a
// warm run too.
constexpr int kColdTurnsToStart = 2;
// A cached directory entry and inode are looked up in a few microseconds.
constexpr long long kSlowLookupNanoseconds = 50000;

}  // namespace

// Anything above fifty microseconds counts as a wait, e.g. 60000 nanoseconds waited and 50000 did
// not.
bool LookupWaited(long long nanoseconds) { return nanoseconds > kSlowLookupNanoseconds; }

// A warm turn clears the whole streak; a cold one adds a turn and marks the names cold if this
// look-up or an earlier one in the streak waited, e.g. {1,false}, cold and waited, gives {2,true}.
ColdStreak AfterTurn(ColdStreak streak, bool cold, bool lookupWaited) {
  return {cold ? streak.coldTurns + 1 : 0, cold && (streak.namesCold || lookupWaited)};
}

bool StartsLookAhead(ColdStreak streak) { return streak.coldTurns >= kColdTurnsToStart; }

long FreeDescriptors(long limit, int lowestFree) {
  // With no limit, 2 * kMostAhead is free, so the depth can reach its most; a limit of 1024 with
  // 10 lowest free leaves 1013.
  return limit < 0 ? kMostAhead * 2 : limit - lowestFree - 1;
}

bool TriesRing(long free) { return free / 2 > 0; }

int DepthFor(long free, bool ringHeld) {
  // The ring's own descriptor comes off first: 1013 free with a ring gives 1012, half 506, capped
  // at 128; 5 free gives 2; a negative count gives 0.
  if (ringHeld && TriesRing(free)) --free;
  const long half = free / 2;
  return static_cast<int>(half < 0 ? 0 : half < kMostAhead ? half : kMostAhead);
}

bool LooksUpThroughRing(ColdStreak streak, bool ringUp, bool ringLooksUp) {
  return streak.namesCold && ringUp && ringLooksUp;
}

bool Wanted(int index, int turn, int depth) {
  return index >= turn && static_cast<long>(index) <= static_cast<long>(turn) + depth;
}

long PreparedEnd(int turn, int depth) { return static_cast<long>(turn) + 1 + depth; }

int FirstPassed(int lastTurn, int turn) {
  // At most kSlots turns back are walked: lastTurn 3 and turn 500 start at 371; the first turn, 0
  // after -1, starts at 0.
  const int first = lastTurn + 1 > turn - kSlots ? lastTurn + 1 : turn - kSlots;
  return first > 0 ? first : 0;
}

off_t EarlyLength(off_t fileSize, int windowSize) {
  const off_t most = windowSize < kSlotBytes ? windowSize : kSlotBytes;
  return fileSize < most ? fileSize : most;
}

// An offset of 0 or -1, or one at or past the file's end, asks for no early read.
bool ReadsOn(long next, off_t fileSize) { return next > 0 && next < fileSize; }

off_t ReadLengthAt(long offset, off_t fileSize) {
  const off_t left = fileSize > offset ? fileSize - offset : 0;
  return left < kSlotBytes ? left : kSlotBytes;
}

long HintedPastAt(int turn, int depth, int count) {
  // The last prepared name is capped at count - 1: turn 10, depth 8, count 100 gives 14; with
  // count 12 it gives 11.
  const long last = static_cast<long>(turn) + depth < count - 1 ? static_cast<long>(turn) + depth : count - 1;
  return turn + (last - turn + 1) / 2;
}

bool OpensAhead(mode_t mode, off_t size) { return S_ISREG(mode) && size > 0; }

bool IsFileLookedUp(const struct stat& opened, const struct statx& found) {
  return S_ISREG(opened.st_mode) && opened.st_ino == found.stx_ino && major(opened.st_dev) == found.stx_dev_major &&
         minor(opened.st_dev) == found.stx_dev_minor;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  // The change time is compared too, so the same inode with a changed status does not pass.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

TurnRead ReadPathOf(bool current, bool held, bool same, bool watching) {
  if (current && held && same) return kReadHeld;
  // A turn other than the one begun last is always read by name.
  return current && watching ? kReadWatching : kReadByName;
}

bool GivesBack(bool failed, bool shortage, bool holding) { return failed && shortage && holding; }

bool SubmitsBatch(int unsubmitted) { return unsubmitted >= kSubmitEvery; }

bool ClosesThroughRing(int depth, bool ringUp) { return depth > 0 && ringUp; }

bool SubmitsCloseAtOnce(int depth) { return depth < kSubmitEvery; }
