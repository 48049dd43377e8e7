# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the scripts that run the Windows programs under Wine. wine_start
# makes a fresh Wine prefix with one server kept alive for all runs (a cold
# start costs seconds, a run against a live server some tens of milliseconds);
# wine_stop ends the server and removes the prefix. Every failure is said.

export WINEDEBUG=-all
# Wine turns Unix names and arguments into Windows ones by the locale's
# character set: in UTF-8 they are the same characters.
export LC_ALL=C.UTF-8
# A crash must not start the debugger, whose trace would land on standard output.
export WINEDLLOVERRIDES="winedbg.exe=d"

wine_start() {
  local tool log
  for tool in wine wineboot; do
    command -v "$tool" >/dev/null ||
      { echo "$0: $tool is missing (Debian packages wine and wine64)" >&2; return 1; }
  done
  # Debian's wine64 puts the server in /usr/lib/wine; the wine package links it into PATH.
  wineserver=$(command -v wineserver || ls /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver 2>/dev/null | head -n 1)
  [ -n "$wineserver" ] || { echo "$0: wineserver is missing (Debian packages wine and wine64)" >&2; return 1; }
  WINEPREFIX=$(mktemp -d)
  export WINEPREFIX
  log=$WINEPREFIX.log
  "$wineserver" -p </dev/null >"$log" 2>&1 ||
    { echo "$0: '$wineserver -p' failed with status $?:" >&2; cat "$log" >&2; return 1; }
  # Mono and Gecko are not wanted, and asking for them would wait on a dialog.
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mscoree,mshtml=" wineboot -i </dev/null >"$log" 2>&1 ||
    { echo "$0: 'wineboot -i' failed with status $?:" >&2; cat "$log" >&2; return 1; }
  rm -f "$log"
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "${wineserver:-wineserver}" -k </dev/null >/dev/null 2>&1 || true
  "${wineserver:-wineserver}" -w </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX.log"
}
