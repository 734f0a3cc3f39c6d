#!/bin/sh
# Checks the Debian packages without installing them: what each holds, the
# dependencies dpkg-shlibdeps found, the tool linked to the packaged library
# by its soname alone, and the shipped binaries linked to their debugging
# files in the -dbg package.
# Usage: deb_contents.sh PACKAGE_DIR VERSION
set -u
[ $# -eq 2 ] || { echo "usage: $0 PACKAGE_DIR VERSION" >&2; exit 2; }
packages=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
runtime=$packages/libtarnvault0_${version}_$arch.deb
dev=$packages/libtarnvault-dev_${version}_$arch.deb
dbg=$packages/libtarnvault0-dbg_${version}_$arch.deb
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnvault-deb.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
lib=usr/lib/$multiarch
expect() { # DEB FILES... (symbolic links as NAME->TARGET)
    deb=$1
    shift
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { name = $6; sub(/^\.\//, "", name);
        if ($1 ~ /^l/) name = name "->" $8; print name }' | "$here/same_files.sh" "$deb" "$@" || status=1
}
expect "$runtime" "$lib/libtarnvault.so.$version" "$lib/libtarnvault.so.0->libtarnvault.so.$version" \
    usr/bin/tarnvault usr/bin/tarnvault-standin usr/share/doc/libtarnvault0/copyright
expect "$dev" usr/include/tarnvault.h "$lib/libtarnvault.so->libtarnvault.so.0" \
    "$lib/cmake/tarnvault/tarnvaultConfig.cmake" "$lib/cmake/tarnvault/tarnvaultConfigVersion.cmake" \
    "$lib/pkgconfig/tarnvault.pc" usr/share/doc/libtarnvault-dev/copyright
expect "$dbg" "usr/lib/debug/$lib/libtarnvault.so.$version.debug" \
    usr/lib/debug/usr/bin/tarnvault.debug usr/lib/debug/usr/bin/tarnvault-standin.debug

depends=$(dpkg-deb -f "$runtime" Depends)
echo "libtarnvault0 depends on: $depends"
echo "$depends" | grep -q 'libc6 (>=' || { echo "no versioned libc6 dependency"; status=1; }
# The tool's libtarnvault.so.0 is in the package itself: no dependency on it.
echo "$depends" | grep -q 'libtarnvault' && { echo "libtarnvault0 depends on itself"; status=1; }
dev_depends=$(dpkg-deb -f "$dev" Depends)
[ "$dev_depends" = "libtarnvault0 (= $version)" ] ||
    { echo "libtarnvault-dev depends on '$dev_depends'"; status=1; }
dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs 2>/dev/null | grep -q "^libtarnvault 0 libtarnvault0" ||
    { echo "libtarnvault0 declares no shlibs"; status=1; }

mkdir -p "$work/root" && dpkg-deb -x "$runtime" "$work/root" && dpkg-deb -x "$dbg" "$work/root" || exit 1
for binary in "$lib/libtarnvault.so.$version" usr/bin/tarnvault usr/bin/tarnvault-standin; do
    "$here/check_debug_split.sh" objcopy objdump "$work/root/$binary" \
        "$work/root/usr/lib/debug/$binary.debug" || status=1
done
# The installed tool finds the library where the loader looks, never through
# a search path left over from the build tree.
dynamic=$(objdump -p "$work/root/usr/bin/tarnvault" | awk '$1 == "NEEDED" || $1 == "RPATH" || $1 == "RUNPATH"')
echo "$dynamic" | grep -qx ' *NEEDED  *libtarnvault\.so\.0' ||
    { echo "usr/bin/tarnvault does not link libtarnvault.so.0: $dynamic"; status=1; }
echo "$dynamic" | grep -q 'PATH' && { echo "usr/bin/tarnvault carries a search path: $dynamic"; status=1; }
exit $status
