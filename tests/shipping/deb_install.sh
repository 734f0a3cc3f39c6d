#!/bin/sh
# Installs the Debian packages into this machine with dpkg -i one by one, the
# way their dependencies allow: libtarnvault0 alone (the loader finds it
# through dpkg's ldconfig trigger, and nothing it needs is FUSE), then
# libtarnvault-dev, against which the consumer project is built and run
# (find_package and pkg-config), then tarnvault, whose tool runs, and the two
# -dbgsym packages, whose files sit where debuggers look for the binaries'
# build-ids. Then it purges them and checks that none of their files is left.
# Runs as root, in a throwaway root of its own (throwaway_root.sh): the
# machine's packages stay as they are, a tarnvault package among them (the
# throwaway copy of it is purged first).
# Usage: deb_install.sh PACKAGE_DIR VERSION WORK_DIR
set -u
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE_DIR VERSION WORK_DIR" >&2; exit 2; }
packages=$(cd "$1" && pwd) || exit 1
version=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TARNVAULT_THROWAWAY_ROOT:-}" ]; then
    mkdir -p "$work" || exit 1
    exec "$here/throwaway_root.sh" "$work" -- "$here/deb_install.sh" "$packages" "$version" "$work"
fi
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
# In the order they install; purged in the reverse order.
names="libtarnvault0 libtarnvault-dev libtarnvault-doc tarnvault libtarnvault0-dbgsym tarnvault-dbgsym"
[ "$(id -u)" -eq 0 ] || { echo "installing packages needs root"; exit 1; }
installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qv '^not-installed$'; }
ours() { ls -d /usr/lib/*/libtarnvault* /usr/include/tarnvault.h /usr/bin/tarnvault /usr/bin/tarnvault-standin \
    /usr/lib/debug/usr/bin/tarnvault* /usr/lib/debug/usr/lib/*/libtarnvault* /usr/share/doc/*tarnvault* \
    /lib/systemd/system/tarnvault* /usr/lib/systemd/system/tarnvault* /usr/lib/tmpfiles.d/tarnvault* \
    /usr/lib/sysusers.d/tarnvault* /usr/lib/debug/.dwz/*/tarnvault.debug /usr/share/doc-base/*tarnvault* \
    /usr/share/man/man8/tarnvault* /usr/share/man/man1/tarnvault* /usr/share/bash-completion/completions/tarnvault \
    2>/dev/null; }

mkdir -p "$work" || exit 1
# The machine's own tarnvault packages, if any, in this copy of it.
present=$(for name in $names libtarnvault0-dbg tarnvault-dbg; do installed "$name" && echo "$name"; done)
if [ -n "$present" ]; then
    echo "purged in the throwaway root first: $(echo $present)"
    # shellcheck disable=SC2086
    dpkg --purge $present >"$work/purge-first.log" 2>&1 || { cat "$work/purge-first.log"; exit 1; }
fi
files_before=$(ours)
remove() { dpkg --purge tarnvault-dbgsym libtarnvault0-dbgsym tarnvault libtarnvault-doc libtarnvault-dev libtarnvault0 >"$work/remove.log" 2>&1; }
trap remove EXIT
status=0
install_one() { # NAME [ARCHITECTURE]
    dpkg -i "$packages/${1}_${version}_${2:-$arch}.deb" >"$work/install-$1.log" 2>&1 ||
        { cat "$work/install-$1.log"; exit 1; }
    echo "installed $1 $(dpkg-query -W -f='${Version}' "$1")"
}

install_one libtarnvault0
ldconfig -p | grep -Eq "libtarnvault\.so\.0 .*=> (/usr)?/lib/$multiarch/libtarnvault\.so\.0$" ||
    { echo "the loader cache does not name libtarnvault.so.0 after its installation"; status=1; }
# What libtarnvault0 needs, all the way down, is no FUSE.
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances libtarnvault0 2>/dev/null | grep -v '^ ' | sort -u)
echo "$closure" | grep -Ei 'fuse' && { echo "libtarnvault0 pulls FUSE in"; status=1; }

install_one libtarnvault-dev
"$here/consumer.sh" cmake system "$work/cmake" none || status=1
"$here/consumer.sh" pkg-config system "$work/pkg-config" none || status=1

# The reference, and its registration with doc-base.
install_one libtarnvault-doc all
[ -f /usr/share/doc/libtarnvault-doc/html/index.html ] || { echo "libtarnvault-doc holds no index.html"; status=1; }
grep -qs '^Index: /usr/share/doc/libtarnvault-doc/html/index.html$' /usr/share/doc-base/* ||
    { echo "libtarnvault-doc's reference is not registered with doc-base"; status=1; }

install_one tarnvault
said=$(/usr/bin/tarnvault --version 2>&1 | head -n 1)
[ "$said" = "tarnvault $version (library $version)" ] || { echo "/usr/bin/tarnvault --version said: $said"; status=1; }
echo "/usr/bin/tarnvault --version: $said"
# Its configuration made the group that may reach the stand-in (a system
# group: it stays after a purge, as Debian leaves system groups).
getent group tarnvault >/dev/null || { echo "installing tarnvault made no tarnvault group"; status=1; }

install_one libtarnvault0-dbgsym
install_one tarnvault-dbgsym
for binary in "/usr/lib/$multiarch/libtarnvault.so.$version" /usr/bin/tarnvault /usr/bin/tarnvault-standin; do
    id=$(readelf -n "$binary" | awk '$1 == "Build" && $2 == "ID:" { print $3 }')
    "$here/check_debug_split.sh" objcopy objdump "$binary" \
        "/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug" || status=1
done
# Every file the packages put down, to be gone after the purge.
packaged=$(for name in $names; do dpkg-query -L "$name"; done | sort -u |
    while read -r path; do [ ! -d "$path" ] && { [ -f "$path" ] || [ -L "$path" ]; } && echo "$path"; done)

remove || { cat "$work/remove.log"; status=1; }
trap - EXIT
for name in $names; do
    installed "$name" && { echo "$name is still installed"; status=1; }
done
files_after=$(ours)
[ "$files_after" = "$files_before" ] || { echo "left behind: $files_after"; status=1; }
for path in $packaged; do
    { [ -e "$path" ] || [ -L "$path" ]; } && { echo "left behind: $path"; status=1; }
done
ldconfig -p | grep -q libtarnvault && { echo "the loader cache still names libtarnvault"; status=1; }
[ $status -eq 0 ] && echo "removed cleanly"
exit $status
