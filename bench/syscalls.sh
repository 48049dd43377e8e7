#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Counts system calls per file (strace -c -f) and bytes read per image file for
# zarven and the floor over a directory that zarven-bench generated.
# Usage: bash bench/syscalls.sh [IMAGE_DIR [ZARVEN_OPTION]]   (default build/bench-data/images-20000)
# ZARVEN_OPTION, such as --all-sizes, is given to zarven before the names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
images=${1:-$root/build/bench-data/images-20000}
option=${2:-}
command -v strace >/dev/null || { echo "syscalls.sh: strace is missing" >&2; exit 1; }
cd "$images"
mapfile -t names < .names
count=${#names[@]}
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

for program in "$root/build/bench/zarven" "$root/build/bench/bench/zarven-floor"; do
  args=()
  [ "$(basename "$program")" = zarven ] && [ -n "$option" ] && args=("$option")
  echo "== $(basename "$program") ${args[*]} over $count files: calls per file"
  strace -c -f -o "$trace" "$program" ${args[@]+"${args[@]}"} "${names[@]}" >/dev/null 2>&1 || true
  # Rows are: % time, seconds, usecs/call, calls, [errors,] name.
  awk -v n="$count" '/^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+ / && $NF != "total" && $4 / n >= 0.0005 {
      printf "  %-12s %8.3f\n", $NF, $4 / n; }
    /^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+ / && $NF != "total" { total += $4 }
    END { printf "  %-12s %8.3f  (with start-up and exit)\n", "all", total / n }' "$trace"

  echo "== $(basename "$program"): bytes read per image file"
  strace -f -e trace=openat,read,pread64,close -o "$trace" "$program" ${args[@]+"${args[@]}"} "${names[@]}" \
    >/dev/null 2>&1 || true
  # Sums the read results on each descriptor from the open of an image to its close.
  awk -v n="$count" '
    /openat\(/ && /"img[0-9]+\./ { fd = $NF; if (fd >= 0) { open_[fd] = 1; sum[fd] = 0 } next }
    /read\(/ { split($0, a, "read\\("); split(a[2], b, ","); fd = b[1] + 0;
               if (fd in open_) { r = $NF; if (r > 0) sum[fd] += r } next }
    /close\(/ { split($0, a, "close\\("); fd = a[2] + 0;
                if (fd in open_) { files++; total += sum[fd]; if (sum[fd] > max) max = sum[fd];
                                   delete open_[fd] } }
    END { printf "  opens of image files: %d (%.2f per file)\n", files, files / n;
          printf "  bytes read: %.0f per file on average, at most %d in one open\n", total / n, max }' "$trace"
done
