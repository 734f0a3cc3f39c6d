#!/bin/sh
# Checks the Linux library's names in an installed libdir: the file
# libtarnvault.so.VERSION with the soname libtarnvault.so.MAJOR, and the
# links libtarnvault.so.MAJOR and libtarnvault.so to it.
# Usage: check_soname.sh LIBDIR VERSION
set -u
[ $# -eq 2 ] || { echo "usage: $0 LIBDIR VERSION" >&2; exit 2; }
libdir=$1 version=$2 major=${2%%.*}
status=0
soname=$(readelf -d "$libdir/libtarnvault.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libtarnvault.so.$major" ] || { echo "soname is '$soname'"; status=1; }
for link in "libtarnvault.so.$major" libtarnvault.so; do
    [ -L "$libdir/$link" ] || { echo "$link is no link"; status=1; continue; }
    [ "$(readlink -f "$libdir/$link")" = "$(readlink -f "$libdir/libtarnvault.so.$version")" ] ||
        { echo "$link leads to $(readlink "$libdir/$link")"; status=1; }
done
[ $status -eq 0 ] && echo "libtarnvault.so.$version, soname $soname, links libtarnvault.so.$major and libtarnvault.so"
exit $status
