#!/bin/bash
# Installs what the builds and tests need from Debian's packages, when missing.
# With --release also what only the release tests need (debhelper, which
# builds the Debian packages, lintian, piuparts, debootstrap and
# systemd-nspawn for the booted-container test), which the release tests'
# set-up and scripts/release.sh ask for.
# Safe to re-run; needs root only when something is missing. What apt-get
# says goes to build/setup-apt.log in this clone.
. "$(dirname "$0")/script-common.sh" || exit 1
usage="usage: scripts/setup.sh [--release]"
release=()
case "${1:-}" in
--release) release=(debhelper lintian piuparts debootstrap systemd-container); shift ;;
esac
no_arguments "$usage" "$@"
set -u
packages=("${release[@]}" cmake ninja-build g++ googletest libgtest-dev libssl-dev libbenchmark-dev
          g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine wine64
          clang libclang-rt-14-dev valgrind
          pkg-config libfuse3-dev fuse3 e2fsprogs gocryptfs lld llvm doxygen dpkg-dev
          libblkid-dev fuse2fs exfatprogs exfat-fuse fio util-linux
          strace libsystemd-dev systemd scdoc libaio-dev bash-completion man-db python3-fusepy
          xdg-utils shared-mime-info file)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "tarnvault: missing Debian packages: ${missing[*]}" >&2
    echo "tarnvault: run this as root, or install them with apt-get, then run it again" >&2
    exit 1
fi
build="$(cd "$(dirname "$0")/.." && pwd)/build" || exit 1
mkdir -p "$build" || { echo "tarnvault: cannot make $build" >&2; exit 1; }
log="$build/setup-apt.log"
echo "tarnvault: installing ${missing[*]} (log: $log)"
export DEBIAN_FRONTEND=noninteractive
# Another apt-get (an unattended upgrade, a second set-up) may hold the lock for a while.
lock=(-o DPkg::Lock::Timeout=300)
if ! apt-get "${lock[@]}" update -q >"$log" 2>&1 || ! apt-get "${lock[@]}" install -y -q "${missing[@]}" >>"$log" 2>&1; then
    echo "tarnvault: installing packages failed; see $log" >&2
    tail -20 "$log" >&2
    exit 1
fi
