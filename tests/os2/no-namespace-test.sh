#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The OS/2 half of the DOS cases where no mount namespace can be had, the two
# ways a newcomer meets that: in a container whose seccomp profile refuses
# unshare and mount (tests/no_namespace_launcher.cc), and as root in a chroot
# whose / is no mount point, where unshare cannot make / private. Each run must
# pass every case, and must be seen to have done without the namespace.
#
# The chroot is made here: in a mount namespace of this script's own (as
# another user than root, in a user namespace), a folder on a tmpfs gets the
# host's /usr, /etc, /dev, /proc, /sys, /tmp and this clone bound into it; the
# folder itself is no mount point. Where this script cannot make one (itself
# in a chroot or container), that half says so and is skipped.
#
# Usage: no-namespace-test.sh LXLOAD LAUNCHER BIN_DIR HOMEPAGE EMAIL AUTHOR
#   LXLOAD is the test loader; LAUNCHER is no_namespace_launcher, both built by
#   tests/os2/CMakeLists.txt; BIN_DIR holds ZARVEN.EXE, JPGINFO.EXE and
#   RUN.EXE; the credits are the build's.
set -uo pipefail
if [ $# -ne 6 ]; then
  echo "usage: $0 LXLOAD LAUNCHER BIN_DIR HOMEPAGE EMAIL AUTHOR" >&2
  exit 2
fi
cd "$(dirname "$0")/../.." || exit 2
root=$PWD
loader=$(realpath "$1") launcher=$(realpath "$2") bin=$(realpath "$3")
credits=("$4" "$5" "$6")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# Starts the OS/2 half through COMMAND... in the background, its output to
# $scratch/WHAT.out and its status to $scratch/WHAT.status.
start() {
  local what=$1
  shift
  { "$@" >"$scratch/$what.out" 2>&1; echo $? >"$scratch/$what.status"; } &
}
# The run must have passed, and must say why it had no namespace, with WORDS
# among that.
expect_without_namespace() {
  local what=$1 words=$2 status
  status=$(cat "$scratch/$what.status")
  if [ "$status" -ne 0 ]; then
    echo "FAIL [$what]: status $status: $(grep -a -m 1 -E 'FAIL|rror|cannot' "$scratch/$what.out")"
    tail -n 5 "$scratch/$what.out"
    failed=1
  elif ! grep -q "no mount namespace here.*$words" "$scratch/$what.out"; then
    echo "FAIL [$what]: the cases passed, but not for want of a namespace:"
    cat "$scratch/$what.out"
    failed=1
  else
    echo "ok [$what]: $(grep -m 1 'no mount namespace here' "$scratch/$what.out")"
    grep -m 1 'runs in' "$scratch/$what.out"
  fi
}
cases=(bash "$root/tests/dos/run.sh" --os2 "$loader" "$bin" "$root/samples" "${credits[@]}")

[ -x "$launcher" ] || { echo "FAIL: the launcher does not build"; exit 1; }
# Both ways at once: each spends most of its time making its test disks.
start seccomp "$launcher" "${cases[@]}"
namespace=(unshare --mount --propagation private)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount)
if ! refused=$("${namespace[@]}" true 2>&1); then
  chroot_refused="SKIP [chroot]: no chroot can be made here: ${refused:-unshare failed}"
else
  # Bash in the new namespace makes the chroot and runs the cases in it.
  # shellcheck disable=SC2016
  make_chroot='
    set -e
    top=$1 clone=$2
    shift 2
    mount -t tmpfs tmpfs "$top"
    new=$top/root
    mkdir "$new"
    for dir in usr etc dev proc sys tmp; do
      mkdir "$new/$dir"
      mount --rbind "/$dir" "$new/$dir"
    done
    for link in bin lib lib32 lib64 libx32 sbin; do
      if [ -L "/$link" ]; then cp -P "/$link" "$new/$link"; elif [ -d "/$link" ]; then
        mkdir "$new/$link"
        mount --rbind "/$link" "$new/$link"
      fi
    done
    mkdir -p "$new$clone"
    mount --rbind "$clone" "$new$clone"
    # / of the chroot is a folder of the tmpfs, no mount point of its own.
    if mountpoint -q "$new"; then echo "the chroot is a mount point"; exit 1; fi
    exec chroot "$new" "$@"'
  mkdir "$scratch/top"
  start chroot "${namespace[@]}" bash -c "$make_chroot" bash "$scratch/top" "$root" "${cases[@]}"
fi
wait
echo "== under a seccomp filter that refuses unshare and mount"
expect_without_namespace seccomp 'Operation not permitted'
echo "== as root in a chroot whose / is no mount point"
if [ -n "${chroot_refused:-}" ]; then echo "$chroot_refused"; else expect_without_namespace chroot 'propagation'; fi
if [ "$failed" -eq 0 ]; then
  if [ -n "${chroot_refused:-}" ]; then ways="under seccomp (no chroot here)"; else ways="under seccomp and in a chroot"; fi
  echo "the OS/2 half passed without a mount namespace, $ways"
fi
exit "$failed"
