#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test loader's own tests, over small LX files written byte by byte by
# lx_fixture: the forms of fixup the converter may never write, loaded both
# elsewhere and at the file's base, and the files lxload must refuse before the
# program runs, naming what it refuses.
# Usage: lxload-test.sh LXLOAD LX_FIXTURE
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 LXLOAD LX_FIXTURE" >&2
  exit 2
fi
lxload=$1 fixture=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# Runs KIND's file with lxload's OPTIONS; the status, output and the start of
# the error stream must be as given.
expect() {
  local kind=$1 status=$2 out=$3 err=$4
  shift 4
  "$fixture" "$kind" "$scratch/$kind.exe" || { echo "FAIL [$kind]: lx_fixture failed"; failures=$((failures + 1)); return; }
  qemu-i386 "$lxload" "$@" "$scratch/$kind.exe" >"$scratch/out" 2>"$scratch/err"
  local got=$?
  if [ "$got" -ne "$status" ] || ! printf '%s' "$out" | cmp -s - "$scratch/out" ||
    [[ $(cat "$scratch/err") != "$err"* ]]; then
    echo "FAIL [$kind $*]: status $got (expected $status); output, then error stream:"
    cat -A "$scratch/out" "$scratch/err"
    failures=$((failures + 1))
  fi
}

expect good 42 $'hello from a hand-made LX file\r\n' ""
expect good 42 $'hello from a hand-made LX file\r\n' "" --at-base
expect missing 127 "" "lxload: $scratch/missing.exe: imports DOSCALLS.999, which lxload does not provide"
expect module 127 "" "lxload: $scratch/module.exe: imports DOSCALLX.282, DOSCALLX.234, which lxload does not provide"
expect truncated 127 "" "lxload: $scratch/truncated.exe: "

if [ "$failures" -ne 0 ]; then
  echo "$failures loader check(s) failed"
  exit 1
fi
echo "all loader checks passed"
