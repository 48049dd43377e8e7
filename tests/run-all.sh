#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: with g++ (the end-to-end cases once more under
# valgrind), with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

for preset in gcc sanitize; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done

# The Windows console build, cross-compiled with mingw-w64 and run under Wine.
echo "== mingw (Windows build under Wine)"
bash tests/windows/run-under-wine.sh
