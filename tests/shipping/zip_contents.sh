#!/bin/sh
# Checks the Windows SDK zip and its debugging zip: exactly the files they
# must hold, each entry once, all in one folder tarnvault-VERSION-win64/, the
# DLL and the tool in the SDK linked to the debugging files beside them, the
# SDK's own README, a pkg-config file that works where the zip was unpacked,
# and, given a way to run Windows programs, the unpacked tool running with
# nothing but the DLL beside it.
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
top=tarnvault-$version-win64
expect() { # ZIP FILES... (inside the one top folder)
    zip=$1
    shift
    (cd "$work" && cmake -E tar tf "$zip") | grep -v '/$' | sed "s|^$top/||" | "$here/same_files.sh" "$zip" "$@" ||
        status=1
    outside=$( (cd "$work" && cmake -E tar tf "$zip") | grep -v "^$top/")
    twice=$( (cd "$work" && cmake -E tar tf "$zip") | sort | uniq -d)
    [ -z "$twice" ] || { echo "$(basename "$zip") holds these entries more than once: $twice"; status=1; }
    [ -z "$outside" ] || { echo "$(basename "$zip") holds files outside $top/: $outside"; status=1; }
}
expect "$sdk" LICENSE README.md bin/tarnvault.dll bin/tarnvault.exe include/tarnvault.h lib/libtarnvault.dll.a \
    lib/tarnvault.lib lib/tarnvault.def lib/cmake/tarnvault/tarnvaultConfig.cmake \
    lib/cmake/tarnvault/tarnvaultConfigVersion.cmake lib/pkgconfig/tarnvault.pc
expect "$debug" bin/tarnvault.dll.debug bin/tarnvault.exe.debug
# Both unpack into the same folder: the debugging files land beside their binaries.
(cd "$work" && cmake -E tar xf "$sdk" && cmake -E tar xf "$debug") || exit 1
for binary in tarnvault.dll tarnvault.exe; do
    "$here/check_debug_split.sh" x86_64-w64-mingw32-objcopy x86_64-w64-mingw32-objdump \
        "$work/$top/bin/$binary" "$work/$top/bin/$binary.debug" || status=1
done
# The README is the SDK's own, for Windows developers.
grep -q '^# tarnvault SDK for 64-bit Windows$' "$work/$top/README.md" ||
    { echo "README.md is not the SDK's README: $(head -n 1 "$work/$top/README.md")"; status=1; }
# The pkg-config file finds the unpacked folder from its own place.
cflags=$(PKG_CONFIG_LIBDIR="$work/$top/lib/pkgconfig" pkg-config --cflags --libs tarnvault | sed 's/ *$//')
case "$cflags" in
"-I$work/$top/lib/pkgconfig/../../include -L$work/$top/lib/pkgconfig/../../lib -ltarnvault") ;;
*) echo "pkg-config on the unpacked zip says: $cflags"; status=1 ;;
esac
if [ $# -gt 0 ]; then
    said=$("$@" "$work/$top/bin/tarnvault.exe" --version 2>&1 | tr -d '\r' | head -n 1)
    [ "$said" = "tarnvault $version (library $version)" ] || { echo "the unpacked tarnvault.exe --version said: $said"; status=1; }
    echo "unpacked bin/tarnvault.exe --version: $said"
fi
exit $status
