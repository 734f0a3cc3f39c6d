#!/bin/sh
# Checks the Debian packages without installing them: what each holds, their
# control fields (sections, Multi-Arch, the dependencies dpkg-shlibdeps found),
# the library's symbols file against the list of exports, its shlibs line and
# ldconfig trigger, the tool linked to the packaged library by its soname
# alone, the shipped binaries linked to their debugging files in the -dbgsym
# packages (by build-id), the service's maintainer scripts, the moves from
# 0.1.0 (Breaks/Replaces), and every file's mode.
# Usage: deb_contents.sh PACKAGE_DIR VERSION EXPORTS_LIST
set -u
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE_DIR VERSION EXPORTS_LIST" >&2; exit 2; }
packages=$1 version=$2 exports=$3
here=$(cd "$(dirname "$0")" && pwd)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
deb() { echo "$packages/${1}_${version}_$arch.deb"; }
runtime=$(deb libtarnvault0) dev=$(deb libtarnvault-dev) tools=$(deb tarnvault)
dbg=$(deb libtarnvault0-dbgsym) tools_dbg=$(deb tarnvault-dbgsym)
doc=$packages/libtarnvault-doc_${version}_all.deb
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnvault-deb.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
lib=usr/lib/$multiarch
docs() { echo "usr/share/doc/$1/copyright usr/share/doc/$1/changelog.gz"; }
expect() { # DEB FILES... (symbolic links as NAME->TARGET); the HTML reference's pages apart
    deb=$1
    shift
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { name = $6; sub(/^\.\//, "", name);
        if ($1 ~ /^l/) name = name "->" $8; print name }' |
        grep -v '^usr/share/doc/libtarnvault-doc/html/.' | "$here/same_files.sh" "$deb" "$@" || status=1
}
# shellcheck disable=SC2046
expect "$runtime" "$lib/libtarnvault.so.$version" "$lib/libtarnvault.so.0->libtarnvault.so.$version" \
    $(docs libtarnvault0)
# shellcheck disable=SC2046
expect "$dev" usr/include/tarnvault.h "$lib/libtarnvault.so->libtarnvault.so.0" \
    "$lib/cmake/tarnvault/tarnvaultConfig.cmake" "$lib/cmake/tarnvault/tarnvaultConfigVersion.cmake" \
    "$lib/pkgconfig/tarnvault.pc" $(docs libtarnvault-dev)
# shellcheck disable=SC2046
expect "$doc" usr/share/doc-base/libtarnvault-doc.libtarnvault $(docs libtarnvault-doc)
dpkg-deb -c "$doc" | grep ' \./usr/share/doc/libtarnvault-doc/html/index\.html$' >/dev/null ||
    { echo "libtarnvault-doc holds no HTML reference"; status=1; }
# shellcheck disable=SC2046
expect "$tools" usr/bin/tarnvault usr/bin/tarnvault-standin lib/systemd/system/tarnvault-standin.service \
    usr/lib/tmpfiles.d/tarnvault.conf usr/lib/sysusers.d/tarnvault.conf usr/share/man/man8/tarnvault-standin.8.gz \
    usr/share/man/man1/tarnvault.1.gz usr/share/bash-completion/completions/tarnvault \
    lib/systemd/system/tarnvault-vaults-boot.service usr/lib/systemd/user/tarnvault-vaults.service \
    usr/libexec/tarnvault/tarnvault-open usr/share/applications/tarnvault-open.desktop \
    usr/share/mime/packages/tarnvault.xml usr/share/tarnvault/tarnvault.magic $(docs tarnvault)

mkdir -p "$work/root" || exit 1
for package in "$runtime" "$tools" "$dbg" "$tools_dbg"; do
    dpkg-deb -x "$package" "$work/root" || exit 1
done
# A binary's debugging file in the -dbgsym packages, by its build-id.
debug_file() {
    id=$(readelf -n "$work/root/$1" | awk '$1 == "Build" && $2 == "ID:" { print $3 }')
    [ -n "$id" ] && echo "usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug"
}
library_debug=$(debug_file "$lib/libtarnvault.so.$version")
tool_debug=$(debug_file usr/bin/tarnvault)
standin_debug=$(debug_file usr/bin/tarnvault-standin)
# The debugging files alone (dwz's shared file of the tools' common parts
# beside them); the -dbgsym packages' documentation is their package's.
expect "$dbg" "$library_debug" "usr/share/doc/libtarnvault0-dbgsym->libtarnvault0"
expect "$tools_dbg" "$tool_debug" "$standin_debug" "usr/lib/debug/.dwz/$multiarch/tarnvault.debug" \
    "usr/share/doc/tarnvault-dbgsym->tarnvault"
for pair in "$lib/libtarnvault.so.$version $library_debug" "usr/bin/tarnvault $tool_debug" \
    "usr/bin/tarnvault-standin $standin_debug"; do
    set -- $pair
    "$here/check_debug_split.sh" objcopy objdump "$work/root/$1" "$work/root/$2" || status=1
done

# Modes: 0644 files, 0755 folders and programs (usr/bin, usr/libexec/tarnvault),
# whatever the checkout's were.
for package in "$runtime" "$dev" "$doc" "$tools" "$dbg" "$tools_dbg"; do
    odd=$(dpkg-deb -c "$package" | awk '$1 !~ /^l/ { name = $6
        want = ($1 ~ /^d/ || name ~ /^\.\/usr\/(bin|libexec\/tarnvault)\//) ? "rwxr-xr-x" : "rw-r--r--"
        if (substr($1, 2) != want || $2 != "root/root") print $1, $2, name }')
    [ -z "$odd" ] || { echo "$(basename "$package"): modes or owners not Debian's: $odd"; status=1; }
done

field() { dpkg-deb -f "$1" "$2"; }
want_field() { # DEB FIELD VALUE
    [ "$(field "$1" "$2")" = "$3" ] || { echo "$(basename "$1"): $2 is '$(field "$1" "$2")', not '$3'"; status=1; }
}
want_field "$runtime" Section libs
want_field "$runtime" Multi-Arch same
want_field "$dev" Section libdevel
want_field "$dev" Depends "libtarnvault0 (= $version)"
want_field "$dev" Suggests libtarnvault-doc
want_field "$doc" Section doc
want_field "$doc" Architecture all
# The programs and so the source build only on Linux (FUSE, libsystemd).
dsc_arch=$(sed -n 's/^Architecture: //p' "$packages/tarnvault_$version.dsc")
[ "$dsc_arch" = "linux-any all" ] || { echo "the source package's Architecture is '$dsc_arch', not 'linux-any all'"; status=1; }
want_field "$doc" Multi-Arch foreign
want_field "$tools" Multi-Arch foreign
want_field "$tools" Section utils
want_field "$tools" Recommends "e2fsprogs, fuse2fs"
want_field "$tools" Suggests "exfatprogs, exfat-fuse"
want_field "$dbg" Depends "libtarnvault0 (= $version)"
want_field "$tools_dbg" Depends "tarnvault (= $version)"
want_field "$dbg" Section debug
for package in "$dbg" "$tools_dbg"; do
    want_field "$package" Auto-Built-Package debug-symbols
done
# From 0.1.0: the programs moved from libtarnvault0 to tarnvault, their
# debugging files from the hand-made -dbg packages (0.1.0's
# libtarnvault0-dbg, 0.2.0's two) to the -dbgsym packages; an upgrade
# of libtarnvault0 alone brings tarnvault.
want_field "$tools" Breaks "libtarnvault0 (<< 0.2.0~)"
want_field "$tools" Replaces "libtarnvault0 (<< 0.2.0~)"
want_field "$runtime" Recommends tarnvault
want_field "$dbg" Breaks "libtarnvault0-dbg (<= 0.2.0)"
want_field "$dbg" Replaces "libtarnvault0-dbg (<= 0.2.0)"
want_field "$tools_dbg" Breaks "tarnvault-dbg (<= 0.2.0), libtarnvault0-dbg (<= 0.2.0)"
want_field "$tools_dbg" Replaces "tarnvault-dbg (<= 0.2.0), libtarnvault0-dbg (<= 0.2.0)"
for package in "$runtime" "$dev" "$doc" "$tools" "$dbg" "$tools_dbg"; do
    [ -z "$(field "$package" Homepage)" ] || { echo "$(basename "$package") names a Homepage"; status=1; }
done
# Each package describes itself: no two share a synopsis.
synopses=$(for package in "$runtime" "$dev" "$doc" "$tools" "$dbg" "$tools_dbg"; do
    field "$package" Description | head -n 1; done)
[ "$(echo "$synopses" | sort -u | wc -l)" -eq 6 ] || { echo "shared synopses: $synopses"; status=1; }

depends=$(field "$runtime" Depends)
echo "libtarnvault0 depends on: $depends"
echo "$depends" | grep -q 'libc6 (>=' || { echo "no versioned libc6 dependency"; status=1; }
echo "$depends" | grep -Eq 'fuse|libtarnvault' && { echo "libtarnvault0 depends on FUSE or itself"; status=1; }
tools_depends=$(field "$tools" Depends)
echo "tarnvault depends on: $tools_depends"
for wanted in "libtarnvault0 (= $version)" "libfuse3-3 (>=" "fuse3" "systemd | systemd-standalone-sysusers"; do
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
# The tool's package makes the stand-in's group (under DPKG_ROOT too) and
# its device folder when it is configured, and its service is handled as
# Debian's are: not enabled or started when installed, stopped before a
# removal, systemd reloaded after, its enable state purged with it.
tools_script() { dpkg-deb --ctrl-tarfile "$tools" | tar -xO "./$1" 2>/dev/null; }
check_script() { # SCRIPT WHAT PATTERN
    tools_script "$1" | grep -q -- "$3" || { echo "tarnvault's $1 does not $2"; status=1; }
}
check_script postinst "make the group" 'systemd-sysusers ${DPKG_ROOT:+--root="$DPKG_ROOT"} tarnvault.conf'
check_script postinst "make the device folder" 'systemd-tmpfiles ${DPKG_ROOT:+--root="$DPKG_ROOT"} --create tarnvault.conf'
check_script postinst "reload systemd" 'systemctl --system daemon-reload'
check_script postinst "restart the service on upgrade" '_dh_action=restart'
check_script prerm "stop the service" "deb-systemd-invoke stop 'tarnvault-standin.service'"
check_script postrm "reload systemd" 'systemctl --system daemon-reload'
check_script postrm "purge the enable state" "deb-systemd-helper purge 'tarnvault-standin.service'"
check_script postrm "take away an empty /run/tarnvault" 'rmdir "${DPKG_ROOT:-}/run/tarnvault"'
# It enables the unit again only where the admin had enabled it.
tools_script postinst | grep -v '^[[:space:]]*#' | grep -B1 'deb-systemd-helper enable' | head -n 1 |
    grep -q 'was-enabled' || { echo "tarnvault's postinst enables the service on its own"; status=1; }
tools_script postinst | grep -Eq 'addgroup|adduser|getent' && { echo "tarnvault's postinst makes the group by hand"; status=1; }
# The unit: where this Debian's systemd puts system units, started only where
# /dev/fuse is.
unit=$work/root/lib/systemd/system/tarnvault-standin.service
unit_dir=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null)
[ -z "$unit_dir" ] || [ "$unit_dir" = /lib/systemd/system ] ||
    { echo "systemd.pc puts units in $unit_dir; the package in /lib/systemd/system"; status=1; }
grep -qx 'ConditionPathExists=/dev/fuse' "$unit" || { echo "the unit starts without /dev/fuse"; status=1; }
grep -qx 'ExecStart=/usr/bin/tarnvault-standin --foreground' "$unit" ||
    { echo "the unit does not start /usr/bin/tarnvault-standin: $(grep ExecStart "$unit")"; status=1; }
# Its hardening: systemd's own measure of its exposure, 5.0 at most (OK).
if command -v systemd-analyze >/dev/null; then
    exposure=$(systemd-analyze security --offline=true "$unit" 2>/dev/null |
        sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
    echo "the unit's exposure (systemd-analyze security --offline=true): ${exposure:-not measured}"
    awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 5.0) }' ||
        { echo "the unit's exposure is ${exposure:-not measured}, above 5.0"; status=1; }
