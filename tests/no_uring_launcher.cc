// SPDX-License-Identifier: MIT
// Runs a program where io_uring cannot be had, as under a container's seccomp
// profile: a filter makes io_uring_setup fail with the given error and lets
// every other call through.
// Usage: no_uring_launcher ENOSYS|EPERM PROGRAM [ARGUMENT...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned kArchitecture = AUDIT_ARCH_I386;
#elif defined(__arm__)
constexpr unsigned kArchitecture = AUDIT_ARCH_ARM;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr unsigned kArchitecture = AUDIT_ARCH_RISCV64;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned kArchitecture = AUDIT_ARCH_PPC64LE;
#elif defined(__s390x__)
constexpr unsigned kArchitecture = AUDIT_ARCH_S390X;
#else
#error "no seccomp architecture known for this machine"
#endif

bool RefuseRing(unsigned error) {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned error = 0;
  if (argc >= 3 && std::strcmp(argv[1], "ENOSYS") == 0) error = ENOSYS;
  if (argc >= 3 && std::strcmp(argv[1], "EPERM") == 0) error = EPERM;
  if (error == 0) {
    std::fprintf(stderr, "Usage: no_uring_launcher ENOSYS|EPERM PROGRAM [ARGUMENT...]\n");
    return 127;
  }
  if (!RefuseRing(error)) {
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
