#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the DOS .EXE from a linked program: the loadable bytes, header first,
# in file order. Refuses a program with an instruction that a 386 lacks.
# Usage: dos-exe.sh PROGRAM.ELF OUT.EXE
set -euo pipefail
elf=$1 exe=$2
if llvm-objdump -d --no-show-raw-insn --triple=i386-pc-linux-code16 "$elf" |
    grep -Eq $'\t''(bswap|cmov|cmpxchg|xadd|cpuid|rdtsc|invlpg|wbinvd)'; then
  echo "dos-exe.sh: $elf holds an instruction that a 386 does not have" >&2
  exit 1
fi
llvm-objcopy -O binary "$elf" "$exe"
