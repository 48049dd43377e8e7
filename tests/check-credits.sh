#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the programs once more with credit values full of characters that
# matter to C, CMake and HTML, and checks that the page shows them escaped.
# Usage: check-credits.sh SOURCE_DIR CXX_COMPILER
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR CXX_COMPILER" >&2
  exit 2
fi
source_dir=$1 compiler=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

homepage='https://example.org/?a=1&b="2"\x'
email='a"b\c@example.org'
author="Smith & Sons <s@example.org> 'q' \$HOME \${X} @Y@ a;b \\\" %s"

cmake -S "$source_dir" -B "$scratch/build" -DCMAKE_CXX_COMPILER="$compiler" -DZARVEN_BUILD_TESTS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DZARVEN_HOMEPAGE="$homepage" -DZARVEN_EMAIL="$email" \
  -DZARVEN_AUTHOR="$author" >"$scratch/configure.log" || { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/build" --target zarven -j4 >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }

mkdir "$scratch/run"
(cd "$scratch/run" && "$scratch/build/zarven" missing.gif 2>/dev/null)
page=$scratch/run/imgindex.htm
failures=0
expect_line() {
  if ! grep -qxF -- "$1" "$page"; then
    echo "FAIL: the page lacks the line: $1"
    failures=$((failures + 1))
  fi
}
expect_line '<A HREF = "https://example.org/?a=1&amp;b=&quot;2&quot;\x">my homepage.</A>'
expect_line "<A HREF = \"mailto:a&quot;b\\c@example.org\">Smith &amp; Sons &lt;s@example.org&gt; 'q' \$HOME \${X} @Y@ a;b \\&quot; %s</A>"
if [ "$failures" -ne 0 ]; then
  echo "---- the page's foot:"
  tail -n 8 "$page"
  exit 1
fi
echo "the odd credit values build and show escaped"
