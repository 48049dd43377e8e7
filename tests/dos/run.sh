#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end tests of the DOS programs under dosbox. The test files lie on a
# FAT floppy image (hidden and system attributes, directories and the volume
# label exist only there), every run goes through RUN.EXE, which catches both
# output streams and the exit status in files, and one dosbox start runs all
# cases from one batch file. The pages (CR LF line ends), both streams and the
# statuses are then compared byte for byte with what the rules give.
#
# Usage: run.sh [--os2 LXLOAD] [--results DIR] [--keep] [--timeout SECONDS]
#               [--run-timeout SECONDS] BUILD_DIR SAMPLES HOMEPAGE EMAIL AUTHOR
#   BUILD_DIR holds ZARVEN.EXE, JPGINFO.EXE and RUN.EXE.
#   --os2 LXLOAD runs the same batch file against the OS/2 half of the programs
#     instead: tests/os2/run-batch.sh stands in for dosbox and runs each program
#     through the test loader LXLOAD under qemu-i386, stopping it after
#     --run-timeout SECONDS (60).
#   --results DIR keeps the statuses, streams and pages there.
#   --keep keeps the scratch folder (the image, the batch file and the results).
#   --timeout SECONDS stops dosbox, or the OS/2 runner, after that long (300).
# Nothing is read from the environment.
set -uo pipefail
usage() {
  echo "usage: $0 [--os2 LXLOAD] [--results DIR] [--keep] [--timeout SECONDS] [--run-timeout SECONDS]" \
    "BUILD_DIR SAMPLES HOMEPAGE EMAIL AUTHOR" >&2
  exit 2
}
runner=dosbox loader="" results="" keep=0 timeout=300 run_timeout=60
while [ $# -gt 0 ]; do
  case $1 in
    --os2) [ $# -ge 2 ] || usage; runner=os2 loader=$2; shift 2 ;;
    --results) [ $# -ge 2 ] || usage; results=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --timeout) [[ ${2:-} =~ ^[0-9]+$ ]] || usage; timeout=$2; shift 2 ;;
    --run-timeout) [[ ${2:-} =~ ^[0-9]+$ ]] || usage; run_timeout=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 5 ] || usage
bin=$1 samples=$2 homepage=$3 email=$4 author=$5
dosbox=(dosbox)
if [ "$runner" = os2 ]; then
  dosbox=(bash "$(cd "$(dirname "$0")/../os2" && pwd)/run-batch.sh" --loader "$loader" --run-timeout "$run_timeout")
fi
for tool in dosbox mkfs.fat mcopy mmd mattrib mdir; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (packages dosbox, mtools, dosfstools)"; exit 1; }
done

scratch=$(mktemp -d)
if [ "$keep" -eq 1 ]; then
  echo "run.sh: files kept in $scratch"
else
  trap 'rm -rf "$scratch"' EXIT
fi
mkdir "$scratch/bin" "$scratch/res" "$scratch/home" "$scratch/files"
cp "$bin/ZARVEN.EXE" "$bin/JPGINFO.EXE" "$bin/RUN.EXE" "$scratch/bin/"
# BREAK.EXE, the dos build's test program of the Ctrl-C handler, runs under dosbox only.
breaks=
[ "$runner" = dosbox ] && [ -f "$bin/BREAK.EXE" ] && cp "$bin/BREAK.EXE" "$scratch/bin/" && breaks=1
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
disk=$scratch/disk.img
full=$scratch/full.img
failures=0
first_failure=

# ---- The disk -------------------------------------------------------------

# The volume label reads LABEL.GIF as an 8.3 name: *.GIF in the root must not
# take it for a file.
mkfs.fat -C -n 'LABEL   GIF' "$disk" 1440 >/dev/null || { echo "run.sh: mkfs.fat failed"; exit 1; }

# A GIF header with the given logical screen size, made on the host and
# copied to PATH on the disk (directories in the order they are copied to).
put_gif() {
  local bytes
  bytes=$(printf '\\x%02x' $(($2 & 255)) $(($2 >> 8)) $(($3 & 255)) $(($3 >> 8)))
  printf "GIF89a$bytes\\xf7\\x00\\x00" >"$scratch/files/x"
  mcopy -i "$disk" "$scratch/files/x" "::$1"
}
put_text() {
  printf '%s\r\n' "$2" >"$scratch/files/x"
  mcopy -i "$disk" "$scratch/files/x" "::$1"
}
put_file() { mcopy -i "$disk" "$2" "::$1"; }

