#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes every release file into one folder, the same bytes from any clone at any
# time (run through cmake --workflow --preset dist):
#   zarven-VERSION-linux-x86_64.tar.gz, zarven-VERSION-linux-aarch64.tar.gz
#     the statically linked programs, man pages, README and licence, laid out
#     as under /usr/local (bin/, share/man/man1/, share/doc/zarven/);
#   zarven_VERSION_amd64.deb, zarven_VERSION_arm64.deb   the Debian packages;
#   zarven-VERSION-win64.zip   the Windows programs;
#   zarven-VERSION-os2.zip     the programs for OS/2 and DOS;
#   SHA256SUMS                 over all of them.
# Each build starts afresh in build/dist/work. Times are the last commit's
# (SOURCE_DATE_EPOCH, unless it is set already), archive members sorted, owned
# by root, modes fixed, and no build path reaches a file. It installs the
# Debian packages it needs as root, and says the apt line otherwise.
#
# Usage: bash packaging/dist.sh [FOLDER]   (default build/dist/files)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$root/build/dist/files}

bash packaging/need-packages.sh dist.sh cmake make git g++ liburing-dev gzip tar zip dpkg-dev file \
  g++-aarch64-linux-gnu liburing-dev:arm64 libstdc++6:arm64 g++-mingw-w64-x86-64 clang lld llvm \
  lib32stdc++-12-dev libc6-dev-i386 libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libavif-dev

# A tree without its history (a source tarball) is given the time from outside.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
version=$(sed -n 's/^project(zarven VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist.sh: no version in CMakeLists.txt" >&2; exit 1; }
work=$root/build/dist/work
rm -rf "$work" "$out"
mkdir -p "$work/stage" "$out"

# PRESET, built afresh in work/PRESET; its log is kept there and shown if it fails.
build() {
  local preset=$1 dir=$work/$1
  echo "== dist: building $preset"
  if ! { cmake --preset "$preset" -B "$dir" && cmake --build "$dir" --parallel "$(nproc)"; } >"$work/$preset.log" 2>&1; then
    cat "$work/$preset.log"
    echo "dist.sh: building $preset failed" >&2
    exit 1
  fi
}

# Every file under FOLDER (in DIR) dated SOURCE_DATE_EPOCH, readable by all,
# writable by its owner alone.
settle() {
  chmod -R u+rw,go-w,a+rX "$1/$2"
  find "$1/$2" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}
# ARCHIVE.tar.gz of FOLDER in DIR.
make_tar() {
  settle "$1" "$2"
  tar -C "$1" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" --format=gnu \
    -cf - "$2" | gzip -9n >"$3"
}
# ARCHIVE.zip of FOLDER in DIR: names sorted, no owners or extra times.
make_zip() {
  settle "$1" "$2"
  (cd "$1" && find "$2" -type f | sort | zip -X -D -9 -q "$3" -@)
}

for arch in x86_64 aarch64; do
  build linux-$arch
  name=zarven-$version-linux-$arch
  cmake --install "$work/linux-$arch" --prefix "$work/stage/$name" --strip >/dev/null
  make_tar "$work/stage" "$name" "$out/$name.tar.gz"
done

for preset in deb deb-arm64; do
  build $preset
  (cd "$work/$preset" && cpack -G DEB -B "$work/$preset/package" >"$work/$preset-cpack.log" 2>&1) ||
    { cat "$work/$preset-cpack.log"; echo "dist.sh: packaging $preset failed" >&2; exit 1; }
  cp "$work/$preset"/package/zarven_*.deb "$out/"
done

build mingw-release
cmake --install "$work/mingw-release" --prefix "$work/stage/zarven-$version-win64" --strip >/dev/null
make_zip "$work/stage" "zarven-$version-win64" "$out/zarven-$version-win64.zip"

build os2
mkdir -p "$work/stage/os2"
cmake --install "$work/os2" --prefix "$work/stage/os2" >/dev/null
make_zip "$work/stage/os2" ZARVEN "$out/zarven-$version-os2.zip"

(cd "$out" && sha256sum -- * >SHA256SUMS)
echo "== dist: $out"
cat "$out/SHA256SUMS"
