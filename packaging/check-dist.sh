#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release files checked: cmake --workflow --preset dist run in two fresh
# clones of the last commit, in folders of different names and depths, one
# after the other and under different umasks, must give the same SHA256SUMS.
# Then the files of the first run: the checksums hold; each tarball holds the
# two programs, statically linked, the man pages, README and licence, owned by
# root; its programs, run on a test folder (the x86-64 ones directly, the
# aarch64 ones under qemu-aarch64), give the same page, messages and status as
# the native build, with the io_uring look-ahead linked in; both
# packages are lintian-clean and hold the same files;
# the zips hold the files they held when cpack made them.
#
# Usage: bash packaging/check-dist.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=$(sed -n 's/^project(zarven VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
bash packaging/need-packages.sh check-dist.sh git unzip qemu-user-static lintian binutils-aarch64-linux-gnu

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "check-dist: note: uncommitted changes are not in the clones; they build the last commit"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

first=$work/a/zarven
second=$work/somewhere/much/deeper/zarven-second-clone
for clone in "$first" "$second"; do
  git clone -q --no-hardlinks "$root" "$clone"
done
run() {
  echo "== dist in $1 (umask $2)"
  (cd "$1" && umask "$2" && cmake --workflow --preset dist >"$1.log" 2>&1) ||
    { cat "$1.log"; echo "check-dist: the dist workflow failed in $1" >&2; exit 1; }
}
run "$first" 022
run "$second" 077
files=$first/build/dist/files
cat "$files/SHA256SUMS"
if diff -u "$files/SHA256SUMS" "$second/build/dist/files/SHA256SUMS"; then
  echo "the two runs made the same files"
else
  fail "the two runs made different files (above)"
fi

expected=$(printf '%s\n' SHA256SUMS zarven-$version-linux-aarch64.tar.gz zarven-$version-linux-x86_64.tar.gz \
  zarven-$version-os2.zip zarven-$version-win64.zip zarven_${version}_amd64.deb zarven_${version}_arm64.deb)
