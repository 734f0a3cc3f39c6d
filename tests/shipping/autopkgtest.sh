#!/bin/bash
# Runs the packages' autopkgtests (debian/tests/control) with autopkgtest
# itself, on a booted systemd: a minimal Debian root (debootstrap from this
# machine's release and mirror, with systemd, autopkgtest and the tests'
# build tools; its tarball kept in WORK_DIR for the next run) boots in a
# systemd-nspawn container, and autopkgtest runs inside it with its null
# back end, which offers isolation-machine and root: the container is the
# throwaway machine, so nothing is installed on this one. The source tree's
# debian/ and tests/shipping/ are copied in; the release's packages are
# installed from PACKAGE_DIR (--no-built-binaries: nothing is built there).
# Every test must pass; where the machine cannot boot the container, the
# test is skipped (77).
# Usage: autopkgtest.sh SOURCE_DIR PACKAGE_DIR VERSION WORK_DIR
set -u
[ $# -eq 4 ] || { echo "usage: $0 SOURCE_DIR PACKAGE_DIR VERSION WORK_DIR" >&2; exit 2; }
source_dir=$(cd "$1" && pwd) || exit 1
packages=$(cd "$2" && pwd) || exit 1
version=$3 work=$4
arch=$(dpkg --print-architecture)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/booted_container.sh"
mkdir -p "$work" || exit 1
work=$(cd "$work" && pwd) || exit 1
# What the tests depend on, in the root already: autopkgtest installs only
# the release's packages then.
container_root autopkgtest \
    systemd,systemd-sysv,dbus,fuse3,libfuse3-3,libblkid1,libsystemd0,autopkgtest,cmake,ninja-build,gcc,libc6-dev,pkgconf
root=$work/root
rm -rf "$root" "$work/out" && mkdir -p "$root" "$work/out" && tar -C "$root" -xzf "$base" || exit 1
mkdir -p "$root/src/tarnvault-$version/tests" "$root/debs" || exit 1
cp -a "$source_dir/debian" "$root/src/tarnvault-$version/" &&
    cp -a "$source_dir/tests/shipping" "$root/src/tarnvault-$version/tests/" || exit 1
for name in libtarnvault0 libtarnvault-dev tarnvault; do
    cp "$packages/${name}_${version}_$arch.deb" "$root/debs/" || exit 1
done
boot_container "$root" --bind="$work/out:/out"
echo "autopkgtest $(inside dpkg-query -W -f='${Version}' autopkgtest), back end null, in the container"
inside autopkgtest --no-built-binaries --output-dir=/out/results --summary-file=/out/summary \
    /debs/libtarnvault0_"${version}"_"$arch".deb /debs/libtarnvault-dev_"${version}"_"$arch".deb \
    /debs/tarnvault_"${version}"_"$arch".deb "/src/tarnvault-$version/" -- null >"$work/autopkgtest.log" 2>&1
said=$?
status=0
summary=$(cat "$work/out/summary" 2>/dev/null)
echo "$summary"
for test in $(sed -n 's/^Tests: //p' "$source_dir/debian/tests/control"); do
    echo "$summary" | grep -Eq "^$test +PASS" || { echo "FAIL: autopkgtest $test did not pass"; status=1; }
done
if [ $status -ne 0 ] || [ $said -ne 0 ]; then
    tail -40 "$work/autopkgtest.log"
    echo "autopkgtest ended with $said (log: $work/autopkgtest.log)"
    status=1
fi
stop_container
trap - EXIT
[ $status -eq 0 ] && rm -rf "$root"
exit $status
