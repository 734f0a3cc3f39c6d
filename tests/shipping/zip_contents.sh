#!/bin/sh
# Checks the Windows SDK zip and its debugging zip: exactly the files they
# must hold, the DLL and the tool in the SDK linked to the debugging files
# beside them, and, given a way to run Windows programs, the unpacked tool
# running with nothing but the DLL beside it.
# Usage: zip_contents.sh PACKAGE_DIR VERSION [RUNNER...]
set -u
[ $# -ge 2 ] || { echo "usage: $0 PACKAGE_DIR VERSION [RUNNER...]" >&2; exit 2; }
packages=$1 version=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
sdk=$packages/tarnvault-$version-win64.zip debug=$packages/tarnvault-$version-win64-debug.zip
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnvault-zip.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
expect() { # ZIP FILES...
    zip=$1
    shift
    (cd "$work" && cmake -E tar tf "$zip") | grep -v '/$' | "$here/same_files.sh" "$zip" "$@" || status=1
}
expect "$sdk" LICENSE README.md bin/tarnvault.dll bin/tarnvault.exe include/tarnvault.h lib/libtarnvault.dll.a \
    lib/tarnvault.lib lib/tarnvault.def lib/cmake/tarnvault/tarnvaultConfig.cmake \
    lib/cmake/tarnvault/tarnvaultConfigVersion.cmake
expect "$debug" bin/tarnvault.dll.debug bin/tarnvault.exe.debug
(cd "$work" && cmake -E tar xf "$sdk" && cmake -E tar xf "$debug") || exit 1
for binary in tarnvault.dll tarnvault.exe; do
    "$here/check_debug_split.sh" x86_64-w64-mingw32-objcopy x86_64-w64-mingw32-objdump \
        "$work/bin/$binary" "$work/bin/$binary.debug" || status=1
done
if [ $# -gt 0 ]; then
    said=$("$@" "$work/bin/tarnvault.exe" --version 2>&1 | tr -d '\r')
    [ "$said" = "tarnvault $version" ] || { echo "the unpacked tarnvault.exe --version said: $said"; status=1; }
    echo "unpacked bin/tarnvault.exe --version: $said"
fi
exit $status