mmd -i "$disk" ::MIX ::ORDER ::ORDER/PICS ::ORDER/DIR.GIF ::NOPAGE ::NOPAGE/IMGINDEX.HTM ::ROPAGE ::OLD ::BIG ::HUGE ::SHORT \
  ::HELP ::HELPNAME ::OWNTMP ::HIDPAGE ::OWNNEW ::OWNOLD ::ALL
put_gif R1.GIF 44 33
# A one-letter name in the root, which the pattern /? would match.
put_gif Q 1 1

put_gif MIX/A.GIF 120 80
put_file MIX/PHOTO.JPG "$samples/baseline.jpg"
put_file MIX/PROG.JPG "$samples/progressive.jpg"
put_text MIX/NOTES.TXT "plain words"
printf '\xff\xd8\xff\xd9' >"$scratch/files/x" && put_file MIX/EOI.JPG "$scratch/files/x"
printf '\xff\xd8\x00\x00' >"$scratch/files/x" && put_file MIX/BAD.JPG "$scratch/files/x"

# --all-sizes: a frame header past the first 4196 bytes, a file with Exif
# first, a PNG.
put_gif ALL/A.GIF 120 80
put_file ALL/LONG.JPG "$samples/long-comment.jpg"
put_file ALL/EXIF.JPG "$samples/exif-first.jpg"
put_file ALL/PIC.PNG "$samples/picture.png"

# Copied in an order unlike the byte order, so that the directory's own order
# gives no sorted list by chance.
order_files=(B.GIF _.GIF A.GIF 0.GIF ~X.GIF '!.GIF' AB.GIF A1.GIF)
width=11
for name in "${order_files[@]}"; do
  put_gif "ORDER/$name" "$width" 7
  width=$((width + 1))
done
put_gif ORDER/HID.GIF 1 1
put_gif ORDER/SYS.GIF 2 2
put_gif ORDER/HS.GIF 3 3
mattrib -i "$disk" +h ::ORDER/HID.GIF
mattrib -i "$disk" +s ::ORDER/SYS.GIF
mattrib -i "$disk" +h +s ::ORDER/HS.GIF
put_text ORDER/QOTES.TXT q
put_text ORDER/NOTES.TXT n
put_text ORDER/HOTES.TXT h
put_text ORDER/SOTES.TXT s
mattrib -i "$disk" +h ::ORDER/HOTES.TXT
mattrib -i "$disk" +s ::ORDER/SOTES.TXT
put_gif ORDER/PICS/C.GIF 30 3
put_gif ORDER/PICS/A.GIF 10 1
put_gif ORDER/PICS/H.GIF 5 5
put_gif ORDER/PICS/B.GIF 20 2
mattrib -i "$disk" +h ::ORDER/PICS/H.GIF

put_gif ROPAGE/A.GIF 9 9
put_text ROPAGE/IMGINDEX.HTM "read-only page"
mattrib -i "$disk" +r ::ROPAGE/IMGINDEX.HTM
put_gif NOPAGE/A.GIF 9 9
put_gif OLD/A.GIF 9 9
put_text OLD/IMGINDEX.HTM "old page"
put_gif SHORT/A.GIF 9 9
put_text HELP/IMGINDEX.HTM "kept page"
put_gif HELPNAME/-H 20 10
# A user's own file with the temporary file's name, which must survive.
put_gif OWNTMP/A.GIF 9 9
put_text 'OWNTMP/ZARVEN$$.TMP' "the user's own file"
# A hidden system page keeps both attributes.
put_gif HIDPAGE/A.GIF 9 9
put_text HIDPAGE/IMGINDEX.HTM "hidden page"
mattrib -i "$disk" +h +s ::HIDPAGE/IMGINDEX.HTM
# The page's own name, with no page before the run and with one.
put_gif OWNNEW/A.GIF 9 9
put_gif OWNOLD/A.GIF 9 9
put_text OWNOLD/IMGINDEX.HTM "old page"
# A read-only file is an ordinary file to a pattern.
mmd -i "$disk" ::ROFILES ::BRKNEW ::BRKOLD
put_gif ROFILES/A.GIF 9 9
put_gif ROFILES/R.GIF 8 8
mattrib -i "$disk" +r ::ROFILES/R.GIF
# Ctrl-C in a run that made the empty page, and in one over an old page.
put_gif BRKNEW/A.GIF 9 9
put_gif BRKOLD/A.GIF 9 9
put_text BRKOLD/IMGINDEX.HTM "old page"
# No page, and every temporary name taken by a user's file: the empty page
# made up front goes again, and the user's files stay as they were.
taken_marks=('$' 0 1 2 3 4 5 6 7 8 9)
mmd -i "$disk" ::TAKEN
put_gif TAKEN/A.GIF 9 9
for mark in "${taken_marks[@]}"; do put_text "TAKEN/ZARVEN\$$mark.TMP" "own file $mark"; done

