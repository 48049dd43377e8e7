#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Windows programs with mingw-w64 and runs their tests under
# Wine, in a fresh Wine prefix that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/windows/wine-prefix.sh

trap wine_stop EXIT
wine_start
cmake --workflow --preset mingw
