#!/bin/sh
# Upgrades to the packages of this release from the two earlier layouts:
#   0.1.0: stand-ins of its packages, made here with 0.1.0's names,
#          versions, dependencies and file lists (libtarnvault0 then held
#          the library, /usr/bin/tarnvault and /usr/bin/tarnvault-standin;
#          libtarnvault0-dbg the debugging files of all three, by path);
#   0.2.0: the packages 0.2.0 was released with, built from the last commit
#          that made them by hand (OLD_COMMIT below: libtarnvault0,
#          libtarnvault-dev, tarnvault with the unit in /usr/lib/systemd,
#          libtarnvault0-dbg and tarnvault-dbg by path), kept in
#          WORK_DIR-0.2.0 for the next run;
# each installed, then upgraded
#   dpkg:    dpkg -i of the release's packages at once, then (the old -dbg
#            packages removed, as the -dbgsym packages' Breaks ask) of its
#            -dbgsym packages;
#   apt:     from a repository of the release's packages (apt's own state
#            kept in the work folder): from 0.1.0 apt-get install
#            libtarnvault0 alone, from 0.2.0 apt-get full-upgrade and then
#            the -dbgsym packages;
# and checks after each that both programs are there, the release's and
# owned by tarnvault, that every package is configured, and that nothing of
# the old layout is left. From 0.1.0 with recommends off, apt-get install
# libtarnvault0 leaves no tarnvault program (NEWS.md says so): that too is
# checked, so that a mend shows.
# Runs as root, in a throwaway root of its own (throwaway_root.sh): the
# machine's packages stay as they are, a tarnvault package among them.
# Usage: deb_upgrade.sh PACKAGE_DIR VERSION WORK_DIR
set -u
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE_DIR VERSION WORK_DIR" >&2; exit 2; }
packages=$(cd "$1" && pwd) || exit 1
version=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# The last commit whose packages were made by cmake/debian/make_packages.sh.
OLD_COMMIT=9e6fc667b71cd39f2308b8e71bb5e999d46949c0
old_built=$work-0.2.0
if [ -z "${TARNVAULT_THROWAWAY_ROOT:-}" ]; then
    mkdir -p "$work" "$old_built" || exit 1
    exec "$here/throwaway_root.sh" "$work" "$old_built" -- "$here/deb_upgrade.sh" "$packages" "$version" "$work"
fi
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
ours="libtarnvault0 libtarnvault-dev libtarnvault-doc tarnvault libtarnvault0-dbg tarnvault-dbg libtarnvault0-dbgsym
    tarnvault-dbgsym"
installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qv '^not-installed$'; }
# The work folder is bound in: its contents go, not the folder itself.
find "$work" -mindepth 1 -delete && mkdir -p "$work/old" "$work/repo" || exit 1
work=$(cd "$work" && pwd) || exit 1
purge() {
    present=$(for name in $ours; do installed "$name" && echo "$name"; done)
    # shellcheck disable=SC2086
    [ -z "$present" ] || dpkg --purge $present >"$work/purge.log" 2>&1
}
# The machine's own tarnvault packages, if any, go from this copy of it.
purge || { cat "$work/purge.log"; exit 1; }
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