fi
control symbols | awk 'NR == 1 { if ($1 != "libtarnvault.so.0" || $2 != "libtarnvault0") exit 1; next }
    /^\* / { next } { sub(/@Base$/, "", $1); print $1 }' | sort >"$work/symbols" || { echo "symbols file names another library"; status=1; }
# Packages built against the library depend on the version their -dev had.
control symbols | grep -qx '\* Build-Depends-Package: libtarnvault-dev' ||
    { echo "the symbols file names no Build-Depends-Package"; status=1; }
sort "$exports" | diff - "$work/symbols" >"$work/symbols.diff" ||
    { echo "the symbols file differs from the exports (< exports, > symbols):"; cat "$work/symbols.diff"; status=1; }

# The installed tool finds the library where the loader looks, never through
# a search path left over from the build tree.
dynamic=$(objdump -p "$work/root/usr/bin/tarnvault" | awk '$1 == "NEEDED" || $1 == "RPATH" || $1 == "RUNPATH"')
echo "$dynamic" | grep -qx ' *NEEDED  *libtarnvault\.so\.0' ||
    { echo "usr/bin/tarnvault does not link libtarnvault.so.0: $dynamic"; status=1; }
echo "$dynamic" | grep -q 'PATH' && { echo "usr/bin/tarnvault carries a search path: $dynamic"; status=1; }
exit $status
