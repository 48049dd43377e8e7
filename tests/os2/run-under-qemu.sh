#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The OS/2 stage of the tests: builds the os2 preset (ZARVEN.EXE and
# JPGINFO.EXE, each the OS/2 program with the DOS one as its stub) and the
# test loader lxload, runs the loader's own tests, then runs the DOS end-to-end
# cases twice over the very same files: against the OS/2 half through lxload
# under qemu-i386, and against the DOS half under dosbox. Both runs must pass
# the cases, and their statuses, streams and pages must be the same byte for
# byte (the time stamp aside). The OS/2 half also runs where no mount namespace
# can be had (tests/os2/no-namespace-test.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."

missing=()
for tool in clang++ ld.lld llvm-objcopy g++ qemu-i386 dosbox mkfs.fat mcopy mattrib setfattr unshare; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -d /usr/include/x86_64-linux-gnu/c++/12/32 ] || missing+=("lib32stdc++-12-dev (32-bit C++ headers)")
[ -f /usr/include/x86_64-linux-gnu/gnu/stubs-32.h ] || missing+=("libc6-dev-i386 (32-bit C headers)")
if [ ${#missing[@]} -ne 0 ]; then
  echo "OS/2 tests: missing ${missing[*]}; install: apt-get install clang lld llvm g++ qemu-user dosbox mtools" \
    "dosfstools attr lib32stdc++-12-dev libc6-dev-i386"
  exit 1
fi

cmake --preset os2
cmake --build --preset os2
# The test loader, its fixture writer and the seccomp launcher, for the host
# (tests/os2/CMakeLists.txt).
cmake -S tests/os2 -B build/os2-loader -DCMAKE_CXX_COMPILER=g++
cmake --build build/os2-loader
root=$PWD
lxload=$root/build/os2-loader/lxload
echo "== the loader's own tests"
bash tests/os2/lxload-test.sh "$lxload" build/os2-loader/lx_fixture

homepage=$(sed -n 's/^ZARVEN_HOMEPAGE:STRING=//p' build/os2/CMakeCache.txt)
email=$(sed -n 's/^ZARVEN_EMAIL:STRING=//p' build/os2/CMakeCache.txt)
author=$(sed -n 's/^ZARVEN_AUTHOR:STRING=//p' build/os2/CMakeCache.txt)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/os2" "$scratch/dos"
cp build/os2/ZARVEN.EXE build/os2/JPGINFO.EXE build/os2/dos/RUN.EXE "$scratch/bin/"

# Runs ARGUMENT... through lxload under qemu-i386 in folder DIR, with no input.
run_in() {
  local dir=$1
  shift
  (cd "$dir" && qemu-i386 "$lxload" "$@") </dev/null
}

failed=0
echo "== the OS/2 half, through lxload under qemu-i386"
bash tests/dos/run.sh --os2 "$lxload" --results "$scratch/os2" \
  "$scratch/bin" samples "$homepage" "$email" "$author" || failed=1
echo "== the OS/2 half where no mount namespace can be had"
bash tests/os2/no-namespace-test.sh "$lxload" build/os2-loader/no_namespace_launcher \
  "$scratch/bin" "$homepage" "$email" "$author" || failed=1
echo "== a move refused after the old page is gone"
# Neither DOS nor OS/2 renames over a file, so the old page is deleted first;
# should the move then fail, the temporary file is the one copy of the page
# left, and it must stay.
mkdir "$scratch/failmove"
cp samples/gif87a.gif "$scratch/failmove/A.GIF"
printf 'old page\r\n' >"$scratch/failmove/IMGINDEX.HTM"
move_status=0
run_in "$scratch/failmove" --root "$scratch/failmove" --drive C --name ZARVEN.EXE --fail-move \
  "$scratch/bin/ZARVEN.EXE" A.GIF >"$scratch/failmove.out" 2>"$scratch/failmove.err" || move_status=$?
left=$(cd "$scratch/failmove" && LC_ALL=C ls)
if [ "$move_status" != 97 ] || [ "$(cat "$scratch/failmove.err")" != $'Failed to write imgindex.htm!\a\r' ] ||
  [ "$left" != $'A.GIF\nZARVEN$0.TMP' ] || ! grep -q 'A.GIF (120 x 80)' "$scratch/failmove/ZARVEN\$0.TMP" ||
  ! grep -q '^</HTML>' "$scratch/failmove/ZARVEN\$0.TMP"; then
  echo "FAIL [failmove]: status $move_status, error '$(cat "$scratch/failmove.err")', files: $left"
  failed=1
fi

echo "== a taken temporary name answered with 82, and help and version that are lost"
# Some file systems answer a create-if-new over an existing name with 82
# (ERROR_CANNOT_MAKE) rather than 110: the next temporary name is taken.
mkdir "$scratch/cannotmake"
cp samples/gif87a.gif "$scratch/cannotmake/A.GIF"
printf 'own file\r\n' >"$scratch/cannotmake/ZARVEN\$0.TMP"
make_status=0
run_in "$scratch/cannotmake" --root "$scratch/cannotmake" --drive C --name ZARVEN.EXE --cannot-make \
  "$scratch/bin/ZARVEN.EXE" A.GIF >"$scratch/cannotmake.out" 2>&1 || make_status=$?
left=$(cd "$scratch/cannotmake" && LC_ALL=C ls)
if [ "$make_status" != 0 ] || [ "$left" != $'A.GIF\nZARVEN$0.TMP\nimgindex.htm' ] ||
  [ "$(cat "$scratch/cannotmake/ZARVEN\$0.TMP")" != $'own file\r' ] ||
  ! grep -q 'A.GIF (120 x 80)' "$scratch/cannotmake/imgindex.htm"; then
  echo "FAIL [cannotmake]: status $make_status, said '$(cat "$scratch/cannotmake.out")', files: $left"
  failed=1
fi
for program in ZARVEN.EXE JPGINFO.EXE; do
  for words in --help --VERSION; do
    for out in /dev/full closed; do
      lost_status=0
      if [ $out = closed ]; then
        run_in "$scratch/cannotmake" "$scratch/bin/$program" "$words" >&- 2>"$scratch/lost.err" || lost_status=$?
      else
        run_in "$scratch/cannotmake" "$scratch/bin/$program" "$words" >/dev/full 2>"$scratch/lost.err" || lost_status=$?
      fi
      if [ "$lost_status" != 97 ] || [ "$(cat "$scratch/lost.err")" != $'Failed to write standard output!\a\r' ]; then
        echo "FAIL [lost $program $words $out]: status $lost_status, error '$(cat "$scratch/lost.err")'"
        failed=1
      fi
    done
  done
done

echo "== the DOS half of the same files, under dosbox"
bash tests/dos/run.sh --results "$scratch/dos" "$scratch/bin" samples "$homepage" "$email" "$author" || failed=1

# Both ways alike. One case parts: past 64 KB of names (HUGE) DOS says so with
# status 96, while OS/2 has the room.
echo "== the two runs compared"
for half in os2 dos; do
  compgen -G "$scratch/$half/*.RC" >/dev/null && continue
  echo "FAIL: the $half half left no results (see above), so the two runs are not compared"
  exit 1
done
compared=0
for file in "$scratch/dos"/*; do
  name=${file##*/}
  [[ $name == HUGE.* ]] && continue
  if [ ! -f "$scratch/os2/$name" ]; then
    echo "FAIL: $name only under dosbox"
    failed=1
  elif ! cmp -s <(sed 's/^Page created: .*/Page created:/' "$file") \
    <(sed 's/^Page created: .*/Page created:/' "$scratch/os2/$name"); then
    echo "FAIL: $name differs between dosbox and OS/2"
    failed=1
  fi
  compared=$((compared + 1))
done
for file in "$scratch/os2"/*; do
  [ -f "$scratch/dos/${file##*/}" ] || [[ ${file##*/} == HUGE.* ]] || { echo "FAIL: ${file##*/} only under OS/2"; failed=1; }
done
echo "$compared files compared"
[ "$failed" -eq 0 ] && echo "all OS/2 checks passed"
exit "$failed"
