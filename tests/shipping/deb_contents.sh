#!/bin/sh
# Checks the Debian packages without installing them: what each holds, their
# control fields (sections, Multi-Arch, the dependencies dpkg-shlibdeps found),
# the library's symbols file against the list of exports, its shlibs line and
# ldconfig trigger, the tool linked to the packaged library by its soname
# alone, and the shipped binaries linked to their debugging files in the
# -dbg packages.
# Usage: deb_contents.sh PACKAGE_DIR VERSION EXPORTS_LIST
set -u
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE_DIR VERSION EXPORTS_LIST" >&2; exit 2; }
packages=$1 version=$2 exports=$3
here=$(cd "$(dirname "$0")" && pwd)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
deb() { echo "$packages/${1}_${version}_$arch.deb"; }
runtime=$(deb libtarnvault0) dev=$(deb libtarnvault-dev) tools=$(deb tarnvault)
dbg=$(deb libtarnvault0-dbg) tools_dbg=$(deb tarnvault-dbg)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnvault-deb.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
lib=usr/lib/$multiarch
docs() { echo "usr/share/doc/$1/copyright usr/share/doc/$1/changelog.gz"; }
expect() { # DEB FILES... (symbolic links as NAME->TARGET); the HTML reference apart
    deb=$1
    shift
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { name = $6; sub(/^\.\//, "", name);
        if ($1 ~ /^l/) name = name "->" $8; print name }' |
        grep -v '^usr/share/doc/libtarnvault-dev/html/' | "$here/same_files.sh" "$deb" "$@" || status=1
}
# shellcheck disable=SC2046
expect "$runtime" "$lib/libtarnvault.so.$version" "$lib/libtarnvault.so.0->libtarnvault.so.$version" \
    $(docs libtarnvault0)
# shellcheck disable=SC2046
expect "$dev" usr/include/tarnvault.h "$lib/libtarnvault.so->libtarnvault.so.0" \
    "$lib/cmake/tarnvault/tarnvaultConfig.cmake" "$lib/cmake/tarnvault/tarnvaultConfigVersion.cmake" \
    "$lib/pkgconfig/tarnvault.pc" $(docs libtarnvault-dev)
dpkg-deb -c "$dev" | grep ' \./usr/share/doc/libtarnvault-dev/html/index\.html$' >/dev/null ||
    { echo "libtarnvault-dev holds no HTML reference"; status=1; }
# shellcheck disable=SC2046
expect "$tools" usr/bin/tarnvault usr/bin/tarnvault-standin usr/lib/systemd/system/tarnvault-standin.service \
    usr/lib/tmpfiles.d/tarnvault.conf usr/lib/sysusers.d/tarnvault.conf usr/share/man/man8/tarnvault-standin.8.gz \
    usr/share/man/man1/tarnvault.1.gz usr/share/bash-completion/completions/tarnvault $(docs tarnvault)
# shellcheck disable=SC2046
expect "$dbg" "usr/lib/debug/$lib/libtarnvault.so.$version.debug" $(docs libtarnvault0-dbg)
# shellcheck disable=SC2046
expect "$tools_dbg" usr/lib/debug/usr/bin/tarnvault.debug usr/lib/debug/usr/bin/tarnvault-standin.debug \
    $(docs tarnvault-dbg)

field() { dpkg-deb -f "$1" "$2"; }
want_field() { # DEB FIELD VALUE
    [ "$(field "$1" "$2")" = "$3" ] || { echo "$(basename "$1"): $2 is '$(field "$1" "$2")', not '$3'"; status=1; }
}
want_field "$runtime" Section libs
want_field "$runtime" Multi-Arch same
want_field "$dev" Section libdevel
want_field "$dev" Depends "libtarnvault0 (= $version)"
want_field "$tools" Section utils
want_field "$tools" Recommends "e2fsprogs, fuse2fs"
want_field "$tools" Suggests "exfatprogs, exfat-fuse"
want_field "$dbg" Depends "libtarnvault0 (= $version)"
want_field "$tools_dbg" Depends "tarnvault (= $version)"
for package in "$runtime" "$dev" "$tools" "$dbg" "$tools_dbg"; do
    [ -z "$(field "$package" Homepage)" ] || { echo "$(basename "$package") names a Homepage"; status=1; }
done
# Each package describes itself: no two share a synopsis.
synopses=$(for package in "$runtime" "$dev" "$tools" "$dbg" "$tools_dbg"; do
    field "$package" Description | head -n 1; done)
[ "$(echo "$synopses" | sort -u | wc -l)" -eq 5 ] || { echo "shared synopses: $synopses"; status=1; }

depends=$(field "$runtime" Depends)
echo "libtarnvault0 depends on: $depends"
echo "$depends" | grep -q 'libc6 (>=' || { echo "no versioned libc6 dependency"; status=1; }
echo "$depends" | grep -Eq 'fuse|libtarnvault' && { echo "libtarnvault0 depends on FUSE or itself"; status=1; }
tools_depends=$(field "$tools" Depends)
echo "tarnvault depends on: $tools_depends"
for wanted in "libtarnvault0 (= $version)" "libfuse3-3 (>=" "fuse3" "adduser"; do
    case "$tools_depends" in
    *"$wanted"*) ;;
    *) echo "tarnvault lacks the dependency $wanted"; status=1 ;;
    esac
done

control() { dpkg-deb --ctrl-tarfile "$runtime" | tar -xO "./$1" 2>/dev/null; }
control shlibs | grep -qx "libtarnvault 0 libtarnvault0 (>= 0.1.0)" ||
    { echo "libtarnvault0's shlibs: $(control shlibs)"; status=1; }
control triggers | grep -qx 'activate-noawait ldconfig' || { echo "libtarnvault0 has no ldconfig trigger"; status=1; }
for script in postinst postrm; do
    control $script >/dev/null && { echo "libtarnvault0 has a $script script"; status=1; }
done
# The tool's package makes the stand-in's group when it is configured.
dpkg-deb --ctrl-tarfile "$tools" | tar -xO ./postinst 2>/dev/null | grep -q 'tarnvault.conf' ||
    { echo "tarnvault's postinst makes no group"; status=1; }
control symbols | awk 'NR == 1 { if ($1 != "libtarnvault.so.0" || $2 != "libtarnvault0") exit 1; next }
    { sub(/@Base$/, "", $1); print $1 }' | sort >"$work/symbols" || { echo "symbols file names another library"; status=1; }
sort "$exports" | diff - "$work/symbols" >"$work/symbols.diff" ||
    { echo "the symbols file differs from the exports (< exports, > symbols):"; cat "$work/symbols.diff"; status=1; }

mkdir -p "$work/root" || exit 1
for package in "$runtime" "$tools" "$dbg" "$tools_dbg"; do
    dpkg-deb -x "$package" "$work/root" || exit 1
done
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
