#!/bin/sh
# Follows the SDK README from the unpacked zip as a Windows developer would:
# saves its example program, builds it with the README's commands as they
# stand there, once with Microsoft's command lines (run by clang-cl and
# lld-link under the names cl and link) and once with mingw-w64, runs each
# build under Wine beside the DLL, runs its pkg-config line, and finds the
# CMake package the way it says a toolchain confined to its find root must.
# This machine has no Microsoft C runtime, so the link step gets
# /nodefaultlib /entry:main through LINK, the variable both linkers read.
# Usage: sdk_readme.sh PACKAGE_DIR VERSION WORK_DIR TOOLCHAIN WINE_RUN WINE_PREFIX
set -u
[ $# -eq 6 ] || { echo "usage: $0 PACKAGE_DIR VERSION WORK_DIR TOOLCHAIN WINE_RUN WINE_PREFIX" >&2; exit 2; }
packages=$1 version=$2 work=$3 toolchain=$4 wine_run=$5 wine_prefix=$6
here=$(cd "$(dirname "$0")" && pwd)
top=tarnvault-$version-win64
rm -rf "$work" && mkdir -p "$work/shims" || exit 1
(cd "$work" && cmake -E tar xf "$packages/$top.zip") || exit 1
sdk=$work/$top
cd "$sdk" || exit 1
block() { # LANGUAGE N: the Nth code block in that language
    awk -v language="$1" -v n="$2" '$0 == "```" language { count++; inside = count == n; next }
        inside && /^```$/ { exit } inside { print }' README.md
}
block c 1 >example.c
[ -s example.c ] || { echo "the SDK README has no C example"; exit 1; }
status=0
run_example() { # HOW
    cp bin/tarnvault.dll . || exit 1
    "$wine_run" "$wine_prefix" ./example.exe
    result=$?
    # The example looks for a vault that is not there: IsFileVault answers 0.
    if [ $result -eq 0 ]; then
        echo "$1: example.exe ran and returned 0"
    else
        echo "$1: example.exe returned $result"
        status=1
    fi
    rm -f example.exe example.obj tarnvault.dll
}

echo "== Microsoft's command lines:"
block bat 1 | tee "$work/msvc.bat"
ln -sf "$(command -v clang-cl-14 || command -v clang-cl)" "$work/shims/cl" &&
    ln -sf "$(command -v lld-link)" "$work/shims/link" || exit 1
if PATH="$work/shims:$PATH" LINK="/nodefaultlib /entry:main /subsystem:console" sh -e "$work/msvc.bat"; then
    run_example "cl and link"
else
    echo "Microsoft's command lines failed"
    status=1
fi

echo "== mingw-w64:"
block sh 1 | tee "$work/mingw.sh"
if sh -e "$work/mingw.sh"; then
    run_example "mingw-w64"
else
    echo "the mingw-w64 command line failed"
    status=1
fi

echo "== pkg-config:"
block sh 2 | tee "$work/pkg-config.sh"
said=$(env -u PKG_CONFIG_LIBDIR sh -e "$work/pkg-config.sh" | sed 's/ *$//')
case "$said" in
"-I$sdk/lib/pkgconfig/../../include -L$sdk/lib/pkgconfig/../../lib -ltarnvault") echo "$said" ;;
*) echo "pkg-config said: $said"; status=1 ;;
esac

echo "== CMake, toolchain confined to its find root, tarnvault_DIR as the README says:"
cat >"$work/confined.cmake" <<TOOLCHAIN
include("$toolchain")
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
grep -q -- "-Dtarnvault_DIR=" README.md || { echo "the README does not name tarnvault_DIR"; status=1; }
if cmake -S "$here/consumer" -B "$work/cmake" -G Ninja -DTV_FIND_WITH=cmake \
    -DCMAKE_TOOLCHAIN_FILE="$work/confined.cmake" -Dtarnvault_DIR="$sdk/lib/cmake/tarnvault" \
    >"$work/cmake.log" 2>&1 && cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
    grep 'tarnvault .* from' "$work/cmake.log"
else
    cat "$work/cmake.log"
    status=1
fi
exit $status
