// SPDX-License-Identifier: MIT
// Runs a program where io_uring cannot be had, as under a container's seccomp
// profile: a filter makes io_uring_setup fail with the given error and lets
// every other call through.
// Usage: no_uring_launcher ENOSYS|EPERM PROGRAM [ARGUMENT...]
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "seccomp_refusal.h"

int main(int argc, char** argv) {
  unsigned error = 0;
  if (argc >= 3 && std::strcmp(argv[1], "ENOSYS") == 0) error = ENOSYS;
  if (argc >= 3 && std::strcmp(argv[1], "EPERM") == 0) error = EPERM;
  if (error == 0) {
    std::fprintf(stderr, "Usage: no_uring_launcher ENOSYS|EPERM PROGRAM [ARGUMENT...]\n");
    return 127;
  }
  if (!RefuseCalls({__NR_io_uring_setup}, error)) {
    std::perror("no_uring_launcher: seccomp");
    return 127;
  }
  // The filter must be seen to work, or the program would run with the ring.
  errno = 0;
  if (syscall(__NR_io_uring_setup, 1, nullptr) != -1 || errno != static_cast<int>(error)) {
    std::fprintf(stderr, "no_uring_launcher: io_uring_setup was not refused\n");
    return 127;
  }
  execv(argv[2], argv + 2);
  std::perror("no_uring_launcher: exec");
  return 127;
}