# The capacity run: 1,000 GIFs, copied in a shuffled order.
mkdir "$scratch/files/big"
# printf -v, not $(...): a subshell per file costs minutes on a busy machine.
for i in $(seq 0 999); do
  width=$((i % 200 + 251))
  printf -v bytes '\\x%02x' $((width & 255)) $((width >> 8))
  printf -v number %04d "$i"
  printf "GIF89a$bytes\\x05\\x00\\xf7\\x00\\x00" >"$scratch/files/big/F$number.GIF"
done
(cd "$scratch/files/big" && ls | shuf --random-source=<(yes) >"$scratch/big-order" &&
  mapfile -t order <"$scratch/big-order" && mcopy -i "$disk" "${order[@]}" ::BIG/) || { echo "run.sh: copying the 1,000 files failed"; exit 1; }
# Past the capacity: 3,600 empty files (no cluster each) with 12-byte names
# and a directory part, more than the arena holds.
mkdir "$scratch/files/huge"
(cd "$scratch/files/huge" && for i in $(seq 0 3599); do printf -v number %07d "$i" && : >"E$number.TXT"; done &&
  mcopy -i "$disk" ./*.TXT ::HUGE/) || { echo "run.sh: copying the 3,600 files failed"; exit 1; }

# A full disk for the page that cannot be written whole: an old page, a GIF,
# and a filler leaving less room than the new page needs.
mkfs.fat -C "$full" 360 >/dev/null
printf 'old page\r\n' >"$scratch/files/old" && mcopy -i "$full" "$scratch/files/old" ::IMGINDEX.HTM
printf 'GIF89a\x09\x00\x09\x00\xf7\x00\x00' >"$scratch/files/x" && mcopy -i "$full" "$scratch/files/x" ::A.GIF
# The same without a page: the empty page made up front goes again.
mmd -i "$full" ::NEW && mcopy -i "$full" "$scratch/files/x" ::NEW/A.GIF
free=$(mdir -i "$full" :: | sed -n 's/^ *\([0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
head -c $((free - 1024)) /dev/zero >"$scratch/files/filler" && mcopy -i "$full" "$scratch/files/filler" ::FILLER.BIN

# ---- The runs -------------------------------------------------------------

batch=
# Queues one run: NAME, the directory to run in (a drive and path), then the
# command line as typed after the program's name. The page, if any, is kept
# as NAME.HTM.
queue() {
  local name=$1 where=$2 program=$3 line=$4
  batch+="${where%%:*}:"$'\r\n'"CD ${where#*:}"$'\r\n'
  batch+="D:\\RUN.EXE R:\\$name D:\\$program${line:+ $line}"$'\r\n'
  batch+="IF EXIST IMGINDEX.HTM COPY IMGINDEX.HTM R:\\$name.HTM"$'\r\n'
}

queue MIXED 'C:\MIX' ZARVEN.EXE 'A.GIF PHOTO.JPG PROG.JPG NOTES.TXT GONE.PNG'
queue ORDER 'C:\ORDER' ZARVEN.EXE '*.GIF'
queue ALLSIZES 'C:\ALL' ZARVEN.EXE '--all-sizes A.GIF LONG.JPG EXIF.JPG PIC.PNG'
queue ALLNOT 'C:\ALL' ZARVEN.EXE 'A.GIF LONG.JPG EXIF.JPG PIC.PNG'
queue QOTES 'C:\ORDER' ZARVEN.EXE '?OTES.TXT'
queue PICS 'C:\ORDER' ZARVEN.EXE 'PICS\*.GIF pics\a*.gif'
queue QUOTED 'C:\ORDER' ZARVEN.EXE '"*.GIF" "A"*.GIF'
queue NOMATCH 'C:\ORDER' ZARVEN.EXE '*.XYZ PICS\*.TXT'
queue DEVICES 'C:\ORDER' ZARVEN.EXE 'NUL CON A.GIF'
queue LABEL 'C:\' ZARVEN.EXE '*.GIF'
queue USAGE 'C:\SHORT' ZARVEN.EXE ''
queue NOPAGE 'C:\NOPAGE' ZARVEN.EXE 'A.GIF'
queue ROPAGE 'C:\ROPAGE' ZARVEN.EXE 'A.GIF'
queue OLD 'C:\OLD' ZARVEN.EXE 'A.GIF'
queue OWNTMP 'C:\OWNTMP' ZARVEN.EXE 'A.GIF'
queue HIDPAGE 'C:\HIDPAGE' ZARVEN.EXE 'A.GIF'
queue OWNNEW 'C:\OWNNEW' ZARVEN.EXE 'IMGINDEX.HTM A.GIF'
queue OWNOLD 'C:\OWNOLD' ZARVEN.EXE 'IMGINDEX.HTM A.GIF'
queue FULL 'A:\' ZARVEN.EXE "$(printf 'A.GIF %.0s' $(seq 1 15))"
queue FULLNEW 'A:\NEW' ZARVEN.EXE "$(printf 'A.GIF %.0s' $(seq 1 15))"
queue BIG 'C:\BIG' ZARVEN.EXE '*.GIF'
queue HUGE 'C:\SHORT' ZARVEN.EXE '\HUGE\*.TXT'
# Help and version over a page; -? and /? are patterns that match nothing
# there (/? looks in the root), so they stand as typed.
queue HELP 'C:\HELP' ZARVEN.EXE '--help'
queue HELPH 'C:\HELP' ZARVEN.EXE '-h'
queue HELPQ 'C:\HELP' ZARVEN.EXE '-?'
queue HELPS 'C:\HELP' ZARVEN.EXE '/?'
queue VERSION 'C:\HELP' ZARVEN.EXE '--version'
queue JHELP 'C:\HELP' JPGINFO.EXE '/?'
queue JVERSION 'C:\HELP' JPGINFO.EXE '--version'
# A file of that name is indexed, and -? matches it.
queue HELPNAME 'C:\HELPNAME' ZARVEN.EXE '-h'
queue HELPPAT 'C:\HELPNAME' ZARVEN.EXE '-?'
queue JPEG 'C:\MIX' JPGINFO.EXE 'PHOTO.JPG'
queue JPEG2 'C:\MIX' JPGINFO.EXE 'PROG.JPG'
queue JNOSOI 'C:\MIX' JPGINFO.EXE 'NOTES.TXT'
queue JEOI 'C:\MIX' JPGINFO.EXE 'EOI.JPG'
queue JBAD 'C:\MIX' JPGINFO.EXE 'BAD.JPG'
queue JGONE 'C:\MIX' JPGINFO.EXE 'GONE.JPG'
queue JUSAGE 'C:\MIX' JPGINFO.EXE ''
queue JTWO 'C:\MIX' JPGINFO.EXE '*.JPG'
queue JQUOTED 'C:\MIX' JPGINFO.EXE '"PHOTO.JPG"'
# The help words in any case, as DOS users type them.
queue HELPUP 'C:\HELP' ZARVEN.EXE '--HELP'
queue HELPHU 'C:\HELP' ZARVEN.EXE '-H'
queue VERSUP 'C:\HELP' ZARVEN.EXE '--VERSION'
queue JVERUP 'C:\HELP' JPGINFO.EXE '--Version'
queue JHELPQ 'C:\HELPNAME' JPGINFO.EXE '-?'
queue ROFILES 'C:\ROFILES' ZARVEN.EXE '*.GIF'
queue TAKEN 'C:\TAKEN' ZARVEN.EXE 'A.GIF'
if [ -n "$breaks" ]; then
  queue BRKNEW 'C:\BRKNEW' BREAK.EXE 'A.GIF'
  queue BRKOLD 'C:\BRKOLD' BREAK.EXE 'A.GIF'
  # Help and version with standard output closed (the runner's -NAME).
  for lost in 'HLOST ZARVEN.EXE --help' 'VLOST ZARVEN.EXE --VERSION' 'JLOST JPGINFO.EXE /?'; do
    read -r lost_name lost_program lost_words <<<"$lost"
    batch+="C:"$'\r\n'"CD \\HELP"$'\r\n'"D:\\RUN.EXE -R:\\$lost_name D:\\$lost_program $lost_words"$'\r\n'
  done
fi
printf '%s' "$batch" >"$scratch/res/TESTS.BAT"

cat >"$scratch/dosbox.conf" <<EOF
[sdl]
fullscreen=false
[dosbox]
memsize=16
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[autoexec]
mount d "$scratch/bin"
mount r "$scratch/res"
imgmount c "$disk" -t floppy -fs fat
imgmount a "$full" -t floppy -fs fat
call R:\\TESTS.BAT
exit
EOF

start=$(date +%s%N)
dosbox_from=$(date +%s)
HOME=$scratch/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout -k 5 "$timeout" "${dosbox[@]}" -conf "$scratch/dosbox.conf" \
  </dev/null >"$scratch/dosbox.log" 2>&1
dosbox_status=$?
dosbox_to=$(date +%s)
tenths=$((($(date +%s%N) - start) / 100000000))
[ "$dosbox_status" -ne 0 ] ||
  echo "$runner ran the $(grep -c RUN.EXE "$scratch/res/TESTS.BAT") runs in $((tenths / 10)).$((tenths % 10)) s"
# The OS/2 runner's few lines: its drives, its timing and how it made do.
[ "$runner" != os2 ] || cat "$scratch/dosbox.log"
if [ "$dosbox_status" -ne 0 ]; then
  # timeout gives 124, or 137 when it had to kill.
  if [ "$dosbox_status" -eq 124 ] || { [ "$dosbox_status" -eq 137 ] && [ $((dosbox_to - dosbox_from)) -ge "$timeout" ]; }; then
    why="did not end within $timeout s"
  else
    why="ended with status $dosbox_status after $((tenths / 10)).$((tenths % 10)) s"
  fi
  # Its first line that reads as an error, else its last.
  said=$(grep -a -m 1 -i -E 'error|cannot|fail|refused|denied|missing|invalid' "$scratch/dosbox.log" ||
    grep -a -v '^[[:space:]]*$' "$scratch/dosbox.log" | tail -n 1)
  first_failure="$runner $why: ${said:-it said nothing}"
  echo "FAIL: $first_failure"
  failures=$((failures + 1))
  if ! compgen -G "$scratch/res/*.RC" >/dev/null; then
    echo "no case ran, so none is checked"
    if [ "$runner" != os2 ]; then
      echo "the end of what $runner said:"
      tail -n 5 "$scratch/dosbox.log"
    fi
    echo "1 DOS check failed: $first_failure"
    exit 1
  fi
fi

# ---- The checks -----------------------------------------------------------

case_name=
fail() {
  echo "FAIL [$case_name]: $1"
  [ -n "$first_failure" ] || first_failure="[$case_name] $1"
  failures=$((failures + 1))
}

# The page texts and the CR LF comparisons shared with the other such script.
source "$(dirname "${BASH_SOURCE[0]}")/../crlf-page.sh"
page_credits "$homepage" "$email" "$author"

# Checks run NAME: its status, standard output and standard error.
expect_run() {
  case_name=$1
  local want_status=$2 want_out=$3 want_err=$4
  local got
  # A case that never ran is said once, not once for each of its outputs.
  [ -f "$scratch/res/$1.RC" ] || { fail "did not run: no status was written"; return; }
  got=$(cat "$scratch/res/$1.RC" 2>/dev/null)
  [ "$got" = "$want_status" ] || fail "exit status '$got', expected $want_status"
  crlf "$want_out"
  expect_file "standard output" "$scratch/res/$1.OUT" "$REPLY"
  crlf "$want_err"
  expect_file "standard error" "$scratch/res/$1.ERR" "$REPLY"
}


# The page kept for run NAME must be the head, the body built above, then the
# foot, whose time stamp has the fixed 25-character form.
expect_page() {
  [ ! -f "$scratch/res/$1.RC" ] || expect_page_file "$scratch/res/$1.HTM"
  next_page
}

# The names in a directory of an image, as DOS lists them. The OS/2 runner
# leaves an image's files in IMAGE.d, where a name keeps the case it was given.
listing() {
  if [ "$runner" = os2 ]; then
    ls -A "$1.d/${2#::}" 2>/dev/null | tr a-z A-Z | sort
  else
    mdir -i "$1" -b "$2" 2>/dev/null | sed 's|.*/||' | sort
  fi
}

