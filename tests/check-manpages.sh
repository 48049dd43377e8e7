#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the man pages as a reader meets them: formatted without a single
# warning from groff, man or mandoc's checker (style notes included), with
# a NAME line that the whatis index understands, the usual sections, the
# usage line that the program itself prints, and the version it prints.
# Usage: check-manpages.sh MANDIR ZARVEN ZARVEN_JPEGINFO
set -uo pipefail
mandir=$1
zarven=$(realpath "$2")
jpeginfo=$(realpath "$3")

for tool in groff man lexgrog mandoc; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (Debian packages groff-base, man-db and mandoc)"
    exit 77
  fi
done

export LC_ALL=C.UTF-8 MANWIDTH=80
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

check_page() {
  local page=$1 program=$2
  local name
  name=$(basename "$page" .1)
  echo "== $name(1)"

  groff -ww -z -t -man "$page" 2>"$work/groff.err" || fail "$name: groff exited with $?"
  [ -s "$work/groff.err" ] && fail "$name: groff warns: $(cat "$work/groff.err")"

  # mandoc exits non-zero on any message at or above the level asked for.
  mandoc -T lint -W style "$page" >"$work/mandoc.out" 2>&1 || fail "$name: mandoc -T lint: $(cat "$work/mandoc.out")"

  man --warnings -l "$page" >"$work/text" 2>"$work/man.err" || fail "$name: man exited with $?"
  [ -s "$work/man.err" ] && fail "$name: man warns: $(cat "$work/man.err")"

  # lexgrog prints 'FILE: "NAME - SUMMARY"' when the NAME section can be indexed.
  lexgrog "$page" >"$work/whatis" 2>&1 || fail "$name: lexgrog cannot read the NAME section"
  grep -q ": \"$name - ." "$work/whatis" || fail "$name: whatis entry is $(cat "$work/whatis")"

  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" DIAGNOSTICS EXAMPLES "SEE ALSO"; do
    grep -qx "$section" "$work/text" || fail "$name: no $section section"
  done

  # Run without arguments, the program prints its usage line: the page must show it.
  local usage
  usage=$(cd "$work" && "$program" </dev/null)
  [ -n "$usage" ] || fail "$name: the program printed no usage line"
  grep -qF -- "$usage" "$work/text" || fail "$name: the page does not show the usage line '$usage'"

  # The page tells of --help and --version, and its footer names the version the program prints.
  grep -qF -- "--help" "$work/text" || fail "$name: the page does not mention --help"
  local version
  version=$(cd "$work" && "$program" --version </dev/null)
  [[ $version =~ ^$name\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$name: --version printed '$version'"
  grep -q "^\.TH .* \"zarven ${version##* }\"" "$page" || fail "$name: the .TH line does not give version ${version##* }"
}

check_page "$mandir/zarven.1" "$zarven"
check_page "$mandir/zarven-jpeginfo.1" "$jpeginfo"

[ "$failures" -eq 0 ] || exit 1
echo "man pages clean"
