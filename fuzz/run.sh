#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target (one per folder in fuzz/corpus/) for a bounded time,
# side by side, and fails on any crash, leak, sanitizer report or timeout. The committed
# corpus is only read: the inputs a run adds go to BUILD/fuzz-corpus/TARGET/.
# What a run finds is kept in BUILD/fuzz-findings/ and shown in hex, to be
# committed under fuzz/regressions/TARGET/.
# Usage: fuzz/run.sh [seconds per target, default 60] [build dir, default build/fuzz]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
seconds=${1:-60}
build=${2:-build/fuzz}
findings="$build/fuzz-findings"
rm -rf "$findings" "$build/fuzz-corpus"
mkdir -p "$findings"

# The targets run side by side, one a core (ZARVEN_FUZZ_JOBS of them at once),
# each for the full time; their reports follow in the order of their names.
jobs=${ZARVEN_FUZZ_JOBS:-$(nproc)}
failed=0
targets=()
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  if [ ! -x "$build/fuzz/fuzz_$target" ]; then
    # Only the thumbnails' target depends on libraries a build may lack.
    echo "fuzz $target: not built here (see the configure step's note on --gallery)"
    [ "$target" = thumbnails ] || failed=1
    continue
  fi
  targets+=("$target")
  work="$build/fuzz-corpus/$target"
  mkdir -p "$work"
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n; done
  # An input is a hang only past a minute: a picture at the gallery's pixel
  # limit, a few hundred bytes of AVIF, takes 13 s to decode and scale under
  # the sanitizers on a quiet machine (0.7 s in a release build), and a loaded
  # one multiplies that.
  (
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -max_len=8192 \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
      "$work" "$PWD/$corpus" >"$findings/$target.log" 2>&1
    echo $? >"$findings/$target.status"
  ) &
done
wait

for target in "${targets[@]}"; do
  log="$findings/$target.log"
  status=$(cat "$findings/$target.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz $target: ${runs:-?} runs in ${seconds}s, ${rate:-?} per second, exit status $status"
  found=$(find "$findings" -name "$target-*" -type f | sort)
  if [ "$status" -ne 0 ] || [ -n "$found" ] ||
    grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|property broken' "$log"; then
    failed=1
    echo "fuzz $target FAILED; the end of its log:"
    tail -n 60 "$log"
    for input in $found; do
      echo "== $input"
      od -An -tx1 -v "$input" | head -n 64
    done
  fi
done
exit "$failed"
