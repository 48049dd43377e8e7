#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test, one stage after another: shellcheck over every
# shell script the repository tracks, g++ with the full preset
# (the end-to-end cases once more under valgrind), clang under AddressSanitizer
# and UndefinedBehaviorSanitizer, the Windows build under Wine, the Windows zip,
# the DOS build under DOSBox, the one file for OS/2 and DOS (its OS/2 half
# through the project's LX test loader under qemu-i386, its DOS half under
# DOSBox), the zip for OS/2 and DOS, the page in headless Chromium, every fuzz
# target for a minute, and the Debian package, which it installs and removes
# (as root). CI runs exactly this; stage names run just those stages.
#
# First it makes sure that the Debian packages its stages need are installed:
# as root it installs the missing ones, otherwise it prints the apt-get line to
# run and stops before any stage. Then every chosen stage runs, whether or not
# one before it failed, each into build/run-all/STAGE.log as well as to the
# terminal, and a table of the stages ends the run: passed, failed with the
# first error line of its log (or, where tests ran into their time limits,
# the first of them, its seconds and the highest load seen in the stage), or
# skipped with why. The status is 1 when any stage failed. Run through sudo,
# what root made in the clone is given back to the invoking user at the end.
#
# Usage: bash tests/run-all.sh [STAGE...]   (stages: see the list below)
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}

# The one list of what each stage needs, in the order the stages run. A stage
# is its name here, its packages, and a function stage_NAME; a stage that
# cannot run here says why on its last line and exits with 77 (skipped).
stages=(lint full sanitize aarch64 mingw zip dos os2 os2zip browser fuzz deb dist)
declare -A needs=(
  [lint]="git shellcheck"
  [full]="cmake make g++ liburing-dev libgtest-dev libbenchmark-dev valgrind groff-base man-db mandoc acl attr bindfs fuse3 strace e2fsprogs libjpeg-turbo-progs libimage-exiftool-perl imagemagick webp libavif-bin libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libavif-dev tidy"
  [sanitize]="cmake make clang libclang-rt-14-dev liburing-dev libgtest-dev groff-base man-db mandoc acl attr bindfs fuse3 strace e2fsprogs libjpeg-turbo-progs libimage-exiftool-perl imagemagick webp libavif-bin libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libavif-dev"
  [aarch64]="cmake make g++-aarch64-linux-gnu qemu-user-static"
  [mingw]="cmake make g++-mingw-w64-x86-64 googletest wine wine64"
  [zip]="cmake make g++-mingw-w64-x86-64 wine wine64"
  [dos]="cmake make clang lld llvm dosbox mtools dosfstools lib32stdc++-12-dev libc6-dev-i386"
  [os2]="cmake make clang lld llvm g++ qemu-user dosbox mtools dosfstools attr util-linux lib32stdc++-12-dev libc6-dev-i386"
  [os2zip]="cmake make clang lld llvm dosbox lib32stdc++-12-dev libc6-dev-i386"
  [browser]="cmake make g++ liburing-dev libgtest-dev libbenchmark-dev valgrind chromium nodejs g++-mingw-w64-x86-64 googletest wine wine64 libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libavif-dev imagemagick libjpeg-turbo-progs libimage-exiftool-perl"
  [fuzz]="cmake make clang libclang-rt-14-dev liburing-dev libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libavif-dev"
  [deb]="cmake make g++ liburing-dev gzip dpkg-dev file lintian man-db libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libavif-dev"
  [dist]="cmake make git g++ liburing-dev gzip tar zip unzip dpkg-dev file lintian g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static g++-mingw-w64-x86-64 clang lld llvm lib32stdc++-12-dev libc6-dev-i386 libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libavif-dev"
)
# A package also counts as there when its command is: Node.js from elsewhere
# will do.
declare -A command_of=([nodejs]=node)

# Every tracked script, a new one too: named *.sh (the sourced ones say their
# shell in a directive) or starting with a shell's #! line.
stage_lint() {
  local file first found shell_line='^#!.*[/ ](ba|da|k)?sh([[:space:]]|$)' scripts=()
  if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "SKIPPED: not a git checkout, so there is no list of the tracked scripts"
    return 77
  fi
  while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue
    first=
    [[ $file == *.sh ]] || IFS= read -r first <"$file" || true
    [[ $file == *.sh || $first =~ $shell_line ]] && scripts+=("$file")
  done < <(git ls-files -z)
  echo "shellcheck -S warning: ${#scripts[@]} scripts"
  found=$(shellcheck -S warning -f gcc "${scripts[@]}") && return
  printf '%s\n' "$found"
  echo "FAILED: shellcheck -S warning finds faults in $(cut -d: -f1 <<<"$found" | sort -u | paste -sd ' ')"
  return 1
}
stage_full() { cmake --workflow --preset full; }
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
stage_deb() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the deb stage installs and removes the package, so it runs as root only"
    return 77
  fi
  bash .ci/check-deb
}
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

# Run through sudo, the clone stays the invoking user's: whatever root made in
# it goes back to that user however the run ends.
give_back() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ] && [ "${SUDO_UID}" != 0 ] &&
    [ "$(stat -c %u .)" = "$SUDO_UID" ]; then
    find . -xdev -user 0 -exec chown -h "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" {} + ||
      echo "run-all.sh: could not give the build outputs back to user $SUDO_UID" >&2
  fi
}
trap give_back EXIT

