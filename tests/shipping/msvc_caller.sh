#!/bin/sh
# Builds msvc_caller.c as a Microsoft toolchain would (clang for the MSVC
# ABI, lld-link against the installed tarnvault.lib and a kernel32 import
# library made here), checks that it imports the exports from tarnvault.dll,
# and runs it under Wine beside the installed DLL.
# Usage: msvc_caller.sh PREFIX WORK_DIR WINE_PREFIX
set -u
[ $# -eq 3 ] || { echo "usage: $0 PREFIX WORK_DIR WINE_PREFIX" >&2; exit 2; }
prefix=$1 work=$2 wine_prefix=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" || exit 1
clang --target=x86_64-pc-windows-msvc -std=c11 -O1 -Wall -Wextra -Werror -ffreestanding \
    -fno-stack-protector -I"$prefix/include" -I"$here" -c "$here/msvc_caller.c" \
    -o "$work/msvc_caller.obj" || exit 1
llvm-dlltool -m i386:x86-64 -d "$here/kernel32.def" -l "$work/kernel32.lib" || exit 1
lld-link /nologo /entry:TvStart /subsystem:console /nodefaultlib /out:"$work/msvc_caller.exe" \
    "$work/msvc_caller.obj" "$prefix/lib/tarnvault.lib" "$work/kernel32.lib" || exit 1
imports=$(x86_64-w64-mingw32-objdump -p "$work/msvc_caller.exe" |
    sed -n '/DLL Name: tarnvault.dll/,/^$/p' | awk 'NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }' | sort)
echo "imports from tarnvault.dll: $(echo $imports)"
[ "$(echo "$imports" | wc -l)" -eq 9 ] || { echo "expected the nine exports"; exit 1; }
cp "$prefix/bin/tarnvault.dll" "$work/" || exit 1
cd "$work" && "$here/../../tools/wine-run.sh" "$wine_prefix" ./msvc_caller.exe