missing() { REPLY="Could not find $1!"$'\n\a'; }

expect_run MIXED 0 "" $'Could not find GONE.PNG!\n\a'
sized A.GIF 120 80
sized PHOTO.JPG 320 240
line_break
sized PROG.JPG 300 200
unsized NOTES.TXT
expect_page MIXED
# dosbox starts its clock from the host's local time; the runs keep it close.
expect_stamp_within "$scratch/res/MIXED.HTM" "$dosbox_from" "$dosbox_to" 60

# The sizes samples/make-samples.sh asked for; without the option only the GIF.
expect_run ALLSIZES 0 "" ""
sized A.GIF 120 80
sized LONG.JPG 100 100
sized EXIF.JPG 160 120
line_break
sized PIC.PNG 64 64
expect_page ALLSIZES
expect_run ALLNOT 0 "" ""
sized A.GIF 120 80
unsized LONG.JPG
unsized EXIF.JPG
unsized PIC.PNG
expect_page ALLNOT

expect_run ORDER 0 "" ""
sized '!.GIF' 16 7
sized 0.GIF 14 7
sized A.GIF 13 7
sized A1.GIF 18 7
line_break
sized AB.GIF 17 7
sized B.GIF 11 7
sized _.GIF 12 7
sized ~X.GIF 15 7
line_break
expect_page ORDER

