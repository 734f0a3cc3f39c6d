#!/bin/sh
# Builds msvc_caller.c as Microsoft toolchains would, twice: by hand (clang
# for the MSVC ABI, lld-link against the installed tarnvault.lib and a
# kernel32 import library made here), and as a CMake project that finds
# tarnvault with find_package under a Microsoft-ABI toolchain. Checks that
# the program imports the nine exports from tarnvault.dll, and runs each
# build under Wine beside the installed DLL.
# Usage: msvc_caller.sh PREFIX WORK_DIR WINE_PREFIX
set -u
[ $# -eq 3 ] || { echo "usage: $0 PREFIX WORK_DIR WINE_PREFIX" >&2; exit 2; }
prefix=$1 work=$2 wine_prefix=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$here/msvc_caller
rm -rf "$work" && mkdir -p "$work/by-hand" || exit 1

check_and_run() { # PROGRAM
    imports=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n '/DLL Name: tarnvault.dll/,/^$/p' |
        awk 'NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }' | sort)
    echo "imports from tarnvault.dll: $(echo $imports)"
    [ "$(echo "$imports" | wc -l)" -eq 9 ] || { echo "expected the nine exports"; return 1; }
    (cd "$(dirname "$1")" && "$here/../../scripts/wine-run.sh" "$wine_prefix" "./$(basename "$1")")
}

echo "== by hand: clang --target=x86_64-pc-windows-msvc, lld-link"
out=$work/by-hand
clang --target=x86_64-pc-windows-msvc -std=c11 -O1 -Wall -Wextra -Werror -ffreestanding \
    -fno-stack-protector -I"$prefix/include" -I"$here" -c "$source_dir/msvc_caller.c" \
    -o "$out/msvc_caller.obj" || exit 1
llvm-dlltool -m i386:x86-64 -d "$source_dir/kernel32.def" -l "$out/kernel32.lib" || exit 1
lld-link /nologo /entry:TvStart /subsystem:console /nodefaultlib /out:"$out/msvc_caller.exe" \
    "$out/msvc_caller.obj" "$prefix/lib/tarnvault.lib" "$out/kernel32.lib" || exit 1
cp "$prefix/bin/tarnvault.dll" "$out/" || exit 1
check_and_run "$out/msvc_caller.exe" || exit 1

echo "== CMake: find_package under a Microsoft-ABI toolchain"
cmake -S "$source_dir" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/clang-msvc.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
grep 'import library' "$work/configure.log"
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
check_and_run "$work/cmake/msvc_caller.exe"
