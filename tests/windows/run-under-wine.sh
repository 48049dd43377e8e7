#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Windows programs with mingw-w64 and runs their tests under
# Wine, in a fresh Wine prefix that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."

export WINEDEBUG=-all
# A crash must not start the debugger, whose trace would land on standard output.
export WINEDLLOVERRIDES="winedbg.exe=d"
WINEPREFIX=$(mktemp -d)
export WINEPREFIX

stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT

# One server kept alive for all runs: a cold start costs seconds, a run against
# a live server some tens of milliseconds.
wineserver -p </dev/null >/dev/null 2>&1
# Mono and Gecko are not wanted, and asking for them would wait on a dialog.
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1

cmake --workflow --preset mingw
