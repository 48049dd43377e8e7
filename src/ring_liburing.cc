// SPDX-License-Identifier: MIT
// The look-ahead's ring through liburing. No flag hands the reads to kernel
// workers: a read that is not cached is completed by the device's interrupt,
// and the one thread only submits and reaps. Each read is preceded, in a link,
// by advice that turns the kernel's read-ahead off for the file: a read of a
// few KiB would otherwise bring in the file's next tens of KiB too, which no
// one reads. That advice only sets a flag of the open file and completes at
// once.
#include <fcntl.h>
#include <liburing.h>

#include <cerrno>

#include "ring_posix.h"

namespace {

io_uring ring;

// The tag of the advice, whose completions are not reported.
constexpr __u64 kAdviceTag = ~__u64{0};

io_uring_sqe* Entry() {
  io_uring_sqe* entry = io_uring_get_sqe(&ring);
  if (entry == nullptr && RingSubmit()) entry = io_uring_get_sqe(&ring);
  return entry;
}

}  // namespace

bool RingStart(unsigned entries) { return io_uring_queue_init(entries, &ring, 0) == 0; }

void RingStop() { io_uring_queue_exit(&ring); }

bool RingQueueRead(int fd, unsigned char* buffer, unsigned length, int tag) {
  // Both entries in the same submission, so that the link holds.
  if (io_uring_sq_space_left(&ring) < 2 && !RingSubmit()) return false;
  io_uring_sqe* advice = Entry();
  if (advice == nullptr) return false;
  io_uring_prep_fadvise(advice, fd, 0, 0, POSIX_FADV_RANDOM);
  io_uring_sqe_set_data64(advice, kAdviceTag);
  advice->flags |= IOSQE_IO_LINK;
  io_uring_sqe* entry = Entry();
  if (entry == nullptr) return false;
  io_uring_prep_read(entry, fd, buffer, length, 0);
  io_uring_sqe_set_data64(entry, static_cast<__u64>(tag));
  return true;
}

bool RingSubmit() {
  int submitted;
  do {
    submitted = io_uring_submit(&ring);
  } while (submitted == -EINTR);
  return submitted >= 0;
}

bool RingCompletion(bool wait, int* tag, int* result) {
  io_uring_cqe* completion = nullptr;
  int status;
  do {
    status = wait ? io_uring_wait_cqe(&ring, &completion) : io_uring_peek_cqe(&ring, &completion);
  } while (status == -EINTR);
  if (status != 0) return false;
  if (io_uring_cqe_get_data64(completion) == kAdviceTag) {
    io_uring_cqe_seen(&ring, completion);
    return RingCompletion(wait, tag, result);
  }
  *tag = static_cast<int>(io_uring_cqe_get_data64(completion));
  *result = completion->res;
  io_uring_cqe_seen(&ring, completion);
  return true;
}
