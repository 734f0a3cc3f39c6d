#!/bin/sh
# Runs a Windows program under Wine in the build's own prefix, with a time-out.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
# The program's output goes through a file: Wine may start helper processes
# (services, the desktop) that outlive the program and would otherwise hold
# the caller's pipe open, keeping ctest waiting for them.
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES='mscoree,mshtml='
out=$(mktemp "${TMPDIR:-/tmp}/tarnvault-wine.XXXXXX") || exit 1
timeout --kill-after=10 "${TV_WINE_TIMEOUT:-300}" wine "$@" </dev/null >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit $status
