#!/bin/sh
# Builds the shipped binaries twice, from two copies of the source at
# different paths, with no SOURCE_DATE_EPOCH, the way the release trees
# build them (path-independent, debugging information split off), and
# compares each file by its SHA-256: one source must give the same bytes
# wherever it lies and whenever it is built. scripts/release.sh
# --check-reproducible compares whole releases, packages included.
# Usage: reproducible.sh SOURCE_DIR WORK_DIR TOOLCHAIN|none TARGETS -- FILES...
# (TOOLCHAIN relative to the source; FILES relative to the build folder)
set -u
[ $# -ge 6 ] || { echo "usage: $0 SOURCE_DIR WORK_DIR TOOLCHAIN|none TARGETS -- FILES..." >&2; exit 2; }
source_dir=$1 work=$2 toolchain=$3 targets=$4
[ "$5" = "--" ] || { echo "usage: $0 SOURCE_DIR WORK_DIR TOOLCHAIN|none TARGETS -- FILES..." >&2; exit 2; }
shift 5
unset SOURCE_DATE_EPOCH
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
rm -rf "$work" || exit 1
status=0
for copy in "$work/one/tarnvault" "$work/a/second/copy/further/down/tarnvault-source"; do
    mkdir -p "$copy" || exit 1
    # The files of the clone, committed or not, without its build trees.
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar cf -) |
        (cd "$copy" && tar xf -) || { echo "cannot copy $source_dir to $copy"; exit 1; }
    options="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVAULT_REPRODUCIBLE=ON -DTARNVAULT_SPLIT_DEBUG=ON"
    options="$options -DTARNVAULT_TESTS=OFF -DTARNVAULT_BENCH=OFF"
    [ "$toolchain" != none ] && options="$options -DCMAKE_TOOLCHAIN_FILE=$copy/$toolchain"
    # shellcheck disable=SC2086
    cmake -S "$copy" -B "$copy/build/reproducible" -G Ninja $options >"$copy.configure.log" 2>&1 ||
        { cat "$copy.configure.log"; exit 1; }
    # shellcheck disable=SC2086
    cmake --build "$copy/build/reproducible" -j "$jobs" --target $targets >"$copy.build.log" 2>&1 ||
        { cat "$copy.build.log"; exit 1; }
done
first=$work/one/tarnvault/build/reproducible
second=$work/a/second/copy/further/down/tarnvault-source/build/reproducible
for file in "$@"; do
    one=$(sha256sum <"$first/$file" | cut -c1-64) || { status=1; continue; }
    two=$(sha256sum <"$second/$file" | cut -c1-64) || { status=1; continue; }
    if [ "$one" = "$two" ]; then
        echo "same  $one  $file"
    else
        echo "DIFFERENT  $file: $one and $two"
        status=1
    fi
done
[ $status -eq 0 ] && rm -rf "$work"
exit $status
