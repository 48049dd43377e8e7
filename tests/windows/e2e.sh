#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end tests of the Windows programs under Wine. Each case runs one raw
# command line through the launcher in a fresh directory and checks the page
# (CR LF line ends: it is written in text mode), both output streams and the
# exit status.
# Usage: e2e.sh WINE LAUNCH.EXE ZARVEN.EXE JPEGINFO.EXE SAMPLES HOMEPAGE EMAIL AUTHOR
set -uo pipefail
if [ $# -ne 8 ]; then
  echo "usage: $0 WINE LAUNCH.EXE ZARVEN.EXE JPEGINFO.EXE SAMPLES HOMEPAGE EMAIL AUTHOR" >&2
  exit 2
fi
wine=$1 launch=$2 samples=$5 homepage=$6 email=$7 author=$8

# Wine shows the root of the Unix file system as drive Z:.
zarven="\"Z:${3//\//\\}\""
jpeginfo="\"Z:${4//\//\\}\""

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
case_name=
dir=

# Starts a case in a fresh directory.
begin() {
  case_name=$1
  dir=$scratch/$2
  mkdir "$dir"
}

fail() {
  echo "FAIL [$case_name]: $1"
  failures=$((failures + 1))
}

# Runs the raw command line $1 in the case's directory.
run() {
  (cd "$dir" && "$wine" "$launch" "$1") </dev/null >"$scratch/out" 2>"$scratch/err"
  status=$?
}

# The page texts and the CR LF comparisons shared with the other such script.
source "$(dirname "${BASH_SOURCE[0]}")/../crlf-page.sh"

expect_run() {
  local want_status=$1 want_out=$2 want_err=$3
  [ "$status" -eq "$want_status" ] || fail "exit status $status, expected $want_status"
  crlf "$want_out"
  expect_file "standard output" "$scratch/out" "$REPLY"
  crlf "$want_err"
  expect_file "standard error" "$scratch/err" "$REPLY"
}


# The page body is built up by these, in the page's own order: sized NAME
# WIDTH HEIGHT [SRC], unsized NAME [SRC], where SRC is the link when it is not
# the name itself.
body=
sized() {
  body+=$'\n<IMG\n SRC    = "'"${4-$1}"$'"\n WIDTH  = '"$2"$'\n HEIGHT = '"$3"$'\n HSPACE = 10\n ALT    = "'"$1"
  body+=$'"\n ALIGN  = MIDDLE\n>\n '"$1 ($2 x $3)"$'\n'
}
unsized() { body+=$'\n<IMG\n SRC    = "'"${2-$1}"$'"\n ALT    = "'"$1"$'"\n ALIGN  = MIDDLE\n>\n '"$1"$'\n'; }
line_break() { body+=$'\n<BR>\n'; }

# The page must be the head, the body built above, then the foot, whose time
# stamp has the fixed 25-character form.
expect_page() {
  expect_page_file "$dir/imgindex.htm"
  body=
}

# A GIF header with the given logical screen size.
gif() {
  local bytes
  bytes=$(printf '\\x%02x' $(($2 & 255)) $(($2 >> 8)) $(($3 & 255)) $(($3 >> 8)))
  printf "GIF89a$bytes\\xf7\\x00\\x00" >"$dir/$1"
}

# Sets a file's DOS attribute the way Windows programs see it (Wine keeps it in
# an extended attribute of the file).
# Wine's attrib now and then fails while the emulator is busy: it is tried
# again before the case fails, with what it said.
attrib() {
  local try
  for try in 1 2 3; do
    (cd "$dir" && "$wine" attrib "$1" "$2") </dev/null >"$scratch/attrib" 2>&1 && return
    sleep 1
  done
  fail "attrib $1 $2 failed: $(tr -d '\r' <"$scratch/attrib" | head -n 3)"
}

begin "patterns give ordinary files in byte order" order
gif B.gif 20 10
gif a.gif 40 30
gif c.gif 30 20
mkdir "$dir/dir.gif"
gif .dot.gif 1 1
gif hidden.gif 2 2
gif system.gif 3 3
attrib +h hidden.gif
attrib +s system.gif
cp "$samples/baseline.jpg" "$dir/photo.jpg"
echo "plain words" >"$dir/notes.txt"
run "$zarven *.gif *.jpg ?otes.txt gone.png"
expect_run 0 "" $'Could not find gone.png!\n\a'
sized B.gif 20 10
sized a.gif 40 30
sized c.gif 30 20
sized photo.jpg 320 240
line_break
unsized notes.txt
expect_page

begin "a quoted pattern is a name" quoted
gif a.gif 20 10
run "$zarven \"*.gif\" \"a\"*.gif"
expect_run 0 "" $'Could not find *.gif!\n\aCould not find a*.gif!\n\a'
expect_page

begin "names keep the pattern's directory part" prefixes
mkdir "$dir/pics" "$dir/pics/sub.gif"
gif pics/b.gif 20 10
gif pics/A.gif 30 20
run "$zarven pics\\*.gif pics/?.gif Z:pics\\b*"
expect_run 0 "" ""
sized 'pics\A.gif' 30 20 pics/A.gif
sized 'pics\b.gif' 20 10 pics/b.gif
sized pics/A.gif 30 20
sized pics/b.gif 20 10
line_break
sized 'Z:pics\b.gif' 20 10 'Z%3Apics/b.gif'
expect_page

begin "what is passed on as typed" as-typed
gif "a b.gif" 10 10
run "$zarven *.xyz \"a b.gif\" ab:*.gif wx\\\\\\\"y c\\d"
expect_run 0 "" $'Could not find *.xyz!\n\aCould not find ab:*.gif!\n\aCould not find wx\\"y!\n\aCould not find c\\d!\n\a'
sized "a b.gif" 10 10 a%20b.gif
expect_page

begin "a drive path becomes a file URL" file-url
gif a.gif 20 10
windows_dir="Z:${dir//\//\\}"
run "$zarven \"$windows_dir\\a.gif\""
expect_run 0 "" ""
sized "$windows_dir\\a.gif" 20 10 "file:///Z:$dir/a.gif"
expect_page

begin "a previous page is replaced whole, with no file left beside it" replaced
gif a.gif 20 10
printf 'an older page' >"$dir/imgindex.htm"
run "$zarven a.gif"
expect_run 0 "" ""
sized a.gif 20 10
expect_page
listing=$(cd "$dir" && ls -A | tr '\n' ' ')
[ "$listing" = "a.gif imgindex.htm " ] || fail "the directory holds: $listing"

# The page exists from the start of the run, so its own name always has an entry.
for previous in no yes; do
  begin "the page's own name has its entry ($previous previous page)" own-name-$previous
  gif a.gif 20 10
  [ $previous = no ] || printf 'an older page' >"$dir/imgindex.htm"
  run "$zarven imgindex.htm a.gif"
  expect_run 0 "" ""
  unsized imgindex.htm
  sized a.gif 20 10
  expect_page
done

begin "a read-only page gives 98 and stays" read-only
gif a.gif 20 10
printf 'kept' >"$dir/imgindex.htm"
attrib +r imgindex.htm
run "$zarven a.gif missing.gif"
expect_run 98 $'Failed to create imgindex.htm!\a\n' ""
[ "$(cat "$dir/imgindex.htm")" = kept ] || fail "the read-only page changed"
attrib -r imgindex.htm

begin "no name prints the usage line" usage
run "$zarven"
expect_run 99 $'Usage: zarven <file(s)>\n' ""
[ ! -e "$dir/imgindex.htm" ] || fail "a page was written"

begin "a page that cannot be created" no-page
mkdir "$dir/imgindex.htm"
gif a.gif 20 10
run "$zarven a.gif"
expect_run 98 $'Failed to create imgindex.htm!\a\n' ""

begin "zarven-jpeginfo gets the expanded list too" jpeginfo
cp "$samples/baseline.jpg" "$dir/photo.jpg"
run "$jpeginfo *.jpg"
expect_run 0 $'BPS:                8\nHeight:             240\nWidth:              320\nColors:             color YCbCr\n' ""
run "$jpeginfo \"*.jpg\""
expect_run 4 "" $'Could not open *.jpg!\n'
# Devices are refused, not read: the console would wait for typing.
run "$jpeginfo CON"
expect_run 4 "" $'Could not open CON!\n'
cp "$samples/grayscale.jpg" "$dir/gray.jpg"
run "$jpeginfo *.jpg"
expect_run 99 $'Usage: zarven-jpeginfo <file>\n' ""

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all Windows end-to-end checks passed"
