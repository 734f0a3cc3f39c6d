#!/bin/sh
# Runs piuparts over the release's binary packages together, in a fresh
# Debian root made by debootstrap from this machine's Debian release and
# mirror: installation into a minimal system (dependencies from the
# archive), removal and purge, with piuparts' checks of what is left behind,
# of files owned by no package and of running processes. The minimal
# system's tarball is kept in WORK_DIR for the next run.
# Needs root, piuparts and debootstrap, and the network to the mirror: where
# the mirror cannot be reached it says so and ends with 77 (skipped).
# Usage: piuparts.sh PACKAGE_DIR VERSION WORK_DIR
set -u
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE_DIR VERSION WORK_DIR" >&2; exit 2; }
packages=$1 version=$2 work=$3
arch=$(dpkg --print-architecture)
[ "$(id -u)" -eq 0 ] || { echo "piuparts needs root"; exit 1; }
command -v piuparts >/dev/null || { echo "piuparts is not installed (scripts/setup.sh --release installs it)"; exit 1; }
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "no Debian release named in /etc/os-release"; exit 1; }
mirror=$(grep -rhE '^(URIs:|deb) ' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
    grep -o 'https\?://[^ ]*/debian/\?' | grep -v security | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
release_file=${mirror%/}/dists/$codename/Release
# debootstrap fetches with wget (it depends on it).
if ! wget -q -T 10 -t 1 -O /dev/null "$release_file"; then
    echo "skipped: this machine cannot reach $release_file, where piuparts would make its Debian root"
    exit 77
fi
mkdir -p "$work" || exit 1
base=$work/$codename-base.tgz
set -- "$packages/libtarnvault0_${version}_$arch.deb" "$packages/libtarnvault-dev_${version}_$arch.deb" \
    "$packages/libtarnvault-doc_${version}_all.deb" "$packages/tarnvault_${version}_$arch.deb"
for deb; do [ -e "$deb" ] || { echo "no $deb"; exit 1; }; done
if [ -e "$base" ]; then
    reuse=--basetgz="$base"
else
    reuse=--save="$base"
    echo "making the $codename base system from $mirror (kept as $base)"
fi
log=$work/piuparts.log
rm -f "$log"
# What systemd's own tmpfiles.d entries make when systemd, a dependency,
# is configured, and what is left of them when piuparts removes it again;
# none of it is these packages'.
systemd_leftovers="/root/.ssh/ /var/cache/private/ /var/lib/private/ /var/lib/systemd/coredump/
    /var/lib/systemd/pstore/ /var/log/private/"
ignores=
for path in $systemd_leftovers; do ignores="$ignores --ignore=$path"; done
# In PID and mount namespaces of its own: the /proc piuparts mounts in its
# chroot then shows its own processes alone. Over the machine's, its walk of
# the chroot's tree stats every process's open files through /proc/PID/fd,
# and one open file on a FUSE file system that stalls (another test's) holds
# it there for good.
# shellcheck disable=SC2086
if unshare --pid --fork --mount --propagation private /bin/sh -c '"$0" && exec "$@"' \
    "$(cd "$(dirname "$0")" && pwd)/let_go_of_mounts.sh" piuparts --distribution="$codename" --mirror="$mirror main" $reuse --tmpdir="$work" \
    --log-file="$log" $ignores "$@" >/dev/null 2>&1; then
    grep -E ' INFO: (Installation of|PASS|Can.t test)' "$log" | sed 's/^[0-9ms.]* INFO: /  /'
    echo "piuparts passed: $(for deb; do basename "$deb"; done | tr '\n' ' ')"
    exit 0
fi
grep -E ' (FAIL|ERROR|WARN|DEBUG): ' "$log" | grep -vE 'DEBUG: (Starting|Command ok|Setting)' | tail -n 40
echo "piuparts failed (log: $log)"
exit 1
