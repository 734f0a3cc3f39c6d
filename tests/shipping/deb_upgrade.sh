#!/bin/sh
# Upgrades from 0.1.0 to the packages of this release, on this machine:
# first it installs stand-ins of 0.1.0's packages, made here with 0.1.0's
# names, versions, dependencies and file lists (libtarnvault0 then held the
# library, /usr/bin/tarnvault and /usr/bin/tarnvault-standin;
# libtarnvault0-dbg the debugging files of all three, by path), then
# upgrades them
#   dpkg:    dpkg -i of the release's packages at once, then (0.1.0's
#            libtarnvault0-dbg removed, as their Breaks ask) of its -dbgsym
#            packages;
#   apt:     apt-get install libtarnvault0 alone, from a repository of the
#            release's packages (apt's own state kept in the work folder);
# and checks after each that both programs are there, the release's and
# owned by tarnvault, that every package is configured, and that nothing of
# 0.1.0 is left. Then it purges everything.
# Runs as root, under the lock deb_install.sh takes; packages installed
# before the run are left alone and fail the test.
# Usage: deb_upgrade.sh PACKAGE_DIR VERSION WORK_DIR
set -u
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE_DIR VERSION WORK_DIR" >&2; exit 2; }
packages=$(cd "$1" && pwd) || exit 1
version=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/dpkg_waiting.sh"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
ours="libtarnvault0 libtarnvault-dev tarnvault libtarnvault0-dbg libtarnvault0-dbgsym tarnvault-dbgsym"
[ "$(id -u)" -eq 0 ] || { echo "installing packages needs root"; exit 1; }
installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qv '^not-installed$'; }
exec 9>/var/lock/tarnvault-packages.lock || exit 1
flock -w 900 9 || { echo "could not take /var/lock/tarnvault-packages.lock"; exit 1; }
for name in $ours; do
    installed "$name" && { echo "$name is installed already; this test runs only on a clean machine"; exit 1; }
done
rm -rf "$work" && mkdir -p "$work/old" "$work/repo" || exit 1
work=$(cd "$work" && pwd) || exit 1
purge() {
    present=$(for name in $ours; do installed "$name" && echo "$name"; done)
    # shellcheck disable=SC2086
    [ -z "$present" ] || dpkg_waiting --purge $present >"$work/purge.log" 2>&1
}
trap purge EXIT
status=0

