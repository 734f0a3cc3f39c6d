#!/bin/sh
# Prepares and tears down the Wine prefix of a Windows test run.
# Usage: wine-prefix.sh setup|cleanup PREFIX BUILD_DIR
# (the driver stand-in is started and stopped by wine-driver.sh)
set -u
action=$1
prefix=$2
build=$3
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
w() { timeout --kill-after=10 120 wine "$@"; }

case "$action" in
setup)
    mkdir -p "$prefix"
    # A server that outlives single wine calls keeps started services alive.
    # Its descriptors go to /dev/null: the server outlives this script, and a
    # pipe it held (ctest's output) would keep ctest waiting for it.
    wineserver -p </dev/null >/dev/null 2>&1 # exits 2 when one is up already
    if [ ! -f "$prefix/system.reg" ]; then
        timeout --kill-after=10 180 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
        # A fresh prefix comes up with two service managers, and sc then talks
        # to either; a restarted server starts just one.
        wineserver -k 2>/dev/null
        wineserver -p </dev/null >/dev/null 2>&1 # exits 2 when one is up already
    fi
    # Lets test programs create windows without a display.
    w reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || exit 1
    echo "wine prefix ready: $prefix"
    ;;
cleanup)
    wineserver -k 2>/dev/null
    echo "wineserver stopped"
    ;;
*)
    echo "usage: $0 setup|cleanup PREFIX BUILD_DIR" >&2
    exit 2
    ;;
esac
