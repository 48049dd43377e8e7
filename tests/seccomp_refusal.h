// SPDX-License-Identifier: MIT
// A seccomp filter for the test launchers: the given system calls fail with
// one error, as a container's profile makes them, and every other call goes
// through.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

#if defined(__x86_64__)
inline constexpr unsigned kSeccompArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kSeccompArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
inline constexpr unsigned kSeccompArchitecture = AUDIT_ARCH_I386;
#elif defined(__arm__)
inline constexpr unsigned kSeccompArchitecture = AUDIT_ARCH_ARM;
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr unsigned kSeccompArchitecture = AUDIT_ARCH_RISCV64;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr unsigned kSeccompArchitecture = AUDIT_ARCH_PPC64LE;
#elif defined(__s390x__)
inline constexpr unsigned kSeccompArchitecture = AUDIT_ARCH_S390X;
#else
#error "no seccomp architecture known for this machine"
#endif

// Installs the filter for this process and what it starts; false when the
// kernel refused it.
inline bool RefuseCalls(std::initializer_list<unsigned> calls, unsigned error) {
  // A call of another architecture's numbering is let through; each listed
  // call jumps to the last statement, the refusal.
  std::vector<sock_filter> program{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  unsigned char toRefusal = static_cast<unsigned char>(calls.size());
  for (const unsigned call : calls) program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, toRefusal--, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