# 0.1.0's packages, as stand-ins: the same names, fields and files, with
# small contents (programs that say they are 0.1.0).
old_package() { # NAME DEPENDS FILES... (NAME->TARGET for a symbolic link)
    name=$1 depends=$2
    shift 2
    root=$work/old/$name
    mkdir -p "$root/DEBIAN" || exit 1
    for file in "$@" "usr/share/doc/$name/copyright"; do
        case "$file" in
        *'->'*)
            path=${file%%->*}
            mkdir -p "$root/$(dirname "$path")" && ln -s "${file#*->}" "$root/$path" ;;
        usr/bin/*)
            mkdir -p "$root/$(dirname "$file")" &&
                printf '#!/bin/sh\necho "%s 0.1.0 (stand-in)"\n' "$(basename "$file")" >"$root/$file" &&
                chmod 0755 "$root/$file" ;;
        *)
            mkdir -p "$root/$(dirname "$file")" && echo "$name 0.1.0 stand-in: $file" >"$root/$file" ;;
        esac || exit 1
    done
    {
        echo "Package: $name"
        echo "Version: 0.1.0"
        echo "Architecture: $arch"
        echo "Maintainer: the tarnvault developers <maintainers@tarnvault.invalid>"
        [ -n "$depends" ] && echo "Depends: $depends"
        echo "Section: libs"
        echo "Priority: optional"
        echo "Description: tarnvault 0.1.0 stand-in ($name)"
        echo " Made by the upgrade test with 0.1.0's file list."
    } >"$root/DEBIAN/control"
    dpkg-deb --root-owner-group -Zxz --build "$root" "$work/old/${name}_0.1.0_$arch.deb" >/dev/null || exit 1
}
lib=usr/lib/$multiarch
old_package libtarnvault0 "" "$lib/libtarnvault.so.0.1.0" "$lib/libtarnvault.so.0->libtarnvault.so.0.1.0" \
    usr/bin/tarnvault usr/bin/tarnvault-standin
old_package libtarnvault-dev "libtarnvault0 (= 0.1.0)" usr/include/tarnvault.h \
    "$lib/libtarnvault.so->libtarnvault.so.0" "$lib/cmake/tarnvault/tarnvaultConfig.cmake" \
    "$lib/cmake/tarnvault/tarnvaultConfigVersion.cmake" "$lib/pkgconfig/tarnvault.pc"
old_package libtarnvault0-dbg "libtarnvault0 (= 0.1.0)" "usr/lib/debug/$lib/libtarnvault.so.0.1.0.debug" \
    usr/lib/debug/usr/bin/tarnvault.debug usr/lib/debug/usr/bin/tarnvault-standin.debug

install_old() {
    purge
    dpkg_waiting -i "$work/old/libtarnvault0_0.1.0_$arch.deb" "$work/old/libtarnvault-dev_0.1.0_$arch.deb" \
        "$work/old/libtarnvault0-dbg_0.1.0_$arch.deb" >"$work/old.log" 2>&1 || { cat "$work/old.log"; exit 1; }
    [ "$(/usr/bin/tarnvault 2>&1)" = "tarnvault 0.1.0 (stand-in)" ] || { echo "the 0.1.0 stand-ins did not install"; exit 1; }
}
check_upgraded() { # HOW
    how=$1
    before=$status status=0
    said=$(/usr/bin/tarnvault --version 2>&1 | head -n 1)
    [ "$said" = "tarnvault $version (library $version)" ] ||
        { echo "$how: /usr/bin/tarnvault --version said: $said"; status=1; }
    said=$(/usr/bin/tarnvault-standin --version 2>&1 | head -n 1)
    case "$said" in
    *"$version"*) ;;
    *) echo "$how: /usr/bin/tarnvault-standin --version said: $said"; status=1 ;;
    esac
    for program in /usr/bin/tarnvault /usr/bin/tarnvault-standin; do
        owner=$(dpkg-query -S "$program" 2>/dev/null | cut -d: -f1)
        [ "$owner" = tarnvault ] || { echo "$how: $program belongs to '$owner', not tarnvault"; status=1; }
    done
    for name in libtarnvault0 tarnvault; do
        state=$(dpkg-query -W -f='${Version} ${db:Status-Status}' "$name" 2>/dev/null)
        [ "$state" = "$version installed" ] || { echo "$how: $name is '$state', not '$version installed'"; status=1; }
    done
    audit=$(dpkg --audit 2>&1 | grep -E 'tarnvault')
    [ -z "$audit" ] || { echo "$how: dpkg --audit: $audit"; status=1; }
    installed libtarnvault0-dbg && { echo "$how: libtarnvault0-dbg 0.1.0 is still installed"; status=1; }
    for file in "/usr/lib/debug/$lib/libtarnvault.so.0.1.0.debug" /usr/lib/debug/usr/bin/tarnvault.debug \
        "/$lib/libtarnvault.so.0.1.0"; do
        [ -e "$file" ] && { echo "$how: 0.1.0's $file is left"; status=1; }
    done
    [ $status -eq 0 ] && echo "$how: upgraded from 0.1.0; tarnvault and tarnvault-standin are $version's"
    [ $before -eq 0 ] || status=$before
}

# dpkg -i of the release's packages at once, then of its -dbgsym packages,
# which break 0.1.0's libtarnvault0-dbg: dpkg -i leaves its removal to the
# admin, as dpkg does for every Breaks (apt removes it by itself).
install_old
release_debs=$(ls "$packages"/*_"${version}"_"$arch".deb)
main_debs=$(echo "$release_debs" | grep -v -- '-dbgsym_')
debug_debs=$(echo "$release_debs" | grep -- '-dbgsym_')
# shellcheck disable=SC2086
dpkg_waiting -i $main_debs >"$work/dpkg.log" 2>&1 || { echo "dpkg -i of the release failed:"; cat "$work/dpkg.log"; status=1; }
# shellcheck disable=SC2086
dpkg_waiting -i $debug_debs >"$work/dpkg-dbgsym.log" 2>&1 &&
    { echo "dpkg -i of the -dbgsym packages ignored that they break libtarnvault0-dbg 0.1.0"; status=1; }
# shellcheck disable=SC2086
{ dpkg_waiting -r libtarnvault0-dbg && dpkg_waiting -i $debug_debs; } >"$work/dpkg-dbgsym.log" 2>&1 ||
    { echo "dpkg -i of the -dbgsym packages failed:"; cat "$work/dpkg-dbgsym.log"; status=1; }
check_upgraded "dpkg -i"

# apt, asked for libtarnvault0 alone, from a repository of the release.
install_old
cp $release_debs "$work/repo/" && (cd "$work/repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null) ||
    { echo "cannot make the repository"; exit 1; }
echo "deb [trusted=yes] file:$work/repo ./" >"$work/sources.list"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" || exit 1
apt() {
    apt-get -q -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
        -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" \
        -o DPkg::Lock::Timeout=300 "$@"
}
apt update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
# What apt would do must touch only these packages.
apt -s install libtarnvault0 >"$work/apt-plan.log" 2>&1 || { cat "$work/apt-plan.log"; exit 1; }
others=$(awk '$1 == "Inst" || $1 == "Remv" { print $2 }' "$work/apt-plan.log" | grep -vxE "$(echo $ours | tr ' ' '|')")
if [ -n "$others" ]; then
    echo "apt would also change: $others"
    status=1
else
    DEBIAN_FRONTEND=noninteractive apt -y install libtarnvault0 >>"$work/apt.log" 2>&1 ||
        { echo "apt-get install libtarnvault0 failed:"; cat "$work/apt.log"; status=1; }
    echo "apt-get install libtarnvault0: $(awk '$1 == "Inst" || $1 == "Remv" { printf "%s %s, ", $1, $2 }' "$work/apt-plan.log")"
    check_upgraded "apt"
fi

purge || { cat "$work/purge.log"; status=1; }
trap - EXIT
for name in $ours; do
    installed "$name" && { echo "$name is still installed"; status=1; }
done
[ $status -eq 0 ] && rm -rf "$work"
exit $status
