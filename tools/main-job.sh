#!/usr/bin/env bash
# The main job: builds both targets, then takes one vault through its whole
# life with the Linux library against the Linux driver stand-in, and has the
# Windows library recognise the same file under Wine.
set -u
cd "$(dirname "$0")/.."
tools/setup.sh || exit 1
jobs=$(nproc 2>/dev/null || echo 2)
for preset in linux windows; do
    cmake --preset "$preset" >/dev/null || exit 1
    cmake --build --preset "$preset" -j "$jobs" --target tarnvault tarnvault-demo \
        $([ "$preset" = linux ] && echo tarnvault-standin) >/dev/null || {
        echo "tarnvault: the $preset build failed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tarnvault-main.XXXXXX)
standin_pid=
cleanup() {
    [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
    WINEPREFIX="$work/wineprefix" wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

export TARNVAULT_DEVICE_DIR="$work/devices"
mkdir -p "$TARNVAULT_DEVICE_DIR"
build/linux/tarnvault-standin --dir "$TARNVAULT_DEVICE_DIR" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
    grep -q ready "$work/standin.log" 2>/dev/null && break
    sleep 0.1
done
if ! grep -q ready "$work/standin.log" 2>/dev/null; then
    echo "tarnvault: the driver stand-in did not start" >&2
    cat "$work/standin.log" >&2
    exit 1
fi

echo "== Linux: libtarnvault.so with the driver stand-in =="
build/linux/tarnvault-demo life "$work/demo.tv"
life=$?

echo "== Windows: tarnvault.dll under Wine recognises the same file =="
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
timeout 120 wineboot -i >/dev/null 2>&1
winpath="Z:$(echo "$work/demo.tv" | tr / '\\')"
timeout 120 wine build/windows/tarnvault-demo.exe recognise "$winpath"
windows=$?
[ $life -eq 0 ] && [ $windows -eq 0 ]
