// SPDX-License-Identifier: MIT
// The look-ahead for cold files: the turns of the POSIX build (ExpectNames,
// KindOfTurn, ReadTurnStart and ReadTurnAt of system.h), made of the plain
// file calls of files_posix.cc. As long as the files' first bytes are in the
// page cache, each name is looked up, opened and read at its turn, and its
// file is kept open for further reads until the next turn begins. The first read
// that would wait for the device switches the run over: from then on the next
// names are opened a few turns early and their first bytes read through a ring
// into buffers of their own; where the names were not cached either, their
// look-ups and opens go through the ring too, each step queued once the one
// before it has completed, so that the device works on the directories, the
// inodes and the data of many files while this one thread goes on in list
// order. Where no ring can be had, the names are looked up and opened early
// with plain calls and their bytes fetched after a hint. Every turn still
// looks its name up afresh, and a descriptor opened early is used only while
// the name still names that same, unchanged file; anything else takes the
// plain path. At its turn the file's first bytes are read again through that
// descriptor, from the page cache that the early read filled, so that the page
// shows what the file holds then, even after a change that moved no time.
// What to do when is decided in lookahead_plan.cc; the slots and the ring's
// bookkeeping are ring_slots.cc, the cache-only read cache_probe.cc.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "posix/cache_probe.h"
#include "posix/files_posix.h"
#include "posix/lookahead_plan.h"
#include "posix/ring_posix.h"
#include "posix/ring_slots.h"
#include "system.h"