[ "$(ls "$files")" = "$expected" ] || fail "the folder holds $(ls "$files" | tr '\n' ' '), not $(echo $expected)"
(cd "$files" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS fails"

# The native build, whose page the tarballs' programs must give.
cmake --preset release -B "$work/native" >"$work/native.log" 2>&1 && cmake --build "$work/native" >>"$work/native.log" 2>&1 ||
  { cat "$work/native.log"; echo "check-dist: the native build failed" >&2; exit 1; }

# The test folder: the samples, a missing name and a folder among them.
folder=$work/pictures
mkdir -p "$folder/sub.gif"
cp samples/*.gif samples/*.jpg samples/*.png samples/*.txt "$folder/"
names=(gif87a.gif gif89a.gif baseline.jpg progressive.jpg exif-first.jpg rotated.jpg picture.png notes.txt sub.gif "no such.gif")

# Runs PROGRAM [LAUNCHER...] in the test folder; prints what the user sees: the
# status, both outputs and the page without its time stamp.
outcome() {
  rm -f "$folder/imgindex.htm"
  local status=0
  (cd "$folder" && "$@" "${names[@]}" >"$work/out" 2>"$work/err") || status=$?
  echo "status $status"
  cat "$work/out" "$work/err"
  grep -v '^Page created: ' "$folder/imgindex.htm" || echo "no page"
  (cd "$folder" && "$@" >/dev/null 2>&1; echo "usage status $?")
}
jpeg_outcome() { (cd "$folder" && "$@" baseline.jpg progressive.jpg 2>&1; echo "status $?"); }
native_page=$(outcome "$work/native/zarven")
native_jpeg=$(jpeg_outcome "$work/native/zarven-jpeginfo")
grep -q 'WIDTH  = 320' <<<"$native_page" || fail "the native build's page has no sizes: $native_page"

for arch in x86_64 aarch64; do
  name=zarven-$version-linux-$arch
  tarball=$files/$name.tar.gz
  echo "== $name.tar.gz"
  listing=$(tar -tzf "$tarball" | grep -v '/$')
  want=$(printf '%s\n' bin/zarven bin/zarven-jpeginfo share/doc/zarven/LICENSE share/doc/zarven/README.md \
    share/man/man1/zarven-jpeginfo.1 share/man/man1/zarven.1 | sed "s|^|$name/|")
  [ "$listing" = "$want" ] || fail "$name.tar.gz holds: $listing"
  owners=$(tar --numeric-owner -tvzf "$tarball" | awk '{print $2}' | sort -u)
  [ "$owners" = "0/0" ] || fail "$name.tar.gz has owners $owners"
  mkdir -p "$work/$arch"
  tar -C "$work/$arch" -xzf "$tarball"
  unpacked=$work/$arch/$name
  cmp -s "$first/README.md" "$unpacked/share/doc/zarven/README.md" || fail "$name: README.md differs from the sources'"
  cmp -s "$first/man/zarven.1" "$unpacked/share/man/man1/zarven.1" || fail "$name: zarven.1 differs from the sources'"
  launcher=()
  [ "$arch" = aarch64 ] && launcher=(qemu-aarch64-static)
  machine=$([ "$arch" = aarch64 ] && echo AArch64 || echo 'Advanced Micro Devices X86-64')
  for program in zarven zarven-jpeginfo; do
    header=$(readelf -h -l "$unpacked/bin/$program")
    grep -q "Machine: *$machine\$" <<<"$header" || fail "$name: $program is not for $machine"
    ! grep -q 'INTERP\|DYNAMIC' <<<"$header" || fail "$name: $program is linked dynamically"
  done
  page=$(outcome "${launcher[@]}" "$unpacked/bin/zarven")
  [ "$page" = "$native_page" ] || fail "$name: zarven gives another outcome than the native build: $(diff <(echo "$native_page") <(echo "$page"))"
  jpeg=$(jpeg_outcome "${launcher[@]}" "$unpacked/bin/zarven-jpeginfo")
  [ "$jpeg" = "$native_jpeg" ] || fail "$name: zarven-jpeginfo prints $jpeg, the native build $native_jpeg"
done

# The look-ahead through io_uring is linked in: the shipped programs are these
# builds, stripped. A run cannot show the ring for sure: on a fast disk the
# refused cache-only read of a cold file brings its first page in before the
# program asks whether it is cached, so the look-ahead may not start.
for arch in x86_64 aarch64; do
  built=$first/build/dist/work/linux-$arch/zarven
  nm "$built" | grep ' T io_uring_queue_init$' >/dev/null || fail "linux-$arch: zarven has no io_uring ring linked in"
done

echo "== the packages"
for arch in amd64 arm64; do
  deb=$files/zarven_${version}_$arch.deb
  dpkg-deb --field "$deb" Package Version Architecture Depends
  [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb") is not for $arch"
  dpkg-deb --field "$deb" Depends | grep liburing2 >/dev/null || fail "$(basename "$deb") does not depend on liburing2"
  set +e
  lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1
  status=$?
  set -e
  grep -v '^running with root privileges' "$work/lintian.log" || true
  [ "$status" -eq 0 ] || fail "lintian exited with $status on $(basename "$deb")"
  dpkg-deb --contents "$deb" | awk '{print $2, $6}' >"$work/contents-$arch"
done
diff -u "$work/contents-amd64" "$work/contents-arm64" || fail "the two packages hold different files or owners"

echo "== the zips"
win=$(unzip -Z1 "$files/zarven-$version-win64.zip")
[ "$win" = "$(printf '%s\n' LICENSE README.md zarven-jpeginfo.exe zarven.exe | sed "s|^|zarven-$version-win64/|")" ] ||
  fail "the Windows zip holds: $win"
os2=$(unzip -Z1 "$files/zarven-$version-os2.zip")
[ "$os2" = "$(printf '%s\n' JPGINFO.EXE LICENSE.TXT README.TXT ZARVEN.EXE | sed 's|^|ZARVEN/|')" ] ||
  fail "the OS/2 and DOS zip holds: $os2"

[ "$failures" -eq 0 ] || exit 1
echo "== release files checked: the same from two clones, checksums hold, tarballs static and giving the native page, packages lintian-clean"
