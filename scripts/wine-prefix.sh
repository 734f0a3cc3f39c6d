#!/bin/sh
# Prepares and tears down the Wine prefix of a Windows test run.
# Usage: wine-prefix.sh setup|cleanup PREFIX BUILD_DIR
# (the driver stand-in is started and stopped by wine-driver.sh)
. "$(dirname "$0")/script-common.sh" || exit 1
wine_arguments "usage: $0 setup|cleanup PREFIX BUILD_DIR" "$@"
set -u
w() { timeout --kill-after=10 120 wine "$@"; }

case "$action" in
setup)
    mkdir -p "$prefix" || { echo "cannot make the prefix folder $prefix" >&2; exit 1; }
    restart() {
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
        wineserver -p </dev/null >/dev/null 2>&1
    }
    # A server that outlives single wine calls keeps started services alive.
    # Its descriptors go to /dev/null: the server outlives this script, and a
    # pipe it held (ctest's output) would keep ctest waiting for it.
    wineserver -p </dev/null >/dev/null 2>&1 # exits 2 when one is up already
    if [ ! -f "$prefix/system.reg" ]; then
        timeout --kill-after=10 180 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
    fi
    # Lets test programs create windows without a display. The desktop
    # process reads the setting when it starts, and a fresh prefix comes up
    # with two service managers: a restarted server starts one of each, right.
    if ! grep -q '"Graphics"="null"' "$prefix/user.reg" 2>/dev/null; then
        w reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || exit 1
        restart
    fi
    echo "wine prefix ready: $prefix"
    ;;
cleanup)
    wineserver -k 2>/dev/null
    echo "wineserver stopped"
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac
