// SPDX-License-Identifier: MIT
// Runs a program as a container's seccomp profile would: unshare, setns and
// mount fail with EPERM, so no namespace and no mount can be had; every other
// call goes through.
// Usage: no_namespace_launcher PROGRAM [ARGUMENT...]
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "seccomp_refusal.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: no_namespace_launcher PROGRAM [ARGUMENT...]\n");
    return 127;
  }
  if (!RefuseCalls({__NR_unshare, __NR_setns, __NR_mount}, EPERM)) {
    std::perror("no_namespace_launcher: seccomp");
    return 127;
  }
  // The filter must be seen to work, or the program would run with namespaces.
  errno = 0;
  if (unshare(CLONE_NEWNS) != -1 || errno != EPERM) {
    std::fprintf(stderr, "no_namespace_launcher: unshare was not refused\n");
    return 127;
  }
  execvp(argv[1], argv + 1);
  std::perror("no_namespace_launcher: exec");
  return 127;
}