expect_run QOTES 0 "" ""
unsized NOTES.TXT
unsized QOTES.TXT
expect_page QOTES

# A pattern's directory part stays as typed, and its \ is a / in the link;
# DOS gives the names upper case.
expect_run PICS 0 "" ""
sized 'PICS\A.GIF' 10 1
sized 'PICS\B.GIF' 20 2
sized 'PICS\C.GIF' 30 3
sized 'pics\A.GIF' 10 1
line_break
expect_page PICS

expect_run QUOTED 0 "" $'Could not find *.GIF!\n\aCould not find A*.GIF!\n\a'
expect_page QUOTED

expect_run NOMATCH 0 "" $'Could not find *.XYZ!\n\aCould not find PICS\\*.TXT!\n\a'
expect_page NOMATCH

# Devices exist but are never read: CON would wait for the keyboard.
expect_run DEVICES 0 "" ""
unsized NUL
unsized CON
sized A.GIF 13 7
expect_page DEVICES

expect_run LABEL 0 "" ""
sized R1.GIF 44 33
expect_page LABEL

expect_run USAGE 99 $'Usage: zarven <file(s)>\n' ""
[ ! -f "$scratch/res/USAGE.HTM" ] || fail "a page was written"

expect_run NOPAGE 98 $'Failed to create imgindex.htm!\a\n' ""
expect_run ROPAGE 98 $'Failed to create imgindex.htm!\a\n' ""
crlf $'read-only page\n'
expect_file "read-only page" "$scratch/res/ROPAGE.HTM" "$REPLY"

