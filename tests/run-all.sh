#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test, one stage after another: g++ (the end-to-end
# cases once more under valgrind), clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows build under Wine, the Windows zip, the
# DOS build under DOSBox, the one file for OS/2 and DOS (its OS/2 half through
# the project's LX test loader under qemu-i386, its DOS half under DOSBox), the
# zip for OS/2 and DOS, the page in headless Chromium, every fuzz target for a
# minute, and the Debian package, which it installs and removes (as root). CI
# runs exactly this; stage names run just those stages.
#
# First it makes sure that the Debian packages its stages need are installed:
# as root it installs the missing ones, otherwise it prints the apt-get line to
# run and stops before any stage.
#
# Usage: bash tests/run-all.sh [STAGE...]   (stages: see the list below)
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}

# The one list of what each stage needs, in the order the stages run.
stages=(gcc sanitize aarch64 mingw zip dos os2 os2zip browser fuzz deb dist)
declare -A needs=(
  [gcc]="cmake make g++ liburing-dev libgtest-dev libbenchmark-dev valgrind groff-base man-db mandoc acl attr bindfs fuse3 strace e2fsprogs"
  [sanitize]="cmake make clang libclang-rt-14-dev liburing-dev libgtest-dev groff-base man-db mandoc acl attr bindfs fuse3 strace e2fsprogs"
  [aarch64]="cmake make g++-aarch64-linux-gnu qemu-user-static"
  [mingw]="cmake make g++-mingw-w64-x86-64 googletest wine wine64"
  [zip]="cmake make g++-mingw-w64-x86-64 wine wine64"
  [dos]="cmake make clang lld llvm dosbox mtools dosfstools lib32stdc++-12-dev libc6-dev-i386"
  [os2]="cmake make clang lld llvm g++ qemu-user dosbox mtools dosfstools attr util-linux lib32stdc++-12-dev libc6-dev-i386"
  [os2zip]="cmake make clang lld llvm dosbox lib32stdc++-12-dev libc6-dev-i386"
  [browser]="cmake make g++ liburing-dev libgtest-dev libbenchmark-dev valgrind chromium nodejs npm g++-mingw-w64-x86-64 googletest wine wine64"
  [fuzz]="cmake make clang libclang-rt-14-dev liburing-dev"
  [deb]="cmake make g++ liburing-dev gzip dpkg-dev file lintian man-db"
  [dist]="cmake make git g++ liburing-dev gzip tar zip unzip dpkg-dev file lintian g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static g++-mingw-w64-x86-64 clang lld llvm lib32stdc++-12-dev libc6-dev-i386"
)
# A package also counts as there when its command is: Node.js from elsewhere
# brings its own npm, and Debian's npm would conflict with it.
declare -A command_of=([nodejs]=node [npm]=npm)

stage_gcc() { cmake --workflow --preset full; }
stage_sanitize() { cmake --workflow --preset sanitize; }
# The arm64 libraries come from Debian's multiarch, which the script sets up.
stage_aarch64() {
  bash packaging/need-packages.sh run-all.sh liburing-dev:arm64 libgtest-dev:arm64 libstdc++6:arm64
  cmake --workflow --preset aarch64
}
stage_mingw() { bash tests/windows/run-under-wine.sh; }
stage_zip() { bash .ci/check-zip; }
stage_dos() { bash tests/dos/run-under-dosbox.sh; }
stage_os2() { bash tests/os2/run-under-qemu.sh; }
stage_os2zip() { bash .ci/check-os2-zip; }
stage_browser() { bash .ci/check-browser; }
stage_fuzz() {
  cmake --preset fuzz
  cmake --build --preset fuzz
  bash fuzz/run.sh "${ZARVEN_FUZZ_SECONDS:-60}"
}
stage_deb() { bash .ci/check-deb; }
stage_dist() { bash packaging/check-dist.sh; }

if [ $# -eq 0 ]; then
  chosen=("${stages[@]}")
else
  chosen=()
  for stage in "$@"; do
    [ -n "${needs[$stage]+set}" ] || { echo "run-all.sh: no stage '$stage'; stages: ${stages[*]}" >&2; exit 2; }
    chosen+=("$stage")
  done
fi

# The package check installs and removes the package: said before any stage runs.
if [[ " ${chosen[*]} " == *" deb "* ]] && [ "$(id -u)" -ne 0 ]; then
  others=$(for stage in "${stages[@]}"; do [ "$stage" = deb ] || printf ' %s' "$stage"; done)
  echo "run-all.sh: the deb stage installs and removes the package, so it runs as root only." >&2
  echo "Run this as root (sudo), or name the other stages: bash tests/run-all.sh$others" >&2
  exit 1
fi

# Whatever ends the run early, the stage and the status are said.
stage="set-up (the packages)"
trap 'status=$?; if [ $status -ne 0 ]; then echo "FAILED: stage $stage (exit status $status)" >&2; fi' EXIT

wanted=$(for stage in "${chosen[@]}"; do printf '%s\n' ${needs[$stage]}; done | sort -u | tr '\n' ' ')
if ! command -v dpkg-query >/dev/null; then
  echo "run-all.sh: not a Debian system, so the packages cannot be checked; the stages need: $wanted"
else
  missing=()
  for package in $wanted; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' && continue
    [ -n "${command_of[$package]:-}" ] && command -v "${command_of[$package]}" >/dev/null && continue
    missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "run-all.sh: these Debian packages are missing: ${missing[*]}" >&2
      echo "Install them (as root), then run this again:" >&2
      echo "  sudo apt-get update && sudo apt-get install --no-install-recommends ${missing[*]}" >&2
      trap - EXIT
      exit 1
    fi
    echo "== installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
  fi
fi

started=$SECONDS
for stage in "${chosen[@]}"; do
  echo "== stage $stage"
  stage_start=$SECONDS
  "stage_$stage"
  echo "== stage $stage passed ($((SECONDS - stage_start)) s)"
done
stage=
echo "== all stages passed: ${chosen[*]} ($((SECONDS - started)) s)"
