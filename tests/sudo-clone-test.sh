#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test command run through sudo leaves the clone its user's: a throwaway
# user gets a copy of this clone, runs the named stages (deb and os2zip by
# default) as sudo runs them, as root with SUDO_UID and SUDO_GID set (through
# sudo itself where it is installed and lets this user, else with the same
# environment), and then, as that user, the README's next commands must work:
# cmake --workflow --preset deb, cmake --workflow --preset os2 and rm -rf
# build. The user and its files are removed at the end.
#
# Usage (as root): bash tests/sudo-clone-test.sh [STAGE...]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
[ "$(id -u)" -eq 0 ] || { echo "sudo-clone-test.sh: run this as root (it adds and removes a user)" >&2; exit 2; }
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(deb os2zip)
scratch=$(mktemp -d)
chmod 0755 "$scratch"
user=zarven-sudo-$$
cleanup() {
  rm -f "/etc/sudoers.d/$user"
  userdel "$user" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
useradd --no-create-home --home-dir "$scratch/home" --shell /bin/bash --user-group "$user" ||
  { echo "FAIL: useradd $user failed"; exit 1; }
install -d -o "$user" -g "$user" -m 0700 "$scratch/home"
uid=$(id -u "$user") gid=$(id -g "$user")
as_user() { setpriv --reuid="$uid" --regid="$gid" --init-groups env HOME="$scratch/home" USER="$user" LOGNAME="$user" "$@"; }
clone=$scratch/home/zarven
as_user mkdir "$clone"
git ls-files -z | tar --null -T - -cf - | as_user tar -C "$clone" -xf - || { echo "FAIL: copying the clone"; exit 1; }

failed=0
echo "== as root through sudo: bash tests/run-all.sh ${stages[*]}"
if command -v sudo >/dev/null; then
  echo "$user ALL=(root) NOPASSWD: ALL" >"/etc/sudoers.d/$user"
  chmod 0440 "/etc/sudoers.d/$user"
  # sudo clears the environment; the build's share of the cores is passed on.
  parallel=()
  for name in CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
    [ -z "${!name:-}" ] || parallel+=("$name=${!name}")
  done
  (cd "$clone" && as_user sudo -n env "${parallel[@]}" bash tests/run-all.sh "${stages[@]}") >"$scratch/run.log" 2>&1 ||
    failed=1
else
  echo "(sudo is not installed: root runs it with the environment sudo gives)"
  (cd "$clone" && env SUDO_UID="$uid" SUDO_GID="$gid" SUDO_USER="$user" bash tests/run-all.sh "${stages[@]}") \
    >"$scratch/run.log" 2>&1 || failed=1
fi
sed -n '/^== stages/,$p' "$scratch/run.log"
[ "$failed" -eq 0 ] || { echo "FAIL: the stages did not pass through sudo"; exit 1; }

strangers=$(find "$clone" ! -user "$user" | sed -n 1,5p)
if [ -n "$strangers" ]; then
  echo "FAIL: files in the clone not $user's after the run, such as:"
  printf '  %s\n' $strangers
  failed=1
fi
for command in 'cmake --workflow --preset deb' 'cmake --workflow --preset os2' 'rm -rf build'; do
  if (cd "$clone" && as_user $command) >"$scratch/command.log" 2>&1; then
    echo "ok - as $user: $command"
  else
    echo "FAIL: as $user, '$command' failed: $(grep -a -m 1 -i -E 'error|denied|cannot' "$scratch/command.log")"
    failed=1
  fi
done
[ ! -e "$clone/build" ] || { echo "FAIL: build is still there"; failed=1; }
[ "$failed" -eq 0 ] && echo "the clone stayed $user's and the README's commands worked for $user"
exit "$failed"
