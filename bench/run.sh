#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark preset, makes the seed images and the image directory
# if they are not there yet, and times zarven against the floor and the peers.
# Usage: bash bench/run.sh [DATA_DIR] [--files N] [--reps R] [--no-peers]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/build/bench-data
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  data=$1
  shift
fi

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
[ -e "$data/seeds/.complete" ] || bash "$root/bench/make-seeds.sh" "$data/seeds"
"$root/build/bench/bench/zarven-bench" --dir "$data" --seeds "$data/seeds" \
  --zarven "$root/build/bench/zarven" --floor "$root/build/bench/bench/zarven-floor" \
  --peak-rss "$root/build/bench/bench/zarven-peak-rss" \
  --peers "$root/bench/peers" "$@"
