// SPDX-License-Identifier: MIT
// The look-ahead's ring through liburing. No flag hands the entries to kernel
// workers: a read that is not cached is completed by the device's interrupt,
// an open whose name is cached completes in the submitting call, and the one
// thread only submits and reaps (the kernel itself passes a look-up to one of
// its workers). Each read is preceded by advice that turns the kernel's
// read-ahead off for the file: a read of a few KiB would otherwise bring in
// the file's next tens of KiB too, which no one reads. That advice only sets a
// flag of the open file and completes at once, in the submitting call, before
// the entry after it is issued. It is no link: the read after a link would be
// issued on its own, later, and every file's read would reach the device
// alone instead of with the batch it was submitted in.
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>

#include <cerrno>

#include "posix/ring_posix.h"

namespace {

io_uring ring;
bool looksUp = false;

// The tag of the advice, whose completions are not reported.
constexpr __u64 kAdviceTag = ~__u64{0};

// A free entry, tagged (no preparation touches the tag), or nullptr.
io_uring_sqe* Entry(__u64 tag) {
  io_uring_sqe* entry = io_uring_get_sqe(&ring);
  if (entry == nullptr && RingSubmit()) entry = io_uring_get_sqe(&ring);
  if (entry != nullptr) io_uring_sqe_set_data64(entry, tag);
  return entry;
}

bool Supports(const io_uring_probe* probe, int operation) {
  return probe != nullptr && io_uring_opcode_supported(probe, operation) != 0;
}

}  // namespace

bool RingStart(unsigned entries) {
  // Completions of look-ups, which a kernel worker makes, are then taken at
  // the thread's next call into the kernel rather than by interrupting it.
  if (io_uring_queue_init(entries, &ring, IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG) != 0 &&
      io_uring_queue_init(entries, &ring, 0) != 0) {
    return false;
  }
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  looksUp = Supports(probe, IORING_OP_STATX) && Supports(probe, IORING_OP_OPENAT);
  if (probe != nullptr) io_uring_free_probe(probe);
  return true;
}

void RingStop() { io_uring_queue_exit(&ring); }

bool RingLooksUp() { return looksUp; }

bool RingQueueLookup(const char* name, struct statx* status, int tag) {
  io_uring_sqe* entry = Entry(static_cast<__u64>(tag));
  if (entry != nullptr) io_uring_prep_statx(entry, AT_FDCWD, name, 0, STATX_BASIC_STATS, status);
  return entry != nullptr;
}

bool RingQueueOpen(const char* name, int flags, int tag) {
  io_uring_sqe* entry = Entry(static_cast<__u64>(tag));
  if (entry != nullptr) io_uring_prep_openat(entry, AT_FDCWD, name, flags, 0);
  return entry != nullptr;
}

bool RingQueueRead(int fd, unsigned char* buffer, unsigned length, int tag) {
  // Both entries in the same submission, the advice first.
  if (io_uring_sq_space_left(&ring) < 2 && !RingSubmit()) return false;
  io_uring_sqe* advice = Entry(kAdviceTag);
  if (advice == nullptr) return false;
  io_uring_prep_fadvise(advice, fd, 0, 0, POSIX_FADV_RANDOM);
  io_uring_sqe* entry = Entry(static_cast<__u64>(tag));
  if (entry != nullptr) io_uring_prep_read(entry, fd, buffer, length, 0);
  return entry != nullptr;
}

bool RingQueueReadAt(int fd, unsigned char* buffer, unsigned length, long offset, int tag) {
  io_uring_sqe* entry = Entry(static_cast<__u64>(tag));
  if (entry != nullptr) io_uring_prep_read(entry, fd, buffer, length, static_cast<__u64>(offset));
  return entry != nullptr;
}

bool RingQueueClose(int fd, int tag) {
  io_uring_sqe* entry = Entry(static_cast<__u64>(tag));
  if (entry != nullptr) io_uring_prep_close(entry, fd);
  return entry != nullptr;
}

bool RingSubmit() {
  int submitted;
  do {
    submitted = io_uring_submit(&ring);
  } while (submitted == -EINTR);
  return submitted >= 0;
}

void RingTakeBack(void (*each)(int tag)) {
  // The kernel's head counts the entries it took; those up to the tail
  // written here, handed over or not, were never looked at.
  const unsigned taken = io_uring_smp_load_acquire(ring.sq.khead);
  for (unsigned entry = taken; entry != ring.sq.sqe_tail; ++entry) {
    const __u64 tag = ring.sq.sqes[entry & ring.sq.ring_mask].user_data;
    if (tag != kAdviceTag) each(static_cast<int>(tag));
  }
  *ring.sq.ktail = taken;
  ring.sq.sqe_head = taken;
  ring.sq.sqe_tail = taken;
}

bool RingCompletion(bool wait, int* tag, int* result) {
  for (;;) {
    // The batch call rather than the inline peek, so that a tracer loaded
    // before liburing sees every completion.
    io_uring_cqe* completion = nullptr;
    if (io_uring_peek_batch_cqe(&ring, &completion, 1) == 1) {
      const __u64 data = io_uring_cqe_get_data64(completion);
      const int res = completion->res;
      io_uring_cqe_seen(&ring, completion);
      if (data == kAdviceTag) continue;
      *tag = static_cast<int>(data);
      *result = res;
      return true;
    }
    if (!wait) return false;
    int status;
    do {
      status = io_uring_submit_and_wait(&ring, 1);
    } while (status == -EINTR);
    if (status < 0) return false;
  }
}
