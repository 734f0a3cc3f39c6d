#!/bin/sh
# Runs a Windows program under Wine in the build's own prefix, with a time-out.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
# The program's output goes through a file in the prefix: Wine may start
# helper processes (services, the desktop) that outlive the program and would
# otherwise hold the caller's pipe open, keeping ctest waiting for them.
if [ $# -lt 2 ]; then
    echo "usage: $0 PREFIX PROGRAM [ARGS...]" >&2
    exit 2
fi
. "$(dirname "$0")/script-common.sh" || exit 1
prefix=$(absolute_path "$1")
shift
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES='mscoree,mshtml='
mkdir -p "$prefix" || { echo "wine-run: cannot make the prefix folder $prefix" >&2; exit 1; }
out=$(mktemp "$prefix/run-output.XXXXXX") || { echo "wine-run: cannot make an output file in $prefix" >&2; exit 1; }
run() { timeout --kill-after=10 "${TV_WINE_TIMEOUT:-300}" wine "$@" </dev/null >"$out" 2>&1; }
run "$@"
status=$?
# A failure with no output at all is Wine failing to start the program (every
# program run this way prints before it can fail; Wine's own start-up errors
# are silenced by WINEDEBUG=-all). That is seen rarely on a loaded machine:
# say so, and start the program once more with Wine's errors shown.
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
    echo "wine-run: $1 ended with status $status before printing anything; starting it again"
    WINEDEBUG=err+all run "$@"
    status=$?
fi
# A test program that ends with 75 saw Wine hang on a step that a watchdog
# of its own guards (see tests/support/process/wine_hang_guard.h): run it once more.
if [ "$status" -eq 75 ]; then
    cat "$out"
    echo "wine-run: $1 ended with status 75 (Wine hung); starting it again"
    run "$@"
    status=$?
fi
cat "$out"
rm -f "$out"
exit $status