namespace {

// The turn begun last, and the file its read holds.
struct Turn {
  int index;    // -1 before the first
  bool found;   // its name existed when its turn came
  struct stat status;
  bool open;    // the file its read opened is held, for ReadTurnAt...
  int fd;
  off_t size;   // ...and its size when it was opened
};

struct LookAhead {
  char* const* names;  // nullptr: no list, and no turns
  int count;
  Turn turn;
  int depth;       // names prepared ahead of the turn; 0 until a read would wait
  int considered;  // the first name not yet prepared or passed over
  int windowSize;  // what the turns read
  ColdStreak streak;
  bool turnLookupWaited;  // the look-up of the turn begun last waited
  bool ringLookups;  // names ahead are looked up and opened through the ring
  WalkOn walk;       // how files are read past their first bytes, or nullptr
};

LookAhead ahead;
CacheProbe probe;

void Looked(Slot& slot, int result);
void Opened(Slot& slot, int result);

void ReadEarly(Slot& slot, int result);

// Takes one completion and moves its name on a step.
bool TakeOne(bool wait) {
  Completion completion;
  if (!TakeCompletion(wait, &completion)) return false;
  if (completion.slot == nullptr) return true;
  if (completion.operation == kLookup) Looked(*completion.slot, completion.result);
  if (completion.operation == kOpen) Opened(*completion.slot, completion.result);
  if (completion.operation == kRead) ReadEarly(*completion.slot, completion.result);
  return true;
}

// The completions so far are taken first: a call to the kernel only when the
// slot still waits for one of its own.
void Finish(Slot& slot) {
  while (Busy(slot)) {
    if (!TakeOne(false) && !TakeOne(true)) return;
  }
}

// The slot's buffer is not touched again, nor its descriptor closed, until
// all that was queued for it has completed.
void Release(Slot& slot) {
  Finish(slot);
  if (slot.held) close(slot.fd);
  slot.held = false;
}

void ReleaseAll() {
  for (int index = 0; index < kSlots; ++index) Release(SlotOf(index));
}

void HoldTurnFile(int fd, off_t size) {
  ahead.turn.open = true;
  ahead.turn.fd = fd;
  ahead.turn.size = size;
}

// Lets go of the file the turn's read held: through the ring once the
// look-ahead has one, with the next batch or at once.
void LetTurnFileGo() {
  if (!ahead.turn.open) return;
  ahead.turn.open = false;
  if (!ClosesThroughRing(ahead.depth, RingIsUp()) || !QueueClose(ahead.turn.fd, SubmitsCloseAtOnce(ahead.depth))) {
    close(ahead.turn.fd);
  }
}

// Queues the read of the slot's first bytes on the ring, or where there is
// none asks for them with a hint; false when neither was taken.
bool AskForStart(Slot& slot, off_t length) {
  if (RingIsUp() && QueueRead(slot, length)) return true;
  return posix_fadvise(slot.fd, 0, length, POSIX_FADV_WILLNEED) == 0;
}

// Keeps fd, opened early for the slot's name, and asks for its first bytes.
void Hold(Slot& slot, int fd, const struct stat& status) {
  slot.held = true;
  slot.fd = fd;
  slot.status = status;
  slot.place = {};
  slot.walked = false;
  if (!AskForStart(slot, EarlyLength(status.st_size, ahead.windowSize))) Release(slot);
}

// The look-up through the ring completed: only a regular file still wanted is
// opened, so that a FIFO or a device is never opened early.
void Looked(Slot& slot, int result) {
  if (result < 0 || !OpensAhead(slot.found.stx_mode, static_cast<off_t>(slot.found.stx_size)) ||
      !Wanted(slot.index, ahead.turn.index, ahead.depth)) {
    return;
  }
  QueueOpen(slot, ahead.names[slot.index], kOpenForReading);
}

// The open through the ring completed. The name may have been given to a FIFO
// or a device since its look-up: the open did not block on it, and fstat
// tells it from the regular file that was looked up, which alone is kept.
void Opened(Slot& slot, int result) {
  if (result < 0) {
    // No more than the table holds now; the name waits for its turn.
    if (ShortOfResources(-result)) ahead.depth = HeldCount();
    return;
  }
  struct stat status;
  if (fstat(result, &status) != 0 || !IsFileLookedUp(status, slot.found) ||
      !Wanted(slot.index, ahead.turn.index, ahead.depth)) {
    close(result);
    return;
  }
  Hold(slot, result, status);
}

// A read through the ring brought result bytes from slot.readAt on: where the
// walk past the first bytes will read next is read at once, from the same
// descriptor, so that those bytes are in the page cache at the turn too.
void ReadEarly(Slot& slot, int result) {
  if (ahead.walk == nullptr || result <= 0 || !slot.held) return;
  const long next = ahead.walk(BytesOf(slot.index), result, slot.readAt, &slot.place);
  if (ReadsOn(next, slot.status.st_size)) QueueReadAt(slot, next, ReadLengthAt(next, slot.status.st_size));
}

// Without a ring: once the hint has brought a file's first bytes in, the
// range that the walk will read next is asked for with a hint too.
void HintPast(long index) {
  if (ahead.walk == nullptr || RingIsUp() || index >= ahead.count) return;
  Slot& slot = SlotOf(static_cast<int>(index));
  if (!slot.held || slot.index != index || slot.walked) return;
  unsigned char bytes[kSlotBytes];
  const off_t got = ReadCachedAt(slot.fd, bytes, EarlyLength(slot.status.st_size, ahead.windowSize), 0);
  // Not in yet: perhaps at the next turn.
  if (got <= 0) return;
  slot.walked = true;
  const long next = ahead.walk(bytes, static_cast<int>(got), 0, &slot.place);
  if (ReadsOn(next, slot.status.st_size)) {
    posix_fadvise(slot.fd, next, ReadLengthAt(next, slot.status.st_size), POSIX_FADV_WILLNEED);
  }
}

// Starts on the name of turn index before its turn: through the ring its
// look-up, which leads on to its open and read as each completes; otherwise
// its look-up and open now, and a hint for its first bytes. False when the
// run is short of descriptors or memory; the name then waits for its turn.
bool Prepare(int index) {
  const char* name = ahead.names[index];
  Slot& slot = SlotOf(index);
  Release(slot);
  slot.index = index;
  if (ahead.ringLookups && RingIsUp() && QueueLookup(slot, name)) return true;
  struct stat status;
  // Looked up first, so that a FIFO or a device is never opened early.
  if (stat(name, &status) != 0 || !OpensAhead(status.st_mode, status.st_size)) return true;
  const int fd = OpenRegular(name, &status);
  if (fd < 0) return !ShortOfResources(errno);
  Hold(slot, fd, status);
  return true;
}

// Keeps the names up to depth places after the turn prepared.
void TopUp() {
  if (ahead.considered <= ahead.turn.index) ahead.considered = ahead.turn.index + 1;
  const long end = PreparedEnd(ahead.turn.index, ahead.depth);
  while (ahead.considered < ahead.count && ahead.considered < end) {
    if (!Prepare(ahead.considered++)) {
      // No more than the table holds now, and none at all if it held none.
      ahead.depth = HeldCount();
      return;
    }
  }
}

// The first read that would wait, of fd: prepare the next names. The ring is
// set up then; where it cannot be had the run keeps the hints, and says
// nothing of it.
void StartLookAhead(int fd, int size) {
  struct rlimit limit;
  long most = -1;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) most = static_cast<long>(limit.rlim_cur);
  const long free = FreeDescriptors(most, fd);
  const bool ring = TriesRing(free) && SetUpRing(2 * kMostAhead);
  ahead.ringLookups = LooksUpThroughRing(ahead.streak, ring, ring && RingLooksUp());
  ahead.depth = DepthFor(free, ring);
  ahead.windowSize = size;
  TopUp();
  // The device starts on these while this turn's file is read.
  SubmitQueued();
}

