#!/usr/bin/env bash
# Builds both targets and runs every test: the Linux tests natively, the
# Windows tests under Wine in a prefix of the run's own.
set -u
cd "$(dirname "$0")/.."
tools/setup.sh || exit 1
jobs=$(nproc 2>/dev/null || echo 2)

build() {
    cmake --preset "$1" >"build-$1-configure.log" 2>&1 || { cat "build-$1-configure.log"; return 1; }
    rm -f "build-$1-configure.log"
    cmake --build --preset "$1" -j "$jobs"
}
build linux || { echo "tarnvault: the Linux build failed" >&2; exit 1; }
build windows || { echo "tarnvault: the Windows build failed" >&2; exit 1; }

ctest --preset linux -j "$jobs"
linux=$?
# The Windows tests share one Wine prefix, and with it one wineserver.
ctest --preset windows -j "$jobs"
windows=$?
WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null

if [ $linux -ne 0 ] || [ $windows -ne 0 ]; then
    echo "tarnvault: tests failed (Linux: $([ $linux -eq 0 ] && echo passed || echo failed), Windows: $([ $windows -eq 0 ] && echo passed || echo failed))"
    exit 1
fi
