// SPDX-License-Identifier: MIT
// The cold benchmark's yardsticks: one thread that looks the next names up,
// opens them and asks for their first bytes some turns ahead, then reads and
// closes each at its turn. It writes nothing; what it reaches is about the
// best one thread can get from the disk at hand. With --checked first, it also
// makes the checks that zarven may not leave out: the early open never blocks
// and is checked with fstat to be the regular file looked up, and every turn
// looks its name up again, so that the run sees each name as it is then. With
// --checked --ring (where built with liburing), the early read goes through
// io_uring into a buffer per name, submitted every 16 names and waited for at
// the turn, where the file is read again through the descriptor held (from
// the page cache the early read filled) while the name still names the same,
// unchanged file: the one-thread reference for zarven's ring. Like zarven's
// ring, it keeps 128 names ahead, each looked up through the ring, opened
// through it once the look-up shows a regular file, checked with fstat and
// then read, each step queued as the one before it completes. With --walk
// after --ring, a JPEG whose frame header lies past its first bytes is read
// on where its segment lengths lead (segment_walk.h), each read queued as the
// one before it completes, and read again so at the turn: the reference for
// zarven --all-sizes. --sequential reads the names one after the other, as
// the check of the ring loop's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "segment_walk.h"

#if defined(ZARVEN_HAS_RING)
#include <liburing.h>
#endif

namespace {

constexpr int kWindowSize = 4196;  // as much as zarven's marker walk may look at
constexpr int kAhead = 64;

unsigned char window[kWindowSize];
int fds[kAhead];
bool checked = false;
bool walking = false;

// FNV-1a over every name's place and the first bytes used for it, so that a
// loop can be checked to read what a sequential pass reads.
std::uint64_t digest = 14695981039346656037ull;
// Only a run asked for the digest makes it: it costs a few microseconds a
// file, which would flatter zarven's figures against the loops.
bool digesting = false;

void Mix(unsigned char byte) { digest = (digest ^ byte) * 1099511628211ull; }

void Digest(int index, const unsigned char* bytes, int count) {
  if (!digesting) return;
  for (int shift = 0; shift < 32; shift += 8) Mix(static_cast<unsigned char>(static_cast<unsigned>(index) >> shift));
  for (int shift = 0; shift < 32; shift += 8) Mix(static_cast<unsigned char>(static_cast<unsigned>(count) >> shift));
  for (int k = 0; k < count; ++k) Mix(bytes[k]);
}

void Prepare(const char* name, int* fd) {
  *fd = -1;
  struct stat status;
  if (stat(name, &status) != 0 || !S_ISREG(status.st_mode)) return;
  *fd = open(name, O_RDONLY | O_CLOEXEC | (checked ? O_NONBLOCK | O_NOCTTY : 0));
  if (*fd < 0) return;
  if (checked && (fstat(*fd, &status) != 0 || !S_ISREG(status.st_mode))) {
    close(*fd);
    *fd = -1;
    return;
  }
  posix_fadvise(*fd, 0, kWindowSize, POSIX_FADV_WILLNEED);
}

int HintedLoop(int first, int argc, char** argv) {
  int failed = 0;
  for (int i = first; i < argc && i < first + kAhead; ++i) Prepare(argv[i], &fds[i % kAhead]);
  for (int i = first; i < argc; ++i) {
    struct stat status;
    if (checked && stat(argv[i], &status) != 0) ++failed;
    const int fd = fds[i % kAhead];
    if (fd >= 0) {
      if (read(fd, window, sizeof window) < 0) ++failed;
      close(fd);
    }
    if (i + kAhead < argc) Prepare(argv[i + kAhead], &fds[i % kAhead]);
  }
  return failed == 0 ? 0 : 1;
}

#if defined(ZARVEN_HAS_RING)
constexpr int kSubmitEvery = 16;
// As many names ahead as zarven's look-ahead takes.
constexpr int kRingAhead = 128;

// Where a name ahead stands: its look-up, then its open, then its read, each
// queued when the one before it has completed.
enum Step { kLookingUp, kOpening, kReading, kDone };
enum Operation { kLookup, kOpen, kRead };
constexpr __u64 kAdviceTag = ~__u64{0};
constexpr __u64 kCloseTag = ~__u64{1};

struct Slot {
  int index;
  Step step;
  int fd;
  struct statx found;
  struct stat status;
  long readAt;  // where the read last queued began
  long at;      // where the walk past the first bytes stands
  int reads;    // its reads so far
};

io_uring ring;
Slot slots[kRingAhead];
unsigned char buffers[kRingAhead][kWindowSize];
int unsubmitted = 0;
int closesInFlight = 0;
char** ringNames;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void Submit() {
  if (unsubmitted > 0) io_uring_submit(&ring);
  unsubmitted = 0;
}

void Queued(int entries) {
  unsubmitted += entries;
  if (unsubmitted >= kSubmitEvery) Submit();
}

io_uring_sqe* Entry(int index, Operation operation) {
  io_uring_sqe* entry = io_uring_get_sqe(&ring);
  if (entry == nullptr) {
    Submit();
    entry = io_uring_get_sqe(&ring);
  }
  io_uring_sqe_set_data64(entry, static_cast<__u64>(index) * 4 + operation);
  return entry;
}

void LookUp(int index) {
  Slot& slot = slots[index % kRingAhead];
  slot.index = index;
  slot.step = kLookingUp;
  slot.fd = -1;
  slot.readAt = 0;
  slot.at = 2;
  slot.reads = 0;
  io_uring_prep_statx(Entry(index, kLookup), AT_FDCWD, ringNames[index], 0, STATX_BASIC_STATS, &slot.found);
  Queued(1);
}

// Moves a name on by the step that completed: a regular file looked up is
// opened without blocking; an open is kept only when fstat shows the file
// looked up; a kept file's first bytes are read with the kernel's read-ahead
// off, as zarven reads them.
void Advance(Slot& slot, Operation operation, int result) {
  if (operation == kLookup) {
    if (result < 0 || !S_ISREG(slot.found.stx_mode)) {
      slot.step = kDone;
      return;
    }
    io_uring_prep_openat(Entry(slot.index, kOpen), AT_FDCWD, ringNames[slot.index],
                         O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    slot.step = kOpening;
    Queued(1);
  } else if (operation == kOpen) {
    slot.step = kDone;
    if (result < 0) return;
    if (fstat(result, &slot.status) != 0 || !S_ISREG(slot.status.st_mode) || slot.status.st_ino != slot.found.stx_ino) {
      close(result);
      return;
    }
    slot.fd = result;
    const off_t length = slot.status.st_size < kWindowSize ? slot.status.st_size : kWindowSize;
    if (io_uring_sq_space_left(&ring) < 2) Submit();
    io_uring_sqe* advice = io_uring_get_sqe(&ring);
    io_uring_prep_fadvise(advice, slot.fd, 0, 0, POSIX_FADV_RANDOM);
    io_uring_sqe_set_data64(advice, kAdviceTag);
    io_uring_prep_read(Entry(slot.index, kRead), slot.fd, buffers[slot.index % kRingAhead],
                       static_cast<unsigned>(length), 0);
    slot.step = kReading;
    Queued(2);
  } else {
    const unsigned char* bytes = buffers[slot.index % kRingAhead];
    const bool walks = walking && result > 0 && (slot.reads > 0 || StartsWalk(bytes, result));
    const long next = walks ? NextSegmentRead(bytes, result, slot.readAt, slot.at) : -1;
    if (WalksOn(next, slot.reads, slot.status.st_size)) {
      const long length = slot.status.st_size - next < kWindowSize ? slot.status.st_size - next : kWindowSize;
      io_uring_prep_read(Entry(slot.index, kRead), slot.fd, buffers[slot.index % kRingAhead],
                         static_cast<unsigned>(length), static_cast<__u64>(next));
      slot.readAt = slot.at = next;
      ++slot.reads;
      Queued(1);
      return;
    }
    slot.step = kDone;
  }
}

// Takes one completion; with wait, submits what is queued and waits for one
// when none has completed.
bool TakeOne(bool wait) {
  io_uring_cqe* completion = nullptr;
  if (io_uring_peek_cqe(&ring, &completion) != 0) {
    if (!wait) return false;
    Submit();
    if (io_uring_wait_cqe(&ring, &completion) != 0) return false;
  }
  const __u64 tag = io_uring_cqe_get_data64(completion);
  const int result = completion->res;
  io_uring_cqe_seen(&ring, completion);
  if (tag == kCloseTag) --closesInFlight;
  if (tag != kAdviceTag && tag != kCloseTag) Advance(slots[(tag / 4) % kRingAhead], static_cast<Operation>(tag % 4), result);
  return true;
}

int RingLoop(int first, int argc, char** argv) {
  if (io_uring_queue_init(2 * kRingAhead, &ring, IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG) != 0 &&
      io_uring_queue_init(2 * kRingAhead, &ring, 0) != 0) {
    return 2;
  }
  ringNames = argv;
  int failed = 0;
  for (int i = first; i < argc && i < first + kRingAhead; ++i) LookUp(i);
  Submit();
  for (int i = first; i < argc; ++i) {
    while (TakeOne(false)) {
    }
    Slot& slot = slots[i % kRingAhead];
    struct stat status;
    const bool found = stat(argv[i], &status) == 0;
    if (!found) ++failed;
    while (slot.step != kDone && TakeOne(true)) {
    }
    if (slot.fd >= 0) {
      // Read again at the turn, from the page cache the early read filled,
      // as zarven reads it; a file that changed since is not sized from it.
      int got = -1;
      if (found && SameFile(status, slot.status)) got = static_cast<int>(pread(slot.fd, window, sizeof window, 0));
      if (got < 0) ++failed;
      Digest(i - first, window, got);
      // The walk read again at the turn, where the early reads went.
      if (walking && got > 0 && !WalkWithReads(slot.fd, window, got, slot.status.st_size)) ++failed;
      // Closed with the next batch, as zarven closes a turn's file.
      io_uring_sqe* closing = Entry(i, kRead);
      io_uring_prep_close(closing, slot.fd);
      io_uring_sqe_set_data64(closing, kCloseTag);
      ++closesInFlight;
      Queued(1);
    } else {
      Digest(i - first, nullptr, -1);
    }
    if (i + kRingAhead < argc) LookUp(i + kRingAhead);
  }
  while (closesInFlight > 0 && TakeOne(true)) {
  }
  io_uring_queue_exit(&ring);
  return failed == 0 ? 0 : 1;
}
#else
int RingLoop(int /*first*/, int /*argc*/, char** /*argv*/) { return 2; }
#endif

// What a sequential pass reads: each name looked up, and a regular file
// opened and read, one after the other.
int SequentialLoop(int first, int argc, char** argv) {
  for (int i = first; i < argc; ++i) {
    struct stat status;
    int got = -1;
    if (stat(argv[i], &status) == 0 && S_ISREG(status.st_mode)) {
      const int fd = open(argv[i], O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (fd >= 0) {
        got = static_cast<int>(read(fd, window, sizeof window));
        close(fd);
      }
    }
    Digest(i - first, window, got);
  }
  return 0;
}

}  // namespace

// Status 2 for --ring where this was built without liburing or the ring
// cannot be set up. With --digest FILE first, the digest of what was read is
// written to FILE (--checked --ring and --sequential only).
int main(int argc, char** argv) {
  int first = 1;
  const char* digestFile = nullptr;
  if (argc > first + 1 && std::strcmp(argv[first], "--digest") == 0) {
    digestFile = argv[first + 1];
    digesting = true;
    first += 2;
  }
  int status;
  if (argc > first && std::strcmp(argv[first], "--sequential") == 0) {
    status = SequentialLoop(first + 1, argc, argv);
  } else {
    if (argc > first && std::strcmp(argv[first], "--checked") == 0) {
      checked = true;
      ++first;
    }
    if (checked && argc > first && std::strcmp(argv[first], "--ring") == 0) {
      ++first;
      if (argc > first && std::strcmp(argv[first], "--walk") == 0) {
        walking = true;
        ++first;
      }
      status = RingLoop(first, argc, argv);
    } else {
      status = HintedLoop(first, argc, argv);
    }
  }
  if (digestFile != nullptr) {
    FILE* out = std::fopen(digestFile, "w");
    if (out == nullptr || std::fprintf(out, "%016llx\n", static_cast<unsigned long long>(digest)) < 0 ||
        std::fclose(out) != 0) {
      return 3;
    }
  }
  return status;
}