// Moves every name whose step has completed on to its next, without a call
// to the kernel, and hands over what that queued once there is a batch.
void TakeCompletions() {
  if (!RingIsUp()) return;
  while (TakeOne(false)) {
  }
}

// A later turn begins: names prepared for the turns passed, but not read at
// them, are let go.
void BeginTurn(int turn) {
  LetTurnFileGo();
  for (int passed = FirstPassed(ahead.turn.index, turn); passed < turn; ++passed) {
    Slot& slot = SlotOf(passed);
    if (slot.held && slot.index == passed) Release(slot);
  }
  ahead.turn.index = turn;
  if (ahead.depth > 0) TopUp();
  TakeCompletions();
  if (ahead.depth > 0) HintPast(HintedPastAt(turn, ahead.depth, ahead.count));
}

long long Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Whether the look-ahead holds descriptors: files opened ahead, the ring.
bool Holding() { return HeldCount() > 0 || RingIsUp(); }

// Closes every file opened ahead and takes the ring down, once its reads have
// completed; the run goes on without them.
void GiveBack() {
  // Nothing more is opened early, while the ring completes what it has.
  ahead.depth = 0;
  ReleaseAll();
  TakeDownRing();
}

// Keeps fd as the turn's file, or closes it; count is what was read.
off_t KeepOrClose(int fd, const struct stat& status, off_t count, bool keep) {
  if (keep && count >= 0) {
    HoldTurnFile(fd, status.st_size);
  } else {
    close(fd);
  }
  return count;
}

// The turn's file was opened ahead: its first bytes again, through that
// descriptor, which passes from the slot to the turn.
off_t ReadHeld(Slot& slot, unsigned char* buffer, int size) {
  const off_t wanted = slot.status.st_size < size ? slot.status.st_size : size;
  const off_t count = ReadUpTo(slot.fd, buffer, 0, wanted);
  if (count >= 0) {
    HoldTurnFile(slot.fd, slot.status.st_size);
    slot.held = false;
  }
  return count;
}

// Before the look-ahead starts: the read takes only what the page cache holds
// first, and the look-ahead starts at the second file in a row that it does
// not hold. The file is kept as the turn's.
off_t ReadWatching(const char* name, unsigned char* buffer, int size) {
  struct stat status;
  off_t wanted;
  const int fd = OpenFileStart(name, size, &status, &wanted);
  if (fd < 0) return -1;
  off_t count = 0;
  if (wanted > 0) {
    bool cold = false;
    count = ReadCached(probe, fd, status, buffer, wanted, &cold);
    ahead.streak = AfterTurn(ahead.streak, cold, ahead.turnLookupWaited);
    if (StartsLookAhead(ahead.streak)) StartLookAhead(fd, size);
  }
  return KeepOrClose(fd, status, ReadUpTo(fd, buffer, count, wanted), true);
}

