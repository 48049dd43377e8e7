#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The DOS stage of the tests: builds the dos preset (ZARVEN.EXE, JPGINFO.EXE
# and the test runner RUN.EXE) and runs the DOS end-to-end tests under dosbox.
set -euo pipefail
cd "$(dirname "$0")/../.."

missing=()
for tool in clang++ ld.lld llvm-objcopy llvm-objdump dosbox mkfs.fat mcopy mattrib; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -d /usr/include/x86_64-linux-gnu/c++/12/32 ] || missing+=("lib32stdc++-12-dev (32-bit C++ headers)")
[ -f /usr/include/x86_64-linux-gnu/gnu/stubs-32.h ] || [ -f /usr/include/i386-linux-gnu/gnu/stubs-32.h ] ||
  missing+=("libc6-dev-i386 (32-bit C headers)")
if [ ${#missing[@]} -ne 0 ]; then
  echo "DOS tests: missing ${missing[*]}; install: apt-get install clang lld llvm dosbox mtools dosfstools lib32stdc++-12-dev libc6-dev-i386"
  exit 1
fi

cmake --preset dos
cmake --build --preset dos
homepage=$(sed -n 's/^ZARVEN_HOMEPAGE:STRING=//p' build/dos/CMakeCache.txt)
email=$(sed -n 's/^ZARVEN_EMAIL:STRING=//p' build/dos/CMakeCache.txt)
author=$(sed -n 's/^ZARVEN_AUTHOR:STRING=//p' build/dos/CMakeCache.txt)
bash tests/dos/run.sh build/dos samples "$homepage" "$email" "$author"
