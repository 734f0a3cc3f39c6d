#!/bin/sh
# Installs the kernel-mode stand-in of the vault disk driver in a Wine prefix
# as a kernel service and starts it, or stops and removes it again.
# Usage: wine-driver.sh start|stop PREFIX BUILD_DIR
# The prefix's wineserver must stay up (wineserver -p) while the service is
# meant to run: without it the service ends with the last Wine process.
#
# Wine output goes to files, never to pipes: a Wine process that starts a
# long-lived one (services, winedevice) hands it its descriptors, and a pipe
# held by those would keep the caller waiting.
. "$(dirname "$0")/script-common.sh" || exit 1
wine_arguments "usage: $0 start|stop PREFIX BUILD_DIR" "$@"
set -u
service=tarnvault_standin
sys="$build/tarnvault_standin.sys"
probe="$build/tarnvault-standin-probe.exe"
log="$prefix/wine-driver.log"

# Runs one wine command with a time-out; its output is left in $log.
w() { timeout --kill-after=10 60 wine "$@" </dev/null >"$log" 2>&1; }

state() {
    w sc query "$service"
    tr -d '\r' <"$log" | sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}

case "$action" in
start)
    if [ ! -f "$sys" ] || [ ! -f "$probe" ]; then
        echo "wine-driver: $sys or $probe is missing; build the project first" >&2
        exit 1
    fi
    mkdir -p "$prefix" || exit 1
    # Normally wine-prefix.sh has started it already; then this is a no-op.
    wineserver -p </dev/null >/dev/null 2>&1
    drivers="$prefix/drive_c/windows/system32/drivers"
    mkdir -p "$drivers" && cp -f "$sys" "$drivers/$service.sys" || exit 1
    # A service left over from an earlier run is reused.
    if ! w sc create "$service" type= kernel start= demand \
        binPath= "C:\\windows\\system32\\drivers\\$service.sys" &&
        ! grep -qiE '1073|exists' "$log"; then
        echo "wine-driver: sc create failed: $(cat "$log")" >&2
        exit 1
    fi
    if [ "$(state)" != RUNNING ]; then
        if ! w sc start "$service" && ! grep -q '1056' "$log"; then
            echo "wine-driver: sc start failed: $(cat "$log")" >&2
            exit 1
        fi
    fi
    # Ready once the device answers a request of the stand-in's own.
    tries=0
    until timeout --kill-after=5 30 wine "$probe" </dev/null >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -ge 30 ]; then
            echo "wine-driver: \\\\.\\TARNDISK does not answer (service state: $(state))" >&2
            exit 1
        fi
        sleep 1
    done
    echo "wine-driver: $service running"
    ;;
stop)
    w sc stop "$service"
    tries=0
    while :; do
        current=$(state)
        [ "$current" = RUNNING ] || [ "$current" = STOP_PENDING ] || break
        tries=$((tries + 1))
        [ "$tries" -ge 20 ] && break
        sleep 1
    done
    w sc delete "$service"
    echo "wine-driver: $service stopped and removed"
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac
