#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and checks that both programs, both
# man pages and the licence land where a user looks for them, and that the
# installed program runs.
# Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in bin/zarven bin/zarven-jpeginfo; do
  [ -x "$prefix/$file" ] || { echo "FAIL: $file is not installed as a program"; status=1; }
done
for file in share/man/man1/zarven.1 share/man/man1/zarven-jpeginfo.1 share/doc/zarven/LICENSE \
  share/doc/zarven/README.md; do
  [ -f "$prefix/$file" ] || { echo "FAIL: $file is not installed"; status=1; }
done

# The installed copy works on its own: the usage line, status 99.
set +e
usage=$(cd "$prefix" && "$prefix/bin/zarven" </dev/null)
code=$?
set -e
[ "$code" -eq 99 ] && [ "$usage" = "Usage: zarven <file(s)>" ] ||
  { echo "FAIL: installed zarven printed '$usage' with status $code"; status=1; }

[ "$status" -eq 0 ] && echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
exit "$status"
