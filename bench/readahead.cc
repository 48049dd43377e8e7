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
// the turn, and its bytes are used only if the name still names the same,
// unchanged file: the one-thread reference for zarven's ring.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#if defined(ZARVEN_HAS_RING)
#include <liburing.h>
#endif

namespace {

constexpr int kWindowSize = 4196;  // as much as zarven's marker walk may look at
constexpr int kAhead = 64;

unsigned char window[kWindowSize];
int fds[kAhead];
bool checked = false;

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

struct Slot {
  int fd;
  struct stat status;
  bool reading;
  int got;
};

io_uring ring;
Slot slots[kAhead];
unsigned char buffers[kAhead][kWindowSize];
int unsubmitted = 0;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void Submit() {
  if (unsubmitted > 0) io_uring_submit(&ring);
  unsubmitted = 0;
}

void PrepareRing(const char* name, int place) {
  Slot& slot = slots[place];
  slot.fd = -1;
  if (stat(name, &slot.status) != 0 || !S_ISREG(slot.status.st_mode)) return;
  slot.fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (slot.fd < 0) return;
  if (fstat(slot.fd, &slot.status) != 0 || !S_ISREG(slot.status.st_mode)) {
    close(slot.fd);
    slot.fd = -1;
    return;
  }
  io_uring_sqe* entry = io_uring_get_sqe(&ring);
  if (entry == nullptr) {
    Submit();
    entry = io_uring_get_sqe(&ring);
  }
  const off_t length = slot.status.st_size < kWindowSize ? slot.status.st_size : kWindowSize;
  io_uring_prep_read(entry, slot.fd, buffers[place], static_cast<unsigned>(length), 0);
  io_uring_sqe_set_data64(entry, static_cast<__u64>(place));
  slot.reading = true;
  if (++unsubmitted >= kSubmitEvery) Submit();
}

// Reads completed so far are taken first; a call to the kernel only when this
// one is still under way.
void FinishRead(Slot& slot) {
  while (slot.reading) {
    io_uring_cqe* completion = nullptr;
    if (io_uring_peek_cqe(&ring, &completion) != 0) {
      Submit();
      if (io_uring_wait_cqe(&ring, &completion) != 0) continue;
    }
    Slot& done = slots[io_uring_cqe_get_data64(completion)];
    done.reading = false;
    done.got = completion->res;
    io_uring_cqe_seen(&ring, completion);
  }
}

int RingLoop(int first, int argc, char** argv) {
  if (io_uring_queue_init(2 * kAhead, &ring, 0) != 0) return 2;
  int failed = 0;
  for (int i = first; i < argc && i < first + kAhead; ++i) PrepareRing(argv[i], i % kAhead);
  Submit();
  for (int i = first; i < argc; ++i) {
    Slot& slot = slots[i % kAhead];
    struct stat status;
    const bool found = stat(argv[i], &status) == 0;
    if (!found) ++failed;
    if (slot.fd >= 0) {
      FinishRead(slot);
      // Bytes of a file that changed since are not used: read it again.
      if (slot.got < 0 || !found || !SameFile(status, slot.status)) {
        if (pread(slot.fd, window, sizeof window, 0) < 0) ++failed;
      }
      close(slot.fd);
    }
    if (i + kAhead < argc) PrepareRing(argv[i + kAhead], i % kAhead);
  }
  io_uring_queue_exit(&ring);
  return failed == 0 ? 0 : 1;
}
#else
int RingLoop(int /*first*/, int /*argc*/, char** /*argv*/) { return 2; }
#endif

}  // namespace

// Status 2 for --ring where this was built without liburing or the ring
// cannot be set up.
int main(int argc, char** argv) {
  int first = 1;
  if (argc > first && std::strcmp(argv[first], "--checked") == 0) {
    checked = true;
    ++first;
  }
  if (checked && argc > first && std::strcmp(argv[first], "--ring") == 0) return RingLoop(first + 1, argc, argv);
  return HintedLoop(first, argc, argv);
}