expect_run OLD 0 "" ""
sized A.GIF 9 9
expect_page OLD
case_name=OLD
[ -z "$(listing "$disk" ::OLD | grep -v -x -e A.GIF -e IMGINDEX.HTM)" ] || fail "left behind: $(listing "$disk" ::OLD)"

expect_run OWNTMP 0 "" ""
sized A.GIF 9 9
expect_page OWNTMP
case_name=OWNTMP
mtype -i "$disk" '::OWNTMP/ZARVEN$$.TMP' >"$scratch/files/own" 2>/dev/null
crlf $'the user\'s own file\n'
expect_file 'ZARVEN$$.TMP' "$scratch/files/own" "$REPLY"
[ "$(listing "$disk" ::OWNTMP | tr '\n' ' ')" = 'A.GIF IMGINDEX.HTM ZARVEN$$.TMP ' ] ||
  fail "files after the run: $(listing "$disk" ::OWNTMP | tr '\n' ' ')"

# The batch file's COPY does not see a hidden page: it is read off the disk.
expect_run HIDPAGE 0 "" ""
if [ "$runner" = os2 ]; then
  hidden_page=$(find "$disk.d/HIDPAGE" -maxdepth 1 -iname IMGINDEX.HTM)
  cp "$hidden_page" "$scratch/res/HIDPAGE.HTM"
else
  mcopy -o -i "$disk" ::HIDPAGE/IMGINDEX.HTM "$scratch/res/HIDPAGE.HTM" 2>/dev/null
fi
sized A.GIF 9 9
expect_page HIDPAGE
case_name=HIDPAGE
if [ "$runner" = os2 ]; then
  # The loader keeps the attribute byte in the file's user.DOSATTRIB.
  bits=$(getfattr --absolute-names --only-values -n user.DOSATTRIB "$hidden_page" 2>/dev/null | od -An -tu1 -N1)
  (((${bits:-0} & 6) == 6)) || fail "the page's attribute byte is now '${bits:-none}', not hidden and system"
else
  attributes=$(mattrib -i "$disk" ::HIDPAGE/IMGINDEX.HTM 2>/dev/null)
  if [[ "${attributes%%:*}" != *S*H* ]]; then
    if dosbox --version 2>/dev/null | grep 'version 0\.74' >/dev/null; then
      echo "SKIP [HIDPAGE attributes]: DOSBox 0.74 sets no file attributes (its int 21h 4301h changes nothing)," \
        "so the hidden and system attributes given back to the page cannot be seen here"
    else
      fail "the page's attributes are now: $attributes"
    fi
  fi
fi

# The page exists from the start, so its own name has an (unsized) entry.
for run_name in OWNNEW OWNOLD; do
  expect_run "$run_name" 0 "" ""
  unsized IMGINDEX.HTM
  sized A.GIF 9 9
  expect_page "$run_name"
done

