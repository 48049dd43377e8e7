#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes sure that the named Debian packages are installed. PACKAGE:ARCH names a
# library of another architecture (liburing-dev:arm64), which needs that
# architecture added to dpkg first. As root it adds the architecture and
# installs what is missing; otherwise it prints the lines to run and exits 1.
#
# Usage: bash packaging/need-packages.sh WHO PACKAGE...   (WHO names the caller in messages)
set -euo pipefail
who=$1
shift
if ! command -v dpkg-query >/dev/null; then
  echo "$who: not a Debian system, so the packages cannot be checked; needed: $*"
  exit 0
fi

missing=()
architectures=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep 'install ok installed' >/dev/null && continue
  missing+=("$package")
  if [[ $package == *:* ]]; then
    architecture=${package#*:}
    if [ "$architecture" != "$(dpkg --print-architecture)" ] &&
      ! dpkg --print-foreign-architectures | grep -x "$architecture" >/dev/null &&
      [[ " ${architectures[*]} " != *" $architecture "* ]]; then
      architectures+=("$architecture")
    fi
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "$who: these Debian packages are missing: ${missing[*]}" >&2
  echo "Install them (as root), then run this again:" >&2
  for architecture in "${architectures[@]}"; do
    echo "  sudo dpkg --add-architecture $architecture" >&2
  done
  echo "  sudo apt-get update && sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "== $who: installing ${missing[*]}"
for architecture in "${architectures[@]}"; do
  dpkg --add-architecture "$architecture"
done
export DEBIAN_FRONTEND=noninteractive
apt-get update -o DPkg::Lock::Timeout=600
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