# 0.2.0's packages as released, built from OLD_COMMIT's source (about a
# minute), once.
if [ ! -e "$old_built/done" ]; then
    echo "building 0.2.0's packages from $OLD_COMMIT (kept in $old_built)"
    rm -rf "$old_built"/* && mkdir -p "$old_built/source" "$old_built/debs" || exit 1
    git -C "$source_dir" archive "$OLD_COMMIT" | tar -x -C "$old_built/source" ||
        { echo "this clone has no commit $OLD_COMMIT to build 0.2.0's packages from"; exit 1; }
    {
        cmake -S "$old_built/source" -B "$old_built/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_INSTALL_PREFIX=/usr -DTARNVAULT_SPLIT_DEBUG=ON -DTARNVAULT_TESTS=OFF -DTARNVAULT_BENCH=OFF \
            -DTARNVAULT_REPRODUCIBLE=ON -DTARNVAULT_WERROR=OFF &&
            cmake --build "$old_built/build" -j 4 &&
            "$old_built/source/cmake/debian/make_packages.sh" "$old_built/build" "$old_built/debs"
    } >"$old_built/build.log" 2>&1 || { tail -30 "$old_built/build.log"; echo "building 0.2.0's packages failed"; exit 1; }
    touch "$old_built/done"
fi
old_debs() { # LAYOUT
    if [ "$1" = 0.1.0 ]; then
        echo "$work/old/libtarnvault0_0.1.0_$arch.deb $work/old/libtarnvault-dev_0.1.0_$arch.deb" \
            "$work/old/libtarnvault0-dbg_0.1.0_$arch.deb"
    else
        ls "$old_built"/debs/*_0.2.0_"$arch".deb
    fi
}
# What each layout had that the release has not.
old_files() { # LAYOUT
    if [ "$1" = 0.1.0 ]; then
        echo "/usr/lib/debug/$lib/libtarnvault.so.0.1.0.debug /usr/lib/debug/usr/bin/tarnvault.debug /$lib/libtarnvault.so.0.1.0"
    else
        echo "/usr/lib/debug/$lib/libtarnvault.so.0.2.0.debug /usr/lib/debug/usr/bin/tarnvault.debug" \
            "/usr/lib/debug/usr/bin/tarnvault-standin.debug /$lib/libtarnvault.so.0.2.0"
    fi
}

install_old() { # LAYOUT
    purge
    # shellcheck disable=SC2046
    dpkg -i $(old_debs "$1") >"$work/old.log" 2>&1 || { cat "$work/old.log"; exit 1; }
    case "$(/usr/bin/tarnvault --version 2>&1 | head -n 1)" in
    *"$1"*) ;;
    *) echo "$1's packages did not install: /usr/bin/tarnvault --version says $(/usr/bin/tarnvault --version 2>&1)"; exit 1 ;;
    esac
}
check_upgraded() { # LAYOUT HOW
    from=$1 how="from $1, $2"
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
    for name in libtarnvault0 tarnvault libtarnvault0-dbgsym tarnvault-dbgsym; do
        state=$(dpkg-query -W -f='${Version} ${db:Status-Status}' "$name" 2>/dev/null)
        [ "$state" = "$version installed" ] || { echo "$how: $name is '$state', not '$version installed'"; status=1; }
    done
    audit=$(dpkg --audit 2>&1 | grep -E 'tarnvault')
    [ -z "$audit" ] || { echo "$how: dpkg --audit: $audit"; status=1; }
    for name in libtarnvault0-dbg tarnvault-dbg; do
        installed $name && { echo "$how: $from's $name is still installed"; status=1; }
    done
    for file in $(old_files "$from"); do
        [ -e "$file" ] && { echo "$how: $from's $file is left"; status=1; }
    done
    # 0.2.0 had the unit in /usr/lib/systemd/system, the release in
    # /lib/systemd/system: where /lib is a link to /usr/lib the two are one
    # file, which dpkg must not remove as 0.2.0's.
    unit=tarnvault-standin.service
    grep -qx 'ExecStart=/usr/bin/tarnvault-standin --foreground' "/lib/systemd/system/$unit" 2>/dev/null ||
        { echo "$how: /lib/systemd/system/$unit is missing or not the release's"; status=1; }
    [ -e "/usr/lib/systemd/system/$unit" ] && [ ! "/usr/lib/systemd/system/$unit" -ef "/lib/systemd/system/$unit" ] &&
        { echo "$how: /usr/lib/systemd/system/$unit is left"; status=1; }
    [ $status -eq 0 ] && echo "$how: upgraded; tarnvault and tarnvault-standin are $version's, the debugging files in -dbgsym"
    [ $before -eq 0 ] || status=$before
}

release_debs=$(ls "$packages"/*_"${version}"_"$arch".deb)
main_debs=$(echo "$release_debs" | grep -v -- '-dbgsym_')
debug_debs=$(echo "$release_debs" | grep -- '-dbgsym_')
# dpkg -i of the release's packages at once, then of its -dbgsym packages,
# which break the old -dbg packages: dpkg -i leaves their removal to the
# admin, as dpkg does for every Breaks (apt removes them by itself).
upgrade_dpkg() { # LAYOUT
    install_old "$1"
    # shellcheck disable=SC2086
    dpkg -i $main_debs >"$work/dpkg.log" 2>&1 || { echo "from $1, dpkg -i of the release failed:"; cat "$work/dpkg.log"; status=1; }
    # shellcheck disable=SC2086
    dpkg -i $debug_debs >"$work/dpkg-dbgsym.log" 2>&1 &&
        { echo "from $1, dpkg -i of the -dbgsym packages ignored that they break the old -dbg packages"; status=1; }
    old_dbg=$(for name in libtarnvault0-dbg tarnvault-dbg; do installed $name && echo $name; done)
    # shellcheck disable=SC2086
    { dpkg -r $old_dbg && dpkg -i $debug_debs; } >"$work/dpkg-dbgsym.log" 2>&1 ||
        { echo "from $1, dpkg -i of the -dbgsym packages failed:"; cat "$work/dpkg-dbgsym.log"; status=1; }
    check_upgraded "$1" "dpkg -i"
}

cp $release_debs "$work/repo/" && (cd "$work/repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null) ||
    { echo "cannot make the repository"; exit 1; }
echo "deb [trusted=yes] file:$work/repo ./" >"$work/sources.list"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" || exit 1
apt() {
    DEBIAN_FRONTEND=noninteractive apt-get -q -o Dir::Etc::SourceList="$work/sources.list" \
        -o Dir::Etc::SourceParts=/nonexistent -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" "$@"
}
apt update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
# What apt would do (ARGS...) must touch only these packages; then it does it.
apt_ours() {
    apt -s "$@" >"$work/apt-plan.log" 2>&1 || { cat "$work/apt-plan.log"; return 1; }
    others=$(awk '$1 == "Inst" || $1 == "Remv" { print $2 }' "$work/apt-plan.log" | grep -vxE "$(echo $ours | tr ' ' '|')")
    [ -z "$others" ] || { echo "apt-get $* would also change: $others"; return 1; }
    apt -y "$@" >>"$work/apt.log" 2>&1 || { echo "apt-get $* failed:"; tail -20 "$work/apt.log"; return 1; }
    echo "apt-get $*: $(awk '$1 == "Inst" || $1 == "Remv" { printf "%s %s, ", $1, $2 }' "$work/apt-plan.log")"
}

upgrade_dpkg 0.1.0
install_old 0.1.0
apt_ours install libtarnvault0 && apt_ours install libtarnvault0-dbgsym tarnvault-dbgsym || status=1
check_upgraded 0.1.0 "apt-get install libtarnvault0"
# Recommends off: the library alone, and no program.
install_old 0.1.0
apt_ours -o APT::Install-Recommends=false install libtarnvault0 || status=1
if installed tarnvault || [ -e /usr/bin/tarnvault ]; then
    echo "from 0.1.0, apt-get install libtarnvault0 with recommends off now keeps a tarnvault program: say so in NEWS.md and docs/releasing.md"
    status=1
else
    echo "from 0.1.0, apt-get install libtarnvault0 with recommends off: no tarnvault program (as NEWS.md says)"
fi

upgrade_dpkg 0.2.0
install_old 0.2.0
apt_ours full-upgrade && apt_ours install libtarnvault0-dbgsym tarnvault-dbgsym || status=1
check_upgraded 0.2.0 "apt-get full-upgrade"

purge || { cat "$work/purge.log"; status=1; }
trap - EXIT
for name in $ours; do
    installed "$name" && { echo "$name is still installed"; status=1; }
done
[ $status -eq 0 ] && find "$work" -mindepth 1 -delete
exit $status
