#!/bin/sh
# The package tests on a machine that has tarnvault installed: in a
# throwaway root (throwaway_root.sh), the release's libtarnvault0 and
# tarnvault are installed as a user of the packages would have them, then
# deb_install.sh runs there (in a throwaway root of its own, nested), and
# afterwards that machine's packages must be as they were, the installed
# tarnvault among them.
# Usage: beside_installed.sh PACKAGE_DIR VERSION WORK_DIR
set -u
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE_DIR VERSION WORK_DIR" >&2; exit 2; }
packages=$(cd "$1" && pwd) || exit 1
version=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TARNVAULT_THROWAWAY_ROOT:-}" ]; then
    mkdir -p "$work" || exit 1
    exec "$here/throwaway_root.sh" "$work" -- "$here/beside_installed.sh" "$packages" "$version" "$work"
fi
arch=$(dpkg --print-architecture)
dpkg -i "$packages/libtarnvault0_${version}_$arch.deb" "$packages/tarnvault_${version}_$arch.deb" \
    >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
echo "installed here: $(dpkg-query -W -f='${binary:Package} ${Version}, ' libtarnvault0 tarnvault)"
env -u TARNVAULT_THROWAWAY_ROOT "$here/deb_install.sh" "$packages" "$version" "$work/deb-install" >"$work/deb-install.log" 2>&1
status=$?
grep -E "^(purged in|removed cleanly|the machine's|FAIL|left behind)" "$work/deb-install.log"
[ $status -eq 0 ] || { tail -20 "$work/deb-install.log"; echo "deb_install.sh failed beside an installed tarnvault"; }
for name in libtarnvault0 tarnvault; do
    [ "$(dpkg-query -W -f='${Version} ${db:Status-Status}' "$name" 2>/dev/null)" = "$version installed" ] ||
        { echo "$name is no longer installed here"; status=1; }
done
exit $status