wanted=$(for stage in "${chosen[@]}"; do printf '%s\n' ${needs[$stage]}; done | sort -u | tr '\n' ' ')
if ! command -v dpkg-query >/dev/null; then
  echo "run-all.sh: not a Debian system, so the packages cannot be checked; the stages need: $wanted"
else
  missing=()
  for package in $wanted; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep 'install ok installed' >/dev/null && continue
    [ -n "${command_of[$package]:-}" ] && command -v "${command_of[$package]}" >/dev/null && continue
    missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "run-all.sh: these Debian packages are missing: ${missing[*]}" >&2
      echo "Install them (as root), then run this again:" >&2
      echo "  sudo apt-get update && sudo apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    echo "== installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! { apt-get update && apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"; }; then
      echo "run-all.sh: installing the packages failed (see above); nothing was run" >&2
      exit 1
    fi
  fi
fi

# The line that says what went wrong: the first line of the log that says a
# check or a command failed, else the first that reads as a complaint, else
# its last line.
first_error() {
  local line
  line=$(grep -a -m 1 -E '(^|[^[:alnum:]_-])(FAIL(ED)?|[Ee]rror|ERROR|not ok|\*\*\*Timeout|Segmentation fault|Aborted)([^[:alnum:]_]|$)' "$1") ||
    line=$(grep -a -m 1 -E '(^|[^[:alnum:]_-])([Cc]annot|[Mm]issing|[Dd]enied|[Tt]imeout)([^[:alnum:]_]|$)' "$1") ||
    line=$(grep -a -v '^[[:space:]]*$' "$1" | tail -n 1)
  printf '%s' "${line:0:160}"
}

# CTest's line for a test that ran into its time limit, as the cause of the
# stage's failure: "NAME timed out after SECONDS s under load LOAD", and how
# many did where more than one did. Fails where none did.
#   12/40 Test #109: NAME ......***Timeout 360.01 sec
timed_out() {
  local lines first name seconds count load=$2
  lines=$(grep -a -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Timeout +[0-9.]+ sec' "$1") || return 1
  count=$(wc -l <<<"$lines")
  first=$(head -n 1 <<<"$lines")
  name=$(sed -E 's/^.* Test +#[0-9]+: ([^ ]+).*$/\1/' <<<"$first")
  seconds=$(sed -E 's/^.*\*\*\*Timeout +([0-9.]+) sec.*$/\1/' <<<"$first")
  printf '%s timed out after %s s' "$name" "$seconds"
  [ -z "$load" ] || printf ' under load %s' "$load"
  [ "$count" -eq 1 ] || printf '; %s tests timed out in all' "$count"
}

# Appends the 1-minute load average to file every few seconds until killed or
# the run is gone: how busy the machine was, should a test run out of time.
sample_load() {
  local load nap=
  trap '[ -z "$nap" ] || kill "$nap" 2>/dev/null; exit 0' TERM
  while kill -0 "$$" 2>/dev/null; do
    read -r load _ </proc/loadavg && printf '%s\n' "$load" >>"$1"
    sleep 5 &
    nap=$!
    wait "$nap" || true
  done
}

logs=build/run-all
mkdir -p "$logs"
declare -A result seconds
failed=0
started=$SECONDS
for stage in "${chosen[@]}"; do
  echo "== stage $stage"
  stage_start=$SECONDS
  loads="$logs/$stage.loads"
  : >"$loads"
  sampler=
  if [ -r /proc/loadavg ]; then
    sample_load "$loads" &
    sampler=$!
  fi
  set +e
  (set -e; "stage_$stage") 2>&1 | tee "$logs/$stage.log"
  status=${PIPESTATUS[0]}
  set -e
  if [ -n "$sampler" ]; then
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
  fi
  seconds[$stage]=$((SECONDS - stage_start))
  if [ "$status" -eq 0 ]; then
    result[$stage]=passed
  elif [ "$status" -eq 77 ]; then
    why=$(grep -a -v '^[[:space:]]*$' "$logs/$stage.log" | tail -n 1)
    result[$stage]="skipped: ${why#SKIPPED: }"
  else
    why=$(timed_out "$logs/$stage.log" "$(sort -g "$loads" | tail -n 1)") || why=$(first_error "$logs/$stage.log")
    result[$stage]="FAILED (status $status): $why"
    failed=$((failed + 1))
  fi
  echo "== stage $stage ${result[$stage]%%:*} (${seconds[$stage]} s)"
done

echo
echo "== stages (logs in $logs/)"
for stage in "${chosen[@]}"; do
  printf '%-9s %5s s  %s\n' "$stage" "${seconds[$stage]}" "${result[$stage]}"
done
not_named=()
for stage in "${stages[@]}"; do [ -n "${result[$stage]+set}" ] || not_named+=("$stage"); done
[ ${#not_named[@]} -eq 0 ] || echo "not named, so not run: ${not_named[*]}"
echo "== $((${#chosen[@]} - failed)) of ${#chosen[@]} stage(s) did not fail, $failed failed ($((SECONDS - started)) s)"
[ "$failed" -eq 0 ]
