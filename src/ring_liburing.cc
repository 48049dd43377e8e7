// SPDX-License-Identifier: MIT
// The look-ahead's ring through liburing. No flag hands the reads to kernel
// workers: a read that is not cached is completed by the device's interrupt,
// and the one thread only submits and reaps.
#include <liburing.h>

#include <cerrno>

#include "ring_posix.h"

namespace {

io_uring ring;

}  // namespace

bool RingStart(unsigned entries) { return io_uring_queue_init(entries, &ring, 0) == 0; }

void RingStop() { io_uring_queue_exit(&ring); }

bool RingQueueRead(int fd, unsigned char* buffer, unsigned length, int tag) {
  io_uring_sqe* entry = io_uring_get_sqe(&ring);
  if (entry == nullptr) {
    if (!RingSubmit()) return false;
    entry = io_uring_get_sqe(&ring);
    if (entry == nullptr) return false;
  }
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
  *tag = static_cast<int>(io_uring_cqe_get_data64(completion));
  *result = completion->res;
  io_uring_cqe_seen(&ring, completion);
  return true;
}
