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
# Wine turns Unix names and arguments into Windows ones by the locale's
# character set: in UTF-8 they are the same characters.
export LC_ALL=C.UTF-8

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

# Runs the raw command line $1 in the case's directory, noting when it began
# and ended.
run() {
  ran_from=$(date +%s)
  (cd "$dir" && "$wine" "$launch" "$1") </dev/null >"$scratch/out" 2>"$scratch/err"
  status=$?
  ran_to=$(date +%s)
}

# The page texts and the CR LF comparisons shared with the other such script.
source "$(dirname "${BASH_SOURCE[0]}")/../crlf-page.sh"
page_credits "$homepage" "$email" "$author"

expect_run() {
  local want_status=$1 want_out=$2 want_err=$3
  [ "$status" -eq "$want_status" ] || fail "exit status $status, expected $want_status"
  crlf "$want_out"
  expect_file "standard output" "$scratch/out" "$REPLY"
  crlf "$want_err"
  expect_file "standard error" "$scratch/err" "$REPLY"
}


# The page must be the head, the body built above, then the foot, whose time
# stamp has the fixed 25-character form.
expect_page() {
  expect_page_file "$dir/imgindex.htm"
  next_page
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
  for _ in 1 2 3; do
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

# The sizes samples/make-samples.sh asked for: a frame header past the first
# 4196 bytes, read through a positioned read; Exif first; a PNG.
begin "--all-sizes sizes every form" allsizes
cp "$samples/long-comment.jpg" "$dir/long.jpg"
cp "$samples/exif-first.jpg" "$dir/exif.jpg"
cp "$samples/picture.png" "$dir/pic.png"
run "$zarven --all-sizes long.jpg exif.jpg pic.png"
expect_run 0 "" ""
sized long.jpg 100 100
sized exif.jpg 160 120
sized pic.png 64 64
line_break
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
# The time the Windows build reads is the host's local time.
expect_stamp_within "$dir/imgindex.htm" "$ran_from" "$ran_to" 1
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

# A directory that cannot take the temporary file for lack of room: the page
# is not written in place, which would empty it first, but refused up front.
begin "no room for the temporary file gives 98 and keeps the page" full
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=64k,nr_inodes=4 zarven-full "$dir" 2>/dev/null; then
  gif a.gif 20 10
  printf 'kept' >"$dir/imgindex.htm"
  head -c 1M /dev/zero >"$dir/filler" 2>/dev/null
  run "$zarven a.gif"
  expect_run 98 $'Failed to create imgindex.htm!\a\n' ""
  [ "$(cat "$dir/imgindex.htm")" = kept ] || fail "the page changed: $(head -c 80 "$dir/imgindex.htm")"
  [ "$(ls -A "$dir" | sort | tr '\n' ' ')" = "a.gif filler imgindex.htm " ] || fail "files left: $(ls -A "$dir")"
  umount "$dir"
else
  echo "SKIPPED [$case_name]: mounting a small tmpfs needs root"
fi

begin "no name prints the usage line" usage
run "$zarven"
expect_run 99 $'Usage: zarven <file(s)>\n' ""
[ ! -e "$dir/imgindex.htm" ] || fail "a page was written"

# The help: the usage line, then a few more lines; nothing on standard error.
expect_help() {
  [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
  [ "$(head -n 1 "$scratch/out")" = "$1"$'\r' ] || fail "the help begins '$(head -n 1 "$scratch/out")'"
  [ "$(grep -c $'\r$' "$scratch/out")" -gt 3 ] || fail "the help is $(wc -l <"$scratch/out") line(s)"
  [ ! -s "$scratch/err" ] || fail "standard error: $(cat "$scratch/err")"
}
# Both programs' help for each of WORDS...
expect_helps() {
  local words
  for words in "$@"; do
    run "$zarven $words"
    expect_help 'Usage: zarven <file(s)>'
    run "$jpeginfo $words"
    expect_help 'Usage: zarven-jpeginfo <file>'
  done
}
# zarven or jpeginfo, given WORDS, prints its name and version number alone,
# with status 0.
expect_version() {
  local program=$zarven name=zarven label=$2
  if [ "$1" = jpeginfo ]; then program=$jpeginfo name=zarven-jpeginfo label="jpeginfo $2"; fi
  run "$program $2"
  [ "$status" -eq 0 ] && [[ $(cat "$scratch/out") =~ ^$name\ [0-9]+\.[0-9]+\.[0-9]+$'\r'$ ]] ||
    fail "$label: status $status, printed '$(cat "$scratch/out")'"
}

begin "help and version keep the page" help
printf 'kept' >"$dir/imgindex.htm"
# -? and /? are patterns that match nothing here (/? looks in the drive's
# root), so they stand as typed.
expect_helps --help -h '-?' '/?' '"/?"'
expect_version zarven --version
expect_version jpeginfo --version
[ "$(cat "$dir/imgindex.htm")" = kept ] || fail "the page changed"
[ "$(cd "$dir" && ls -A)" = imgindex.htm ] || fail "the directory holds: $(cd "$dir" && ls -A | tr '\n' ' ')"

begin "help words that name files, or come with others, are names; -? and /? alone never are" help-names
gif --help 20 10
gif -a 30 20
run "$zarven --help"
expect_run 0 "" ""
sized --help 20 10
expect_page
run "$zarven /? -h"
expect_run 0 "" $'Could not find /?!\n\aCould not find -h!\n\a'
expect_page
# A file -a, which the pattern -? would match, does not stop the help.
printf 'kept' >"$dir/imgindex.htm"
expect_helps '-?'
# Names are blind to case here: --HELP is --help, which names a file.
run "$zarven --HELP"
expect_run 0 "" ""
sized --HELP 20 10
expect_page

begin "the help words in any case" help-case
printf 'kept' >"$dir/imgindex.htm"
expect_helps --HELP -H --Help
expect_version zarven --VERSION
expect_version jpeginfo --Version
[ "$(cat "$dir/imgindex.htm")" = kept ] || fail "the page changed"

# Help and version that could not be written end with 97 and say so.
begin "help and version that are lost give 97" help-lost
for words in --help -? --version; do
  for program in "$zarven" "$jpeginfo"; do
    for out in /dev/full closed; do
      if [ $out = closed ]; then
        (cd "$dir" && "$wine" "$launch" "$program $words") </dev/null >&- 2>"$scratch/err"
      else
        (cd "$dir" && "$wine" "$launch" "$program $words") </dev/null >/dev/full 2>"$scratch/err"
      fi
      status=$?
      [ "$status" -eq 97 ] || fail "$program $words, output $out: status $status"
      crlf $'Failed to write standard output!\a\n'
      expect_file "standard error" "$scratch/err" "$REPLY"
    done
  done
done
[ -z "$(ls -A "$dir")" ] || fail "the directory holds: $(ls -A "$dir" | tr '\n' ' ')"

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

# Names beyond any code page. In UTF-16 order the non-BMP 📷 (D83D DCF7) would
# come before ｆ (FF46); in UTF-8 byte order it comes last.
begin "a pattern over Latin, CJK and non-BMP names: found, linked as UTF-8, in byte order" unicode
gif A.gif 10 1
gif Müll.gif 20 2
gif 日本.gif 30 3
gif 📷.gif 40 4
gif ｆ.gif 50 5
gif éclair.gif 60 6
gif Zebra.gif 70 7
run "$zarven *.gif"
expect_run 0 "" ""
sized A.gif 10 1
sized Müll.gif 20 2 M%C3%BCll.gif
sized Zebra.gif 70 7
sized éclair.gif 60 6 %C3%A9clair.gif
line_break
sized 日本.gif 30 3 %E6%97%A5%E6%9C%AC.gif
sized ｆ.gif 50 5 %EF%BD%86.gif
sized 📷.gif 40 4 %F0%9F%93%B7.gif
expect_page

begin "the same names typed and quoted, and missing ones reported as typed" unicode-typed
gif Müll.gif 20 2
gif 日本.gif 30 3
gif "📷 Foto.gif" 40 4
run "$zarven 日本.gif \"Müll.gif\" \"📷 Foto.gif\" fehlt_ä.gif \"欠落.gif\" 🙈.gif \"Mü*.gif\""
expect_run 0 "" $'Could not find fehlt_ä.gif!\n\aCould not find 欠落.gif!\n\aCould not find 🙈.gif!\n\aCould not find Mü*.gif!\n\a'
sized 日本.gif 30 3 %E6%97%A5%E6%9C%AC.gif
sized Müll.gif 20 2 M%C3%BCll.gif
sized "📷 Foto.gif" 40 4 %F0%9F%93%B7%20Foto.gif
expect_page

begin "names under a folder with such a name" unicode-folder
mkdir "$dir/Fotos_ä"
gif Fotos_ä/Bär.gif 20 2
gif Fotos_ä/猫.gif 30 3
windows_dir="Z:${dir//\//\\}"
run "$zarven Fotos_ä\\*.gif \"$windows_dir\\Fotos_ä\\猫.gif\""
expect_run 0 "" ""
sized 'Fotos_ä\Bär.gif' 20 2 Fotos_%C3%A4/B%C3%A4r.gif
sized 'Fotos_ä\猫.gif' 30 3 Fotos_%C3%A4/%E7%8C%AB.gif
sized "$windows_dir\\Fotos_ä\\猫.gif" 30 3 "file:///Z:$dir/Fotos_%C3%A4/%E7%8C%AB.gif"
expect_page

# The Win32 prefixes past 260 characters: never a pattern, never a host.
begin "names under \\\\?\\ and \\\\.\\ are found, expanded and linked as the files they name" device-paths
mkdir "$dir/sub"
gif sub/a.gif 20 10
gif sub/b.gif 30 20
windows_dir="Z:${dir//\//\\}\\sub"
run "$zarven \\\\?\\$windows_dir\\a.gif \\\\?\\$windows_dir\\*.gif \\\\.\\$windows_dir\\b.gif \\\\.\\$windows_dir\\?.gif \\\\?\\$windows_dir\\gone.gif"
expect_run 0 "" "Could not find \\\\?\\$windows_dir\\gone.gif!"$'\n\a'
sized "\\\\?\\$windows_dir\\a.gif" 20 10 "file:///Z:$dir/sub/a.gif"
sized "\\\\?\\$windows_dir\\a.gif" 20 10 "file:///Z:$dir/sub/a.gif"
sized "\\\\?\\$windows_dir\\b.gif" 30 20 "file:///Z:$dir/sub/b.gif"
sized "\\\\.\\$windows_dir\\b.gif" 30 20 "file:///Z:$dir/sub/b.gif"
line_break
sized "\\\\.\\$windows_dir\\a.gif" 20 10 "file:///Z:$dir/sub/a.gif"
sized "\\\\.\\$windows_dir\\b.gif" 30 20 "file:///Z:$dir/sub/b.gif"
expect_page

# Hidden and system attributes of the page stay, whether it is replaced or,
# hard-linked, written in place.
for how in replaced in-place; do
  begin "a hidden system page stays hidden and system ($how)" hidden-$how
  gif a.gif 20 10
  printf 'old page' >"$dir/imgindex.htm"
  [ $how = replaced ] || ln "$dir/imgindex.htm" "$dir/other.htm"
  attrib +h imgindex.htm
  attrib +s imgindex.htm
  run "$zarven a.gif"
  expect_run 0 "" ""
  sized a.gif 20 10
  expect_page
  (cd "$dir" && "$wine" attrib imgindex.htm) </dev/null >"$scratch/attrib" 2>&1
  flags=$(tr -d '\r' <"$scratch/attrib" | head -n 1)
  [[ ${flags%%Z:*} == *S*H* ]] || fail "the page's attributes are now: $flags"
  [ $how = replaced ] || cmp -s "$dir/imgindex.htm" "$dir/other.htm" || fail "the page was not written in place"
done

# A lone surrogate cannot be UTF-8: the name is reported with the unit written
# out, and neither a name made of a replacement character nor a pattern made
# of a question mark is taken in its place.
begin "a lone surrogate on the command line is reported, never found as another name" lone-surrogate
gif bad�.gif 20 2
gif badX.gif 30 3
gif pat�.gif 40 4
run "$zarven bad\\u{D800}.gif \"quoted\\u{DC00}.gif\" pat\\u{DBFF}*.gif"
expect_run 0 "" $'Could not find bad<U+D800>.gif!\n\aCould not find quoted<U+DC00>.gif!\n\aCould not find pat<U+DBFF>*.gif!\n\a'
expect_page

begin "zarven-jpeginfo reads and reports such names" unicode-jpeginfo
cp "$samples/baseline.jpg" "$dir/写真.jpg"
run "$jpeginfo 写真.jpg"
expect_run 0 $'BPS:                8\nHeight:             240\nWidth:              320\nColors:             color YCbCr\n' ""
run "$jpeginfo Straße.jpg"
expect_run 4 "" $'Could not open Straße.jpg!\n'

# On a terminal Wine gives the program a console, and its console host shows
# what reaches it as UTF-16 in UTF-8: the names must arrive as characters.
# (Wine's console shows a non-BMP character as two replacement characters
# whatever the program does, so only BMP names are checked here.)
begin "messages reach a console as the characters they name" console
if command -v script >/dev/null; then
  (cd "$dir" && export WINE_PROGRAM=$wine LAUNCH_PROGRAM=$launch LAUNCH_LINE="$zarven fehlt_ä.gif 日本_fehlt.gif" &&
    script -qec '"$WINE_PROGRAM" "$LAUNCH_PROGRAM" "$LAUNCH_LINE"' /dev/null) </dev/null >"$scratch/out" 2>&1
  # The console host moves the cursor over blanks and draws with escape sequences.
  shown=$(perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[a-zA-Z]//g' "$scratch/out" | tr -d '\r\a')
  [ "$shown" = $'Could not find fehlt_ä.gif!\nCould not find 日本_fehlt.gif!' ] ||
    fail "the console shows: $(cat -A "$scratch/out")"
else
  echo "SKIPPED [$case_name]: script (util-linux) is missing"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all Windows end-to-end checks passed"
