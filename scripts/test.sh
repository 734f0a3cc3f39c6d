#!/bin/bash
# Builds both targets and runs every test: the Linux tests natively, the
# Windows tests under Wine in a prefix of the run's own.
. "$(dirname "$0")/script-common.sh" || exit 1
no_arguments "usage: scripts/test.sh (no arguments; run it from any folder of the clone)" "$@"
set -u
enter_clone

# Everything this run starts in Wine lives in this clone's prefix: its
# wineserver (and the kernel stand-in it keeps) goes with the run, however
# the run ends. Linux stand-ins are children of the test programs and end
# with them.
stop_wine() {
    for prefix in "$PWD/build/windows/wineprefix" "$PWD/build/windows-release/wineprefix"; do
        [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null
    done
    return 0
}
trap stop_wine EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

build() {
    local start=$SECONDS
    cmake --preset "$1" >"build/configure-$1.log" 2>&1 || { cat "build/configure-$1.log" >&2; return 1; }
    cmake --build --preset "$1" -j "$jobs" || return 1
    echo "tarnvault: the $1 build took $((SECONDS - start)) s"
}
build linux || { echo "tarnvault: the Linux build failed" >&2; exit 1; }
build windows || { echo "tarnvault: the Windows build failed" >&2; exit 1; }
# The native suite again under the sanitizers (clang), in the same ctest run.
build linux-asan || { echo "tarnvault: the AddressSanitizer build failed" >&2; exit 1; }
build linux-tsan || { echo "tarnvault: the ThreadSanitizer build failed" >&2; exit 1; }
# The release trees, whose tests take what ships from outside: the installed
# tree, the import libraries, the packages.
build linux-release || { echo "tarnvault: the Linux release build failed" >&2; exit 1; }
build windows-release || { echo "tarnvault: the Windows release build failed" >&2; exit 1; }

# One ctest run over every build, so that its summary counts every test.
mkdir -p build/all || exit 1
cat >build/all/CTestTestfile.cmake <<CTEST
subdirs("$PWD/build/linux")
subdirs("$PWD/build/windows")
subdirs("$PWD/build/linux-asan")
subdirs("$PWD/build/linux-tsan")
subdirs("$PWD/build/linux-release")
subdirs("$PWD/build/windows-release")
CTEST
start=$SECONDS
ctest --test-dir build/all -j "$jobs" --output-on-failure --timeout 600
status=$?
echo "tarnvault: the tests took $((SECONDS - start)) s"
# The fuzz targets' figures, one line each (runs bounded by TARNVAULT_FUZZ_SECONDS).
cat build/linux-asan/fuzz/*/summary 2>/dev/null | sed 's/^/tarnvault: /'
exit $status
