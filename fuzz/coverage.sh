#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reports the branch coverage that the saved inputs reach in the tool's code:
# replays fuzz/regressions/ and fuzz/corpus/ (and, if given, the corpora that
# a fuzz run grew, e.g. build/fuzz/fuzz-corpus) in a build with clang
# source-based coverage, then prints llvm-cov's report for src/.
# Usage: fuzz/coverage.sh [grown corpus root]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
grown=${1:+$(realpath "$1")}
build=build/coverage
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null

objects=()
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  cmake --build "$build" --target "fuzz_replay_$target" >/dev/null
  inputs=("$root/fuzz/regressions/$target" "$root/$corpus")
  if [ -n "$grown" ] && [ -d "$grown/$target" ]; then inputs+=("$grown/$target"); fi
  LLVM_PROFILE_FILE="$root/$build/profiles/$target.profraw" \
    "$build/fuzz/fuzz_replay_$target" "${inputs[@]}" >/dev/null 2>&1
  objects+=(-object "$build/fuzz/fuzz_replay_$target")
done
llvm-profdata-14 merge -o "$build/profiles/merged.profdata" "$build"/profiles/*.profraw
llvm-cov-14 report "${objects[@]:1}" -instr-profile "$build/profiles/merged.profdata" src/jpeg.cc src/zarven.cc
llvm-cov-14 report -show-functions "${objects[@]:1}" -instr-profile "$build/profiles/merged.profdata" \
  src/jpeg.cc src/zarven.cc
