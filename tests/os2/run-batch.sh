#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Stands in for dosbox in tests/dos/run.sh when ZARVEN_DOS_RUNNER=os2, so that
# the DOS cases run against the OS/2 half of the programs. It takes the same
# configuration (-conf FILE): its [autoexec] mounts folders and FAT images as
# drives and calls the batch file of the cases, whose lines this script runs
# itself, each program through the OS/2 test loader under qemu-i386.
#
# Each image's files are unpacked, with their read-only, hidden and system
# attributes as the first byte of the user.DOSATTRIB extended attribute, into
# a tmpfs of its own that has the image's free space in whole 4 KB pages (so a
# full disk stays full). After the runs they are copied to IMAGE.d, where the
# checks look. All of it happens in a mount namespace of its own.
#
# Usage: run-batch.sh -conf FILE   (ZARVEN_LXLOAD names the loader)
set -uo pipefail
if [ $# -ne 2 ] || [ "$1" != -conf ] || [ -z "${ZARVEN_LXLOAD:-}" ]; then
  echo "usage: ZARVEN_LXLOAD=LOADER $0 -conf FILE" >&2
  exit 2
fi
conf=$2
if [ -z "${ZARVEN_OS2_NAMESPACE:-}" ]; then
  export ZARVEN_OS2_NAMESPACE=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --mount --propagation private bash "$0" "$@"
  fi
  exec unshare --user --map-root-user --mount bash "$0" "$@"
fi
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1

declare -A folder_of  # drive letter (upper case) -> host folder
declare -A current    # drive letter -> current directory, as \PATH
mounted=()

# The image's files in a tmpfs mounted at IMAGE.mnt, as drive LETTER.
unpack() {
  local image=$1 letter=$2
  local staging=$image.staging mnt=$image.mnt
  mkdir -p "$staging" "$mnt" "$image.d"
  mcopy -s -i "$image" '::*' "$staging/" 2>/dev/null
  local free pages
  free=$(mdir -i "$image" :: | sed -n 's/^ *\([0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
  pages=$(find "$staging" -type f -printf '%s\n' | awk '{ pages += int(($1 + 4095) / 4096) } END { print pages + 0 }')
  pages=$((pages + free / 4096))
  mount -t tmpfs -o "size=$((pages > 0 ? pages * 4096 : 4096)),mode=0755" tmpfs "$mnt" ||
    { echo "run-batch.sh: cannot mount a tmpfs for $image"; exit 1; }
  mounted+=("$image")
  cp -a "$staging/." "$mnt/" || { echo "run-batch.sh: the files of $image do not fit their tmpfs"; exit 1; }
  rm -rf "$staging"
  # mattrib lists "  A  SH      ::/DIR/NAME": the letters, then the path.
  local letters path bits
  while IFS= read -r line; do
    letters=${line%%::/*}
    path=${line#*::/}
    bits=0
    [[ $letters == *R* ]] && bits=$((bits | 1))
    [[ $letters == *H* ]] && bits=$((bits | 2))
    [[ $letters == *S* ]] && bits=$((bits | 4))
    [ "$bits" -eq 0 ] && continue
    setfattr -n user.DOSATTRIB -v "$(printf '0x%02x' "$bits")" "$mnt/$path" ||
      { echo "run-batch.sh: cannot set the attributes of $path (user extended attributes on tmpfs?)"; exit 1; }
  done < <(mattrib -i "$image" -/ ::)
  folder_of[$letter]=$mnt
  current[$letter]='\'
  echo "drive $letter: $image, $((free / 4096 * 4)) KB free"
}

# A DOS name (D:\NAME, or relative to the current drive's directory) on the host.
host_name() {
  local name=$1 letter=$drive
  if [[ $name == ?:* ]]; then
    letter=${name:0:1}
    letter=${letter^^}
    name=${name:2}
  fi
  [[ $name == \\* ]] || name=${current[$letter]%\\}\\$name
  REPLY=${folder_of[$letter]}${name//\\//}
}

# The file of that name in a folder, whatever its letter case.
find_in() {
  local entry
  for entry in "$1"/*; do
    [ "${entry##*/}" = "$2" ] || [ "${entry##*/}" = "${2,,}" ] || [ "${entry##*/}" = "${2^^}" ] || continue
    REPLY=$entry
    return 0
  done
  return 1
}

batch=
in_autoexec=0
while IFS= read -r line; do
  case $line in
    '[autoexec]') in_autoexec=1 ;;
    '['*) in_autoexec=0 ;;
    *)
      [ "$in_autoexec" -eq 1 ] && [ -n "$line" ] || continue
      if [[ $line =~ ^mount\ ([a-z])\ \"([^\"]*)\"$ ]]; then
        letter=${BASH_REMATCH[1]^^}
        folder_of[$letter]=${BASH_REMATCH[2]}
        current[$letter]='\'
      elif [[ $line =~ ^imgmount\ ([a-z])\ \"([^\"]*)\" ]]; then
        unpack "${BASH_REMATCH[2]}" "${BASH_REMATCH[1]^^}"
      elif [[ $line =~ ^call\ (.*)$ ]]; then
        batch=${BASH_REMATCH[1]}
      elif [ "$line" != exit ]; then
        echo "run-batch.sh: cannot do: $line"
        exit 1
      fi
      ;;
  esac
done <"$conf"
[ -n "$batch" ] || { echo "run-batch.sh: no batch file is called"; exit 1; }

drive=C
runs=0
started=$(date +%s%N)
host_name "$batch"
while IFS= read -r line; do
  line=${line%$'\r'}
  if [[ $line =~ ^([A-Za-z]):$ ]]; then
    drive=${BASH_REMATCH[1]^^}
  elif [[ $line =~ ^CD\ (.*)$ ]]; then
    current[$drive]=${BASH_REMATCH[1]}
  elif [[ $line =~ ^IF\ EXIST\ ([^ ]+)\ COPY\ ([^ ]+)\ ([^ ]+)$ ]]; then
    host_name "${BASH_REMATCH[3]}"
    target=$REPLY
    host_name .
    if find_in "$REPLY" "${BASH_REMATCH[1]}"; then cp "$REPLY" "$target"; fi
  elif [[ $line =~ ^[^\ ]*RUN.EXE\ ([^\ ]+)\ ([^\ ]+)(\ (.*))?$ ]]; then
    # RUN BASE PROGRAM ARGUMENTS: the streams and the status go to BASE.*.
    program=${BASH_REMATCH[2]}
    arguments=${BASH_REMATCH[4]}
    host_name "${BASH_REMATCH[1]}"
    base=$REPLY
    host_name "$program"
    executable=$REPLY
    host_name .
    (
      cd "$REPLY" || exit 1
      timeout -k 5 "${ZARVEN_LXLOAD_TIMEOUT:-60}" qemu-i386 "$ZARVEN_LXLOAD" --root "${folder_of[$drive]}" \
        --drive "$drive" --name "$program" "$executable" "$arguments" </dev/null >"$base.OUT" 2>"$base.ERR"
      printf '%s' "$?" >"$base.RC"
    )
    runs=$((runs + 1))
  else
    echo "run-batch.sh: cannot run: $line"
    exit 1
  fi
done <"$REPLY"
milliseconds=$((($(date +%s%N) - started) / 1000000))
timing="lxload ran $runs programs in $milliseconds ms, $((milliseconds / (runs > 0 ? runs : 1))) ms a run"
echo "$timing"
[ -z "${ZARVEN_OS2_TIMING:-}" ] || echo "$timing" >"$ZARVEN_OS2_TIMING"

for image in "${mounted[@]}"; do
  cp -a "$image.mnt/." "$image.d/"
  umount "$image.mnt"
  rmdir "$image.mnt"
done