// Opens and reads name as the plain loop does; with keep the file is held as
// the turn's. -1 when the name is no regular file or cannot be opened, or a
// read failed for want of a resource.
off_t ReadByName(const char* name, unsigned char* buffer, int size, bool keep) {
  struct stat status;
  off_t wanted;
  const int fd = OpenFileStart(name, size, &status, &wanted);
  if (fd < 0) return -1;
  return KeepOrClose(fd, status, ReadUpTo(fd, buffer, 0, wanted), keep);
}

}  // namespace

void ExpectNames(int count, char* const* names) {
  LetTurnFileGo();
  GiveBack();
  ResetRing();
  ahead.names = count > 0 ? names : nullptr;
  ahead.count = count > 0 ? count : 0;
  ahead.turn.index = -1;
  ahead.turn.found = false;
  ahead.considered = 0;
  ahead.streak = {};
  ahead.turnLookupWaited = false;
  ahead.ringLookups = false;
  ahead.walk = nullptr;
  probe = {};
}

void ExpectWalk(WalkOn walk) { ahead.walk = walk; }

NameKind KindOfTurn(int turn) {
  if (ahead.names == nullptr || turn < 0 || turn >= ahead.count) return kNameMissing;
  if (turn > ahead.turn.index) BeginTurn(turn);
  struct stat status;
  // Until the look-ahead starts, the turns tell whether names are cached.
  const bool timed = ahead.depth == 0 && turn == ahead.turn.index;
  const long long start = timed ? Now() : 0;
  const bool found = stat(ahead.names[turn], &status) == 0;
  if (timed) ahead.turnLookupWaited = LookupWaited(Now() - start);
  if (turn == ahead.turn.index) {
    ahead.turn.found = found;
    if (found) ahead.turn.status = status;
  }
  return found ? KindOfStatus(status) : kNameMissing;
}

int ReadTurnStart(int turn, unsigned char* buffer, int size) {
  NoteReadFailure(0);
  if (ahead.names == nullptr || turn < 0 || turn >= ahead.count) return -1;
  // Only the turn begun last is read through the look-ahead and keeps its
  // file; an earlier one is read as any name is.
  const bool current = turn == ahead.turn.index;
  if (current) LetTurnFileGo();
  Slot& slot = SlotOf(turn);
  if (current && slot.index == turn) Finish(slot);
  const bool held = slot.held && slot.index == turn;
  const bool same = held && ahead.turn.found && SameFile(slot.status, ahead.turn.status);
  // A descriptor opened ahead that is not read is let go before the name is
  // opened again.
  if (current && !(held && same)) Release(slot);
  const char* name = ahead.names[turn];
  off_t count = -1;
  switch (ReadPathOf(current, held, same, ahead.depth == 0)) {
    case kReadHeld:
      count = ReadHeld(slot, buffer, size);
      Release(slot);
      break;
    case kReadWatching:
      count = ReadWatching(name, buffer, size);
      break;
    case kReadByName:
      count = ReadByName(name, buffer, size, current);
      break;
  }
  if (GivesBack(count < 0, LastReadShortage() != nullptr, Holding())) {
    // What the look-ahead holds must never cost a file its turn.
    GiveBack();
    NoteReadFailure(0);
    count = ReadByName(name, buffer, size, current);
  }
  return static_cast<int>(count);
}

int ReadTurnAt(int turn, long offset, unsigned char* buffer, int size) {
  if (!ahead.turn.open || turn != ahead.turn.index || offset < 0 || size < 0) return -1;
  return ReadAt(ahead.turn.fd, ahead.turn.size, offset, buffer, size);
}
