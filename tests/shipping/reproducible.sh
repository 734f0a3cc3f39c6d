#!/bin/sh
# Builds the shipped binaries twice, from two copies of the source at
# different paths, with no SOURCE_DATE_EPOCH, the way the release trees
# build them (path-independent, debugging information split off), and
# compares each file by its SHA-256: one source must give the same bytes
# wherever it lies and whenever it is built. The first copy has 0644 files
# and 0755 folders and builds under umask 022; the second has 0664 files and
# 0775 folders, as a release tarball unpacks, and builds under umask 002.
# With --install both are also installed (cmake --install, every default
# component, DESTDIR) and the two trees compared file by file, modes
# included: no mode may come from the checkout or the umask.
# scripts/release.sh --check-reproducible compares whole releases, packages
# included.
# Usage: reproducible.sh [--install] SOURCE_DIR WORK_DIR TOOLCHAIN|none TARGETS -- FILES...
# (TOOLCHAIN relative to the source; FILES relative to the build folder)
set -u
install=no
[ "${1:-}" = --install ] && { install=yes; shift; }
[ $# -ge 6 ] || { echo "usage: $0 SOURCE_DIR WORK_DIR TOOLCHAIN|none TARGETS -- FILES..." >&2; exit 2; }
source_dir=$1 work=$2 toolchain=$3 targets=$4
[ "$5" = "--" ] || { echo "usage: $0 SOURCE_DIR WORK_DIR TOOLCHAIN|none TARGETS -- FILES..." >&2; exit 2; }
shift 5
unset SOURCE_DATE_EPOCH
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
rm -rf "$work" || exit 1
status=0
first_copy=$work/one/tarnvault
second_copy=$work/a/second/copy/further/down/tarnvault-source
for copy in "$first_copy" "$second_copy"; do
    mkdir -p "$copy" || exit 1
    if [ "$copy" = "$first_copy" ]; then
        umask 022
        modes=u+rw,go=rX
    else
        umask 002
        modes=ug+rw,o=rX
    fi
    # The files of the clone, committed or not, without its build trees.
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar cf - --mode=$modes) |
        (cd "$copy" && tar xf -) || { echo "cannot copy $source_dir to $copy"; exit 1; }
    find "$copy" -type d -exec chmod "$modes,a+x" {} + || exit 1
    options="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVAULT_REPRODUCIBLE=ON -DTARNVAULT_SPLIT_DEBUG=ON"
    options="$options -DTARNVAULT_TESTS=OFF -DTARNVAULT_BENCH=OFF"
    [ "$toolchain" != none ] && options="$options -DCMAKE_TOOLCHAIN_FILE=$copy/$toolchain"
    [ $install = yes ] && options="$options -DCMAKE_INSTALL_PREFIX=/usr -DTARNVAULT_REFERENCE=ON"
    # shellcheck disable=SC2086
    cmake -S "$copy" -B "$copy/build/reproducible" -G Ninja $options >"$copy.configure.log" 2>&1 ||
        { cat "$copy.configure.log"; exit 1; }
    # shellcheck disable=SC2086
    cmake --build "$copy/build/reproducible" -j "$jobs" --target $targets >"$copy.build.log" 2>&1 ||
        { cat "$copy.build.log"; exit 1; }
    if [ $install = yes ]; then
        { cmake --build "$copy/build/reproducible" -j "$jobs" &&
            DESTDIR=$copy.installed cmake --install "$copy/build/reproducible" --prefix /usr; } \
            >>"$copy.build.log" 2>&1 || { cat "$copy.build.log"; exit 1; }
    fi
done
umask 022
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
if [ $install = yes ]; then
    # Each installed path with its type and mode, and each file's SHA-256.
    listing() {
        (cd "$1" && find . -mindepth 1 -printf '%y %m %p\n' | sort &&
            find . -type f -print0 | sort -z | xargs -0 sha256sum)
    }
    listing "$first_copy.installed" >"$work/installed-one" && listing "$second_copy.installed" >"$work/installed-two" ||
        exit 1
    if diff "$work/installed-one" "$work/installed-two" >"$work/installed.diff"; then
        echo "same installed trees from 0644/0755 and 0664/0775 copies: $(grep -c '^f ' "$work/installed-one") files"
        awk '$1 == "f" && $3 !~ /\/html\// { print "  " $2, $3 }' "$work/installed-one"
    else
        echo "the installed trees differ (< 0644/0755 copy, > 0664/0775 copy):"
        cat "$work/installed.diff"
        status=1
    fi
fi
[ $status -eq 0 ] && rm -rf "$work"
exit $status