expect_run TAKEN 98 $'Failed to create imgindex.htm!\a\n' ""
[ ! -f "$scratch/res/TAKEN.HTM" ] || fail "the empty page made up front was left"
[ "$(listing "$disk" ::TAKEN)" = "$( (echo A.GIF && printf 'ZARVEN$%s.TMP\n' "${taken_marks[@]}") | sort)" ] ||
  fail "files after the run: $(listing "$disk" ::TAKEN | tr '\n' ' ')"
for mark in "${taken_marks[@]}"; do
  if [ "$runner" = os2 ]; then
    cp "$(find "$disk.d/TAKEN" -maxdepth 1 -iname "ZARVEN\$$mark.TMP")" "$scratch/files/own" 2>/dev/null
  else
    mtype -i "$disk" "::TAKEN/ZARVEN\$$mark.TMP" >"$scratch/files/own" 2>/dev/null
  fi
  crlf "own file $mark"$'\n'
  expect_file "ZARVEN\$$mark.TMP" "$scratch/files/own" "$REPLY"
done

# The page did not fit the disk: the old one stays, the temporary file goes.
expect_run FULL 97 "" $'Failed to write imgindex.htm!\a\n'
crlf $'old page\n'
expect_file "old page" "$scratch/res/FULL.HTM" "$REPLY"
case_name=FULL
# (NEW, the folder of the case without a page, lists as NEW or as nothing.)
[ "$(listing "$full" :: | grep -v -x -e '' -e NEW)" = "$(printf '%s\n' A.GIF FILLER.BIN IMGINDEX.HTM)" ] ||
  fail "files after the run: $(listing "$full" :: | tr '\n' ' ')"

expect_run BIG 0 "" ""
# Each entry is 401 to 600 wide with its caption: a break after every second.
for i in $(seq 0 999); do
  printf -v number %04d "$i"
  sized "F$number.GIF" $((i % 200 + 251)) 5
  ((i % 2 == 0)) || line_break
done
expect_page BIG

if [ "$runner" = os2 ]; then
  # OS/2's argument list is not tied to 64 KB: it holds them all.
  expect_run HUGE 0 "" ""
  for i in $(seq 0 3599); do
    printf -v number %07d "$i"
    unsized "\\HUGE\\E$number.TXT"
  done
  expect_page HUGE
else
  expect_run HUGE 96 "" $'Too many file names!\a\n'
  [ ! -f "$scratch/res/HUGE.HTM" ] || fail "a page was written"
  case_name=HUGE
  listing "$disk" :: | grep -x 'ZARVEN$$.TMP' >/dev/null && fail "a temporary page was left"
fi

# The help: the usage line, then a few more lines; the page stays as it was.
expect_help() {
  case_name=$1
  [ -f "$scratch/res/$1.RC" ] || { fail "did not run: no status was written"; return; }
  [ "$(cat "$scratch/res/$1.RC" 2>/dev/null)" = 0 ] || fail "exit status '$(cat "$scratch/res/$1.RC" 2>/dev/null)'"
  [ "$(head -n 1 "$scratch/res/$1.OUT")" = "$2"$'\r' ] || fail "the help begins '$(head -n 1 "$scratch/res/$1.OUT")'"
  [ "$(grep -c $'\r$' "$scratch/res/$1.OUT")" -gt 3 ] || fail "the help is $(wc -l <"$scratch/res/$1.OUT") line(s)"
  [ ! -s "$scratch/res/$1.ERR" ] || fail "standard error: $(cat "$scratch/res/$1.ERR")"
  crlf $'kept page\n'
  expect_file "page" "$scratch/res/$1.HTM" "$REPLY"
}
for run in HELP HELPH HELPQ HELPS; do expect_help "$run" 'Usage: zarven <file(s)>'; done
expect_help JHELP 'Usage: zarven-jpeginfo <file>'
# The version: status 0 and the one line PROGRAM and its number.
expect_version() {
  case_name=$1
  [ "$(cat "$scratch/res/$1.RC" 2>/dev/null)" = 0 ] && [[ $(cat "$scratch/res/$1.OUT") =~ ^$2\ [0-9]+\.[0-9]+\.[0-9]+$'\r'$ ]] ||
    fail "status '$(cat "$scratch/res/$1.RC" 2>/dev/null)', printed '$(cat "$scratch/res/$1.OUT" 2>/dev/null)'"
}
expect_version VERSION zarven
expect_version JVERSION zarven-jpeginfo
case_name=HELP
[ "$(listing "$disk" ::HELP)" = IMGINDEX.HTM ] || fail "files after the runs: $(listing "$disk" ::HELP | tr '\n' ' ')"
expect_run HELPNAME 0 "" ""
sized -h 20 10
expect_page HELPNAME
# The help seen by its first line: status 0 and USAGE first, and with
# "quiet" nothing on standard error.
expect_usage() {
  case_name=$1
  [ "$(cat "$scratch/res/$1.RC" 2>/dev/null)" = 0 ] && { [ "${3:-}" != quiet ] || [ ! -s "$scratch/res/$1.ERR" ]; } &&
    [ "$(head -n 1 "$scratch/res/$1.OUT")" = "$2"$'\r' ] ||
    fail "status '$(cat "$scratch/res/$1.RC" 2>/dev/null)', printed '$(head -n 1 "$scratch/res/$1.OUT")'"
}
# A lone -? (as /? in the root, which holds Q) is the help even where it
# would match a file.
expect_usage HELPPAT 'Usage: zarven <file(s)>' quiet
cmp -s "$scratch/res/HELPNAME.HTM" "$scratch/res/HELPPAT.HTM" || fail "the page changed"

