#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Stands in for dosbox in tests/dos/run.sh --os2, so that the DOS cases run
# against the OS/2 half of the programs. It takes the same configuration
# (-conf FILE): its [autoexec] mounts folders and FAT images as drives and
# calls the batch file of the cases, whose lines this script runs itself, each
# program through the OS/2 test loader under qemu-i386.
#
# Each image's files are unpacked, with their read-only, hidden and system
# attributes as the first byte of the user.DOSATTRIB extended attribute, into
# IMAGE.d, where the checks look. Where a mount namespace can be had (as root,
# or in a user namespace of its own), the runs see them in a tmpfs that has the
# image's free space in whole 4 KB pages, so that a full disk stays full. Where
# none can be had (a chroot whose / is no mount point, a container that refuses
# unshare), the files lie in a plain folder and a program run on that drive
# may write no file larger than the image's free space (ulimit -f): the page
# that does not fit the disk still fails to be written.
#
# Usage: run-batch.sh --loader LXLOAD [--run-timeout SECONDS] -conf FILE
#   LXLOAD is the test loader (a 32-bit Linux program, run by qemu-i386); each
#   program it runs is stopped after SECONDS (60). Nothing is read from the
#   environment.
set -uo pipefail
usage() {
  echo "usage: $0 --loader LXLOAD [--run-timeout SECONDS] -conf FILE" >&2
  exit 2
}
loader="" run_timeout=60 conf="" in_namespace=0
given=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --loader) [ $# -ge 2 ] || usage; loader=$2; shift 2 ;;
    --run-timeout) [[ ${2:-} =~ ^[0-9]+$ ]] || usage; run_timeout=$2; shift 2 ;;
    -conf) [ $# -ge 2 ] || usage; conf=$2; shift 2 ;;
    # Given by this script to itself once it runs in a mount namespace.
    --in-namespace) in_namespace=1; shift ;;
    *) usage ;;
  esac
done
[ -n "$loader" ] && [ -n "$conf" ] || usage

# Says WHY the images' files lie in plain folders, and what follows for the runs.
say_plain_folders() {
  echo "run-batch.sh: $1, so the images' files lie in plain folders, and a file may grow no larger than its" \
    "image's free space"
}

if [ "$in_namespace" -eq 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    namespace=(unshare --mount --propagation private)
  else
    namespace=(unshare --user --map-root-user --mount)
  fi
  if refused=$("${namespace[@]}" true 2>&1); then
    exec "${namespace[@]}" bash "$0" --in-namespace "${given[@]}"
  fi
  say_plain_folders "no mount namespace here (${refused:-'${namespace[*]}' failed})"
fi
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1

# A loader that cannot start is said once, before any case.
said=$(qemu-i386 "$loader" 2>&1 </dev/null)
if [[ $said != *"usage: lxload"* ]]; then
  echo "run-batch.sh: the test loader does not start under qemu-i386 ($loader): ${said:-it said nothing}"
  exit 1
fi

declare -A folder_of  # drive letter (upper case) -> host folder
declare -A current    # drive letter -> current directory, as \PATH
mounted=()

declare -A limit_of   # drive letter -> the largest file, in KB, in a plain folder
tmpfs_refused=

# The image's files in IMAGE.d, as drive LETTER: in a tmpfs mounted at
# IMAGE.mnt while the programs run, or in the plain folder.
unpack() {
  local image=$1 letter=$2
  local staging=$image.d
  mkdir -p "$staging"
  mcopy -s -i "$image" '::*' "$staging/" 2>/dev/null
  local free pages
  free=$(mdir -i "$image" :: | sed -n 's/^ *\([0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
  folder_of[$letter]=$staging
  if [ "$in_namespace" -eq 1 ] && [ -z "$tmpfs_refused" ]; then
    local mnt=$image.mnt
    mkdir -p "$mnt"
    pages=$(find "$staging" -type f -printf '%s\n' | awk '{ pages += int(($1 + 4095) / 4096) } END { print pages + 0 }')
    pages=$((pages + free / 4096))
    if tmpfs_refused=$(mount -t tmpfs -o "size=$((pages > 0 ? pages * 4096 : 4096)),mode=0755" tmpfs "$mnt" 2>&1); then
      mounted+=("$image")
      cp -a "$staging/." "$mnt/" || { echo "run-batch.sh: the files of $image do not fit their tmpfs"; exit 1; }
      rm -rf "$staging"
      mkdir "$staging"
      folder_of[$letter]=$mnt
    else
      rmdir "$mnt"
      say_plain_folders "no tmpfs can be mounted here (${tmpfs_refused:-mount failed})"
      tmpfs_refused=${tmpfs_refused:-mount failed}
    fi
  fi
  [ "${folder_of[$letter]}" = "$staging" ] && limit_of[$letter]=$((free / 1024))
  # mattrib lists "  A  SH      ::/DIR/NAME": the letters, then the path.
  local line letters path bits
  while IFS= read -r line; do
    letters=${line%%::/*}
    path=${line#*::/}
    bits=0
    [[ $letters == *R* ]] && bits=$((bits | 1))
    [[ $letters == *H* ]] && bits=$((bits | 2))
    [[ $letters == *S* ]] && bits=$((bits | 4))
    [ "$bits" -eq 0 ] && continue
    setfattr -n user.DOSATTRIB -v "$(printf '0x%02x' "$bits")" "${folder_of[$letter]}/$path" ||
      { echo "run-batch.sh: cannot set the attributes of $path (user extended attributes on this file system?)"; exit 1; }
  done < <(mattrib -i "$image" -/ ::)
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
batch_file=$REPLY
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
    # IF EXIST sees files only, not a folder of that name.
    if find_in "$REPLY" "${BASH_REMATCH[1]}" && [ -f "$REPLY" ]; then cp "$REPLY" "$target"; fi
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
      # A plain folder is no smaller than the disk it stands for: a write past
      # the image's free space fails (EFBIG) as it would on the full disk.
      if [ -n "${limit_of[$drive]:-}" ]; then
        trap '' XFSZ
        ulimit -f "${limit_of[$drive]}"
      fi
      timeout -k 5 "$run_timeout" qemu-i386 "$loader" --root "${folder_of[$drive]}" \
        --drive "$drive" --name "$program" "$executable" "$arguments" </dev/null >"$base.OUT" 2>"$base.ERR"
      printf '%s' "$?" >"$base.RC"
    )
    runs=$((runs + 1))
  else
    echo "run-batch.sh: cannot run: $line"
    exit 1
  fi
done <"$batch_file"
milliseconds=$((($(date +%s%N) - started) / 1000000))
echo "lxload ran $runs programs in $milliseconds ms, $((milliseconds / (runs > 0 ? runs : 1))) ms a run"

for image in "${mounted[@]}"; do
  cp -a "$image.mnt/." "$image.d/"
  umount "$image.mnt"
  rmdir "$image.mnt"
done
