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
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "posix/files_posix.h"
#include "posix/ring_posix.h"
#include "system.h"

namespace {

constexpr int kMostAhead = 128;
constexpr int kSlots = kMostAhead + 1;  // the turn and the names ahead of it
// As much as the marker walk may look at: the early read's most.
constexpr int kSlotBytes = 4196;
// Reads queued on the ring go to the kernel in batches: one call for several
// files, whose requests the device may also merge.
constexpr int kSubmitEvery = 16;
// Two files in a row whose first bytes are not cached: one alone happens in a
// warm run too, and reading ahead there costs more than it saves.
constexpr int kColdTurnsToStart = 2;
// A look-up that takes longer waited for the device: the directory or the
// inode was not cached (a cached one takes a few microseconds).
constexpr long long kSlowLookupNanoseconds = 50000;

// What of a name ahead is under way through the ring besides its read.
enum Step { kSettled, kLookingUp, kOpening };

struct Prepared {
  bool held;
  int index;  // the name's turn
  int fd;
  struct stat status;  // of the open file
  bool reading;  // a read through the ring has not completed yet
  Step step;
  struct statx found;  // what the look-up through the ring found
};

// A completion's tag: the name's turn and what completed; closes, which
// belong to no name, carry the descriptor they close, below the tags of the
// ring's own (-1).
enum Operation { kRead, kLookup, kOpen };
constexpr int kOperations = 4;
int TagOf(int index, Operation operation) { return index * kOperations + operation; }
constexpr int kFirstCloseTag = -2;
int CloseTagOf(int fd) { return kFirstCloseTag - fd; }
bool IsCloseTag(int tag) { return tag <= kFirstCloseTag; }
int ClosedBy(int tag) { return kFirstCloseTag - tag; }

enum RingState { kRingUntried, kRingUp, kRingRefused };

struct LookAhead {
  char* const* names;  // nullptr: no list, and no turns
  int count;
  int turn;        // the turn begun last, -1 before the first
  bool turnOpen;   // the file that turn read is held, for ReadTurnAt...
  int turnFd;
  off_t turnSize;  // ...and its size when it was opened
  bool turnFound;  // the turn's name existed when its turn came
  struct stat turnStatus;
  int depth;       // names prepared ahead of the turn; 0 until a read would wait
  int considered;  // the first name not yet prepared or passed over
  off_t adviseLength;
  int coldTurns;   // turns in a row whose first bytes were not cached
  bool turnLookupSlow;  // the look-up of the turn begun last waited
  bool namesCold;  // so did one of the cold turns in a row
  bool ringLookups;  // names ahead are looked up and opened through the ring
  bool refused;    // a file system refused the cache-only read...
  dev_t refusedDevice;  // ...this one, which is not asked again
  RingState ring;
  int unsubmitted;  // entries queued on the ring but not handed to the kernel
  int closing;      // closes queued on the ring that have not completed
  Prepared slots[kSlots];
};

LookAhead ahead;
// Where each slot's early read puts the file's first bytes.
unsigned char slotBytes[kSlots][kSlotBytes];
// A ring that failed once is left alone: a read may still be under way into
// the slots' buffers, which then take no more early reads.
bool ringBroken = false;

Prepared& SlotOf(int index) { return ahead.slots[index % kSlots]; }
unsigned char* BytesOf(int index) { return slotBytes[index % kSlots]; }

// An entry that the kernel never took: what it was to do is done here, or
// dropped.
void TakenBack(int tag) {
  if (IsCloseTag(tag)) {
    close(ClosedBy(tag));
    --ahead.closing;
    return;
  }
  Prepared& slot = SlotOf(tag / kOperations);
  if (slot.index != tag / kOperations) return;
  if (tag % kOperations == kRead) slot.reading = false;
  if (tag % kOperations != kRead) slot.step = kSettled;
}

// A completion while the ring is given up: a descriptor opened for a name
// ahead is closed at once.
void Drained(int tag, int result) {
  if (IsCloseTag(tag)) {
    --ahead.closing;
    return;
  }
  if (tag % kOperations == kOpen && result >= 0) close(result);
  TakenBack(tag);
}

bool Outstanding() {
  if (ahead.closing > 0) return true;
  for (const Prepared& slot : ahead.slots) {
    if (slot.reading || slot.step != kSettled) return true;
  }
  return false;
}

// The ring refused a submission: what it has not taken is taken back, what it
// took is waited for, and every descriptor the look-ahead holds is closed, the
// ring's own too. The run goes on with hints.
void GiveUpRing() {
  ringBroken = true;
  ahead.unsubmitted = 0;
  RingTakeBack(TakenBack);
  int tag = 0;
  int result = 0;
  while (Outstanding() && RingCompletion(true, &tag, &result)) Drained(tag, result);
  for (Prepared& slot : ahead.slots) {
    slot.reading = false;
    slot.step = kSettled;
    if (slot.held) close(slot.fd);
    slot.held = false;
  }
  RingStop();
  ahead.ring = kRingRefused;
  ahead.closing = 0;
}

bool Submit() {
  if (ahead.unsubmitted == 0) return true;
  ahead.unsubmitted = 0;
  if (RingSubmit()) return true;
  GiveUpRing();
  return false;
}

void Queued() {
  if (++ahead.unsubmitted >= kSubmitEvery) Submit();
}

void Looked(Prepared& slot, int result);
void Opened(Prepared& slot, int result);

// Takes one completion and moves its name on a step; with wait, submits what
// is queued and waits for one if none has completed.
bool Reap(bool wait) {
  int tag = 0;
  int result = 0;
  if (ahead.ring != kRingUp || (wait && !Submit())) return false;
  if (!RingCompletion(wait, &tag, &result)) {
    if (wait) GiveUpRing();
    return false;
  }
  if (IsCloseTag(tag)) {
    --ahead.closing;
    return true;
  }
  const int index = tag / kOperations;
  Prepared& slot = SlotOf(index);
  if (slot.index != index) return true;
  switch (tag % kOperations) {
    case kRead:
      slot.reading = false;
      break;
    case kLookup:
      if (slot.step == kLookingUp) Looked(slot, result);
      break;
    case kOpen:
      if (slot.step == kOpening) Opened(slot, result);
      break;
  }
  return true;
}

// The completions so far are taken first: a call to the kernel only when the
// slot still waits for one of its own.
void Finish(Prepared& slot) {
  while (slot.step != kSettled || slot.reading) {
    if (!Reap(false) && !Reap(true)) return;
  }
}

// The slot's buffers are not touched again, nor its descriptor closed, until
// all that was queued for it has completed.
void Release(Prepared& slot) {
  Finish(slot);
  if (slot.held) close(slot.fd);
  slot.held = false;
}

void ReleaseAll() {
  for (Prepared& slot : ahead.slots) Release(slot);
}

void HoldTurnFile(int fd, off_t size) {
  ahead.turnOpen = true;
  ahead.turnFd = fd;
  ahead.turnSize = size;
}

// Once the look-ahead has a ring, the turn's file is closed through it, with
// the next batch; at once where descriptors are so few that the look-ahead
// holds fewer files than a batch has entries.
void CloseTurnFile() {
  if (!ahead.turnOpen) return;
  ahead.turnOpen = false;
  if (ahead.depth > 0 && ahead.ring == kRingUp && RingQueueClose(ahead.turnFd, CloseTagOf(ahead.turnFd))) {
    ++ahead.closing;
    Queued();
    if (ahead.depth < kSubmitEvery) Submit();
  } else {
    close(ahead.turnFd);
  }
}

// Every close queued has completed, so that the ring may be taken down.
void FinishClosing() {
  while (ahead.closing > 0) {
    if (!Reap(false) && !Reap(true)) return;
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Queues the read of the slot's first bytes on the ring, or where there is
// none asks for them with a hint; false when neither was taken.
bool AskForStart(Prepared& slot, off_t length) {
  if (ahead.ring == kRingUp &&
      RingQueueRead(slot.fd, BytesOf(slot.index), static_cast<unsigned>(length), TagOf(slot.index, kRead))) {
    slot.reading = true;
    Queued();
    return true;
  }
  return posix_fadvise(slot.fd, 0, length, POSIX_FADV_WILLNEED) == 0;
}

// Keeps fd, opened early for the slot's name, and asks for its first bytes.
void Hold(Prepared& slot, int fd, const struct stat& status) {
  slot.held = true;
  slot.fd = fd;
  slot.status = status;
  const off_t length = status.st_size < ahead.adviseLength ? status.st_size : ahead.adviseLength;
  if (!AskForStart(slot, length)) Release(slot);
}

int HeldCount() {
  int held = 0;
  for (const Prepared& slot : ahead.slots) held += slot.held ? 1 : 0;
  return held;
}

// Whether a name found to be a regular file is to be opened early: only
// while its turn has not passed and it lies within the window, which shrinks
// when descriptors run short and closes when the look-ahead gives back what
// it holds.
bool Wanted(int index) {
  return index >= ahead.turn && static_cast<long>(index) <= static_cast<long>(ahead.turn) + ahead.depth;
}

// The look-up through the ring completed: only a regular file is opened, so
// that a FIFO or a device is never opened early.
void Looked(Prepared& slot, int result) {
  slot.step = kSettled;
  if (result < 0 || !S_ISREG(slot.found.stx_mode) || slot.found.stx_size == 0 || !Wanted(slot.index)) return;
  if (!RingQueueOpen(ahead.names[slot.index], kOpenForReading, TagOf(slot.index, kOpen))) return;
  slot.step = kOpening;
  Queued();
}

// The open through the ring completed. The name may have been given to a FIFO
// or a device since its look-up: the open did not block on it, and fstat
// tells it from the regular file that was looked up, which alone is kept.
void Opened(Prepared& slot, int result) {
  slot.step = kSettled;
  if (result < 0) {
    // No more than the table holds now; the name waits for its turn.
    if (ShortOfResources(-result)) ahead.depth = HeldCount();
    return;
  }
  struct stat status;
  if (fstat(result, &status) != 0 || !S_ISREG(status.st_mode) || status.st_ino != slot.found.stx_ino ||
      major(status.st_dev) != slot.found.stx_dev_major || minor(status.st_dev) != slot.found.stx_dev_minor) {
    close(result);
    return;
  }
  if (!Wanted(slot.index)) {
    close(result);
    return;
  }
  Hold(slot, result, status);
}

// Starts on the name of turn index before its turn: through the ring its
// look-up, which leads on to its open and read as each completes; otherwise
// its look-up and open now, and a hint for its first bytes. False when the
// run is short of descriptors or memory; the name then waits for its turn.
bool Prepare(int index) {
  const char* name = ahead.names[index];
  Prepared& slot = SlotOf(index);
  Release(slot);
  slot.index = index;
  if (ahead.ringLookups && ahead.ring == kRingUp && RingQueueLookup(name, &slot.found, TagOf(index, kLookup))) {
    slot.step = kLookingUp;
    Queued();
    return true;
  }
  struct stat status;
  // Looked up first, so that a FIFO or a device is never opened early.
  if (stat(name, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return true;
  const int fd = OpenRegular(name, &status);
  if (fd < 0) return !ShortOfResources(errno);
  Hold(slot, fd, status);
  return true;
}

// Keeps the names up to depth places after the turn prepared.
void TopUp() {
  if (ahead.considered <= ahead.turn) ahead.considered = ahead.turn + 1;
  const long end = static_cast<long>(ahead.turn) + 1 + ahead.depth;
  while (ahead.considered < ahead.count && ahead.considered < end) {
    if (!Prepare(ahead.considered++)) {
      // No more than the table holds now, and none at all if it held none.
      ahead.depth = HeldCount();
      return;
    }
  }
}

// The ring, set up at the first look-ahead of a run. Where it cannot be had
// the run keeps the hints, and says nothing of it.
bool RingUp() {
  if (ahead.ring == kRingUntried) {
    ahead.ring = !ringBroken && RingStart(2 * kMostAhead) ? kRingUp : kRingRefused;
  }
  return ahead.ring == kRingUp;
}

// The first read that would wait: prepare the next names, keeping half of the
// descriptors still free for the rest of the run.
void StartLookAhead(int fd, int size) {
  struct rlimit limit;
  long free = kMostAhead * 2;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    free = static_cast<long>(limit.rlim_cur) - fd - 1;
  }
  if (free / 2 > 0 && RingUp()) --free;  // the ring's own descriptor
  // Where the names themselves were cached, a look-up through the ring would
  // only wait for a kernel worker (the ring hands every look-up to one), so
  // the names ahead are then looked up and opened with plain calls, which
  // take a few microseconds, and only their reads go through the ring.
  ahead.ringLookups = ahead.namesCold && ahead.ring == kRingUp && RingLooksUp();
  ahead.depth = static_cast<int>(free / 2 < kMostAhead ? (free / 2 > 0 ? free / 2 : 0) : kMostAhead);
  ahead.adviseLength = size < kSlotBytes ? size : kSlotBytes;
  TopUp();
  // The device starts on these while this turn's file is read.
  Submit();
}

// Moves every name whose step has completed on to its next, without a call
// to the kernel, and hands over what that queued once there is a batch.
void TakeCompletions() {
  if (ahead.ring != kRingUp) return;
  while (Reap(false)) {
  }
}

// A later turn begins: names prepared for the turns passed, but not read at
// them, are let go.
void BeginTurn(int turn) {
  CloseTurnFile();
  // Only the slots of the turns passed since the last: a warm run does not
  // walk the whole table at every turn.
  const int first = ahead.turn + 1 > turn - kSlots ? ahead.turn + 1 : turn - kSlots;
  for (int passed = first > 0 ? first : 0; passed < turn; ++passed) {
    Prepared& slot = SlotOf(passed);
    if (slot.held && slot.index == passed) Release(slot);
  }
  ahead.turn = turn;
  if (ahead.depth > 0) TopUp();
  TakeCompletions();
}

long long Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Whether some of the first wanted bytes are not in the page cache.
bool Uncached(int fd, off_t wanted) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  unsigned char resident[8];
  if (pageSize <= 0 || wanted > pageSize * static_cast<long>(sizeof resident)) return true;
  const std::size_t length = static_cast<std::size_t>(wanted);
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return true;
  bool uncached = mincore(map, length, resident) != 0;
  for (long page = 0; !uncached && page * pageSize < wanted; ++page) uncached = (resident[page] & 1) == 0;
  munmap(map, length);
  return uncached;
}

// Reads what the page cache holds of the first wanted bytes without waiting
// for the device; *cold tells whether they are not there. Neither a short
// count nor EAGAIN alone says so: the read also stops at a cached page that is
// marked for the next read-ahead, so EAGAIN is checked with mincore.
off_t ReadCached(int fd, const struct stat& status, unsigned char* buffer, off_t wanted, bool* cold) {
#if defined(RWF_NOWAIT)
  if (ahead.refused && ahead.refusedDevice == status.st_dev) return 0;
  struct iovec part{buffer, static_cast<std::size_t>(wanted)};
  ssize_t got;
  do {
    got = preadv2(fd, &part, 1, -1, RWF_NOWAIT);
  } while (got < 0 && errno == EINTR);
  if (got >= 0) return got;
  if (errno == EAGAIN) {
    *cold = Uncached(fd, wanted);
  } else if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
    ahead.refused = true;
    ahead.refusedDevice = status.st_dev;
  }
  return 0;
#else
  (void)fd, (void)status, (void)buffer, (void)wanted, (void)cold;
  return 0;
#endif
}

// Whether the look-ahead holds descriptors: files opened ahead, the ring.
bool Holding() { return HeldCount() > 0 || ahead.ring == kRingUp; }

// Closes every file opened ahead and takes the ring down, once its reads have
// completed; the run goes on without them.
void GiveBack() {
  // Nothing more is opened early, while the ring completes what it has.
  ahead.depth = 0;
  ReleaseAll();
  FinishClosing();
  if (ahead.ring == kRingUp) RingStop();
  ahead.ring = kRingRefused;
}

// Opens and reads name as the plain loop does; with watch, the read takes
// only what the page cache holds first, and the look-ahead starts at the
// second file in a row that it does not hold. With keep the file is held as
// the turn's. -1 when the name is no regular file or cannot be opened, or a
// read failed for want of a resource.
off_t ReadPlain(const char* name, unsigned char* buffer, int size, bool watch, bool keep) {
  struct stat status;
  off_t wanted;
  const int fd = OpenFileStart(name, size, &status, &wanted);
  if (fd < 0) return -1;
  off_t count = 0;
  if (watch && ahead.depth == 0 && wanted > 0) {
    bool cold = false;
    count = ReadCached(fd, status, buffer, wanted, &cold);
    ahead.coldTurns = cold ? ahead.coldTurns + 1 : 0;
    ahead.namesCold = cold && (ahead.namesCold || ahead.turnLookupSlow);
    if (ahead.coldTurns >= kColdTurnsToStart) StartLookAhead(fd, size);
  }
  count = ReadUpTo(fd, buffer, count, wanted);
  if (keep && count >= 0) {
    HoldTurnFile(fd, status.st_size);
  } else {
    close(fd);
  }
  return count;
}

}  // namespace

void ExpectNames(int count, char* const* names) {
  CloseTurnFile();
  GiveBack();
  ahead.ring = kRingUntried;
  ahead.unsubmitted = 0;
  ahead.closing = 0;
  ahead.names = count > 0 ? names : nullptr;
  ahead.count = count > 0 ? count : 0;
  ahead.turn = -1;
  ahead.turnFound = false;
  ahead.considered = 0;
  ahead.coldTurns = 0;
  ahead.turnLookupSlow = false;
  ahead.namesCold = false;
  ahead.ringLookups = false;
  ahead.refused = false;
}

NameKind KindOfTurn(int turn) {
  if (ahead.names == nullptr || turn < 0 || turn >= ahead.count) return kNameMissing;
  if (turn > ahead.turn) BeginTurn(turn);
  struct stat status;
  // Until the look-ahead starts, the turns tell whether names are cached.
  const bool timed = ahead.depth == 0 && turn == ahead.turn;
  const long long start = timed ? Now() : 0;
  const bool found = stat(ahead.names[turn], &status) == 0;
  if (timed) ahead.turnLookupSlow = Now() - start > kSlowLookupNanoseconds;
  if (turn == ahead.turn) {
    ahead.turnFound = found;
    if (found) ahead.turnStatus = status;
  }
  return found ? KindOfStatus(status) : kNameMissing;
}

int ReadTurnStart(int turn, unsigned char* buffer, int size) {
  NoteReadFailure(0);
  if (ahead.names == nullptr || turn < 0 || turn >= ahead.count) return -1;
  // Only the turn begun last is read through the look-ahead and keeps its
  // file; an earlier one is read as any name is.
  const bool current = turn == ahead.turn;
  if (current) CloseTurnFile();
  off_t count = -1;
  bool read = false;
  if (current) {
    Prepared& slot = SlotOf(turn);
    if (slot.index == turn) Finish(slot);
    if (slot.held && slot.index == turn && ahead.turnFound && SameFile(slot.status, ahead.turnStatus)) {
      const off_t wanted = slot.status.st_size < size ? slot.status.st_size : size;
      // Read again, from the page cache that the early read filled: the
      // bytes may have changed since without a change to the size or to the
      // change time (a write through a shared mapping already written to, a
      // change time kept to the second or put back).
      count = ReadUpTo(slot.fd, buffer, 0, wanted);
      read = true;
      // The descriptor passes from the slot to the turn.
      if (count >= 0) {
        HoldTurnFile(slot.fd, slot.status.st_size);
        slot.held = false;
      }
    }
    Release(slot);
  }
  if (!read) count = ReadPlain(ahead.names[turn], buffer, size, current, current);
  if (count < 0 && LastReadShortage() != nullptr && Holding()) {
    // What the look-ahead holds must never cost a file its turn.
    GiveBack();
    NoteReadFailure(0);
    count = ReadPlain(ahead.names[turn], buffer, size, false, current);
  }
  return static_cast<int>(count);
}

int ReadTurnAt(int turn, long offset, unsigned char* buffer, int size) {
  if (!ahead.turnOpen || turn != ahead.turn || offset < 0 || size < 0) return -1;
  return ReadAt(ahead.turnFd, ahead.turnSize, offset, buffer, size);
}
