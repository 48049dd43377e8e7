#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark preset, makes the seed images and the image directory
# if they are not there yet, and times zarven against the floor and the peers.
# Usage: bash bench/run.sh [DATA_DIR] [--files N] [--reps R] [--no-peers]
#        bash bench/run.sh [DATA_DIR] --cold [--previous-rev REV] [--files N] [--reps R] [--fresh-mount]
# --cold times zarven, the floor and the read-ahead loops (the checked ring loop
# where liburing is found) with the files evicted from the page cache and
# cached, at 2,000 files and at N, and says how many threads zarven ran with;
# --fresh-mount (as root) times them too on a copy of the files in an ext4
# image, mounted afresh through a loop device with direct I/O before each run;
# --previous-rev also builds the zarven of git revision REV (in
# build/previous-REV) and times it beside this one.
#        bash bench/run.sh [DATA_DIR] --all-sizes [--previous-rev REV] [--files N] [--reps R] [--fresh-mount]
# --all-sizes times zarven with and without that option, the floor, the floor
# with a second read, the walking floor (each read where the segment lengths
# lead, to the frame header) and the checked ring loop that walks alike, over
# camera-style JPEG files at 2,000 files and at N, cold, warm and (with
# --fresh-mount) on a fresh mount.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/build/bench-data
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  data=$1
  shift
fi
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --previous-rev ]; then
    rev=${2:?--previous-rev needs a revision}
    shift 2
    previous=$root/build/previous-$rev
    if [ ! -x "$previous/build/zarven" ]; then
      rm -rf "$previous"
      mkdir -p "$previous/src"
      git -C "$root" archive "$rev" | tar -x -C "$previous/src"
      cmake -S "$previous/src" -B "$previous/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
        -DZARVEN_BUILD_TESTS=OFF >/dev/null
      cmake --build "$previous/build" --target zarven >/dev/null
    fi
    args+=(--previous "$previous/build/zarven")
  else
    args+=("$1")
    shift
  fi
done

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
[ -e "$data/seeds/.complete" ] && [ -e "$data/seeds/camera-large.jpg" ] || bash "$root/bench/make-seeds.sh" "$data/seeds"
"$root/build/bench/bench/zarven-bench" --dir "$data" --seeds "$data/seeds" \
  --zarven "$root/build/bench/zarven" --floor "$root/build/bench/bench/zarven-floor" \
  --readahead "$root/build/bench/bench/zarven-readahead" \
  --peak-rss "$root/build/bench/bench/zarven-peak-rss" \
  --peers "$root/bench/peers" ${args[@]+"${args[@]}"}
