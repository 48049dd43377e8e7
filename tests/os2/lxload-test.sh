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
lxload=$(realpath "$1") fixture=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# Runs KIND's file with lxload's OPTIONS; the status, output and the start of
# the error stream must be as given.
expect() {
  local kind=$1 status=$2 out=$3 err=$4
  shift 4
  if ! "$fixture" "$kind" "$scratch/$kind.exe"; then
    echo "FAIL [$kind]: lx_fixture failed"
    failures=$((failures + 1))
    return
  fi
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

# A full disk is error 112, whatever the write.
"$fixture" write "$scratch/write.exe"
qemu-i386 "$lxload" "$scratch/write.exe" >/dev/full 2>"$scratch/err"
status=$?
if [ "$status" -ne 112 ]; then
  echo "FAIL [write to a full disk]: status $status, expected 112"
  failures=$((failures + 1))
fi

# DosDelete (259) and DosMove (271) as OS/2 documents them, in a folder of
# their own: call [open] ORDINAL NAME1 NAME2 STATUS NAMES-AFTER, where open
# holds NAME1 open (deny write) during the call.
mkdir "$scratch/files" "$scratch/files/DIR"
cd "$scratch/files" || exit 1
call() {
  local kind=call
  [ "$1" = open ] && kind=callopen && shift
  local what="DOSCALLS.$1(\"$2\", \"$3\")${kind#call}"
  "$fixture" "$kind" "$1" "$2" "$3" "$scratch/call.exe"
  qemu-i386 "$lxload" "$scratch/call.exe" >"$scratch/out" 2>&1
  local got=$?
  [ "$got" -eq "$4" ] || { echo "FAIL [$what]: $got, expected $4"; cat "$scratch/out"; failures=$((failures + 1)); }
  local names
  names=$(ls | tr '\n' ' ')
  [ "$names" = "$5" ] || { echo "FAIL [$what]: files '$names', expected '$5'"; failures=$((failures + 1)); }
}
echo a >A
echo b >B
echo r >RO
setfattr -n user.DOSATTRIB -v 0x01 RO
call 271 A B 5 "A B DIR RO "        # never over an existing file
call 271 A b 5 "A B DIR RO "        # whatever its case
call 271 a C 0 "B C DIR RO "        # the source found whatever its case
call 271 GONE D 2 "B C DIR RO "
call 271 'NODIR\C' D 3 "B C DIR RO "
call 271 C 'DIR\C' 0 "B DIR RO "   # into a folder
call 259 RO "" 5 "B DIR RO "        # read-only
call 259 DIR "" 5 "B DIR RO "
call 259 GONE "" 2 "B DIR RO "
call 259 'NODIR\B' "" 3 "B DIR RO "
call 259 'DIR\c' "" 0 "B DIR RO "
call 259 '*' "" 123 "B DIR RO "     # no patterns
call 259 Q: "" 15 "B DIR RO "       # another drive
call open 259 B "" 32 "B DIR RO "  # an open file stays
call open 271 B Z 32 "B DIR RO "
call open 271 Z B 110 "B DIR RO "   # the open fails first: no such file
[ ! -e DIR/C ] || { echo "FAIL: DIR\\C is still there"; failures=$((failures + 1)); }
cd / || exit 1

if [ "$failures" -ne 0 ]; then
  echo "$failures loader check(s) failed"
  exit 1
fi
echo "all loader checks passed"
