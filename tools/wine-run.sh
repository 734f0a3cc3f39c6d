#!/bin/sh
# Runs a Windows program under Wine in the build's own prefix, with a time-out.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES='mscoree,mshtml='
exec timeout --kill-after=10 "${TV_WINE_TIMEOUT:-300}" wine "$@"
