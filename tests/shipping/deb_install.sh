#!/bin/sh
# Installs libtarnvault0 and libtarnvault-dev into this machine with dpkg -i,
# runs the installed tarnvault tool, builds and runs the consumer project
# against them (find_package and pkg-config), then removes them and checks
# that nothing of them is left.
# Runs as root. One lock for every clone of the repository on the machine,
# so two runs never install or remove at the same time; packages that were
# installed before the run are left alone and fail the test.
# Usage: deb_install.sh PACKAGE_DIR VERSION WORK_DIR
set -u
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE_DIR VERSION WORK_DIR" >&2; exit 2; }
packages=$1 version=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
arch=$(dpkg --print-architecture)
names="libtarnvault-dev libtarnvault0"
[ "$(id -u)" -eq 0 ] || { echo "installing packages needs root"; exit 1; }
installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qv '^not-installed$'; }

exec 9>/var/lock/tarnvault-packages.lock || exit 1
flock -w 900 9 || { echo "could not take /var/lock/tarnvault-packages.lock"; exit 1; }
for name in $names; do
    if installed "$name"; then
        echo "$name is installed already; this test installs and removes it only on a clean machine"
        exit 1
    fi
done
files_before=$(ls /usr/lib/*/libtarnvault* /usr/include/tarnvault.h /usr/bin/tarnvault /usr/bin/tarnvault-standin 2>/dev/null)
remove() { dpkg --purge $names >"$work/remove.log" 2>&1; }
trap remove EXIT
mkdir -p "$work" || exit 1
status=0
dpkg -i "$packages/libtarnvault0_${version}_$arch.deb" "$packages/libtarnvault-dev_${version}_$arch.deb" \
    >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
echo "installed: $(dpkg-query -W -f='${Package} ${Version}, ' $names)"
said=$(/usr/bin/tarnvault --version 2>&1)
[ "$said" = "tarnvault $version" ] || { echo "/usr/bin/tarnvault --version said: $said"; status=1; }
echo "/usr/bin/tarnvault --version: $said"
"$here/consumer.sh" cmake system "$work/cmake" none || status=1
"$here/consumer.sh" pkg-config system "$work/pkg-config" none || status=1
remove || { cat "$work/remove.log"; status=1; }
trap - EXIT
for name in $names; do
    installed "$name" && { echo "$name is still installed"; status=1; }
done
files_after=$(ls /usr/lib/*/libtarnvault* /usr/include/tarnvault.h /usr/bin/tarnvault /usr/bin/tarnvault-standin 2>/dev/null)
[ "$files_after" = "$files_before" ] || { echo "left behind: $files_after"; status=1; }
ldconfig -p | grep -q libtarnvault && { echo "the loader cache still names libtarnvault"; status=1; }
[ $status -eq 0 ] && echo "removed cleanly"
exit $status