# The help words in any case.
for run in HELPUP HELPHU; do expect_help "$run" 'Usage: zarven <file(s)>'; done
expect_version VERSUP zarven
expect_version JVERUP zarven-jpeginfo
expect_usage JHELPQ 'Usage: zarven-jpeginfo <file>'

# A read-only file is listed like any other.
expect_run ROFILES 0 "" ""
sized A.GIF 9 9
sized R.GIF 8 8
expect_page ROFILES

# The page did not fit where there was none: the empty page made up front
# goes with the temporary file.
expect_run FULLNEW 97 "" $'Failed to write imgindex.htm!\a\n'
case_name=FULLNEW
[ "$(listing "$full" ::NEW)" = A.GIF ] || fail "files after the run: $(listing "$full" ::NEW | tr '\n' ' ')"

# Ctrl-C once the page is in its temporary file: the run ends as DOS ends an
# interrupted program, the temporary file and the empty page made up front go,
# an old page stays.
if [ -n "$breaks" ]; then
  for run in BRKNEW BRKOLD; do
    case_name=$run
    [ "$(cat "$scratch/res/$run.RC" 2>/dev/null)" = CTRL-C ] ||
      fail "status '$(cat "$scratch/res/$run.RC" 2>/dev/null)', Ctrl-C not passed on"
  done
  case_name=BRKNEW
  [ "$(listing "$disk" ::BRKNEW)" = A.GIF ] || fail "files after the run: $(listing "$disk" ::BRKNEW | tr '\n' ' ')"
  case_name=BRKOLD
  [ "$(listing "$disk" ::BRKOLD | tr '\n' ' ')" = "A.GIF IMGINDEX.HTM " ] ||
    fail "files after the run: $(listing "$disk" ::BRKOLD | tr '\n' ' ')"
  crlf $'old page\n'
  expect_file "old page" "$scratch/res/BRKOLD.HTM" "$REPLY"
  for run in HLOST VLOST JLOST; do expect_run "$run" 97 "" $'Failed to write standard output!\a\n'; done
fi

# The diagnostic program's four lines.
report() {
  echo "BPS:                $1"
  echo "Height:             $2"
  echo "Width:              $3"
  echo "Colors:             $4"
}
expect_run JPEG 0 "$(report 8 240 320 'color YCbCr')"$'\n' ""
expect_run JPEG2 0 "$(report 8 200 300 'color YCbCr')"$'\n' ""
# No start-of-image marker; an end marker before any frame; no marker where
# one is due (the failure values), and on standard error why.
expect_run JNOSOI 1 "$(report 255 0 0 unknown)"$'\n' $'NOTES.TXT: not a JPEG (no start-of-image marker).\n'
expect_run JEOI 2 "$(report 255 0 0 unknown)"$'\n' \
  $'EOI.JPG: an end-of-image marker (EOI) at offset 2, before any frame header.\n'
expect_run JBAD 3 "$(report 255 0 0 unknown)"$'\n' $'BAD.JPG: no marker at offset 2, where one is due.\n'
expect_run JGONE 4 "" $'Could not open GONE.JPG!\n'
expect_run JUSAGE 99 $'Usage: zarven-jpeginfo <file>\n' ""
expect_run JTWO 99 $'Usage: zarven-jpeginfo <file>\n' ""
expect_run JQUOTED 0 "$(report 8 240 320 'color YCbCr')"$'\n' ""

[ -z "$results" ] || cp "$scratch"/res/*.RC "$scratch"/res/*.OUT "$scratch"/res/*.ERR "$scratch"/res/*.HTM "$results/"
if [ "$failures" -ne 0 ]; then
  echo "$failures DOS check(s) failed, the first: $first_failure"
  exit 1
fi
echo "all DOS end-to-end checks passed"
