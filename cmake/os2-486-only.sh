#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Refuses a linked OS/2 program that holds an instruction a 486 lacks: the
# OS/2 half runs in 32-bit protected mode on any OS/2 of today, which needs a
# 486 or later, but nothing newer is assumed.
# Usage: os2-486-only.sh PROGRAM.ELF
set -euo pipefail
if llvm-objdump -d --no-show-raw-insn --triple=i386-pc-linux "$1" |
    grep -Eq $'\t''(cmov|cmpxchg8b|cpuid|rdtsc|rdmsr|wrmsr|sysenter|fcomi|fucomi|emms|movd|movq)'; then
  echo "os2-486-only.sh: $1 holds an instruction that a 486 does not have" >&2
  exit 1
fi
