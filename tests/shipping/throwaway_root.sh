#!/bin/sh
# Runs COMMAND as root in a throwaway copy of this machine, so that a test
# may install, upgrade and purge packages without touching the machine's
# own: an overlay of / whose writable layer is a tmpfs, in private mount and
# PID namespaces, with its own /proc, /run (no systemd there: maintainer
# scripts start and stop no service), and this machine's /dev and /sys. Each KEEP_DIR is bound in at its own path, writable, so that what
# the command leaves there (logs, builds) stays; the rest goes with the
# namespace, and so does every process the command left running.
# COMMAND sees TARNVAULT_THROWAWAY_ROOT=1. Afterwards dpkg's list of the
# machine's packages (dpkg-query -W) must be what it was before, or the run
# fails (host_unchanged.sh).
# Usage: throwaway_root.sh [KEEP_DIR...] -- COMMAND [ARGS...]
set -u
usage() { echo "usage: $0 [KEEP_DIR...] -- COMMAND [ARGS...]" >&2; exit 2; }
keep=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    dir=$(cd "$1" && pwd) || exit 1
    case "$dir" in *[[:space:]]*) echo "$0: $dir: no spaces, please" >&2; exit 2 ;; esac
    keep="$keep $dir"
    shift
done
[ $# -ge 2 ] || usage
shift
[ "$(id -u)" -eq 0 ] || { echo "a throwaway root needs root"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnvault-throwaway.XXXXXX") || exit 1
# shellcheck disable=SC2016
TARNVAULT_THROWAWAY_ROOT=1 "$here/host_unchanged.sh" unshare --mount --propagation private --pid --fork -- /bin/sh -c '
    scratch=$1 keep=$2 here=$3
    shift 3
    "$here/let_go_of_mounts.sh"
    mount -t tmpfs -o mode=0755 throwaway "$scratch" &&
        mkdir "$scratch/upper" "$scratch/work" "$scratch/root" &&
        mount -t overlay throwaway -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
            "$scratch/root" || { echo "cannot make an overlay of /"; exit 1; }
    root=$scratch/root
    mount --rbind /dev "$root/dev" && mount --rbind /sys "$root/sys" &&
        mount -t proc proc "$root/proc" &&
        mount -t tmpfs -o mode=0755 run "$root/run" && mkdir -m 1777 "$root/run/lock" || { echo "cannot mount the root'\''s file systems"; exit 1; }
    for dir in $keep; do
        mount --bind "$dir" "$root$dir" || { echo "cannot bind $dir"; exit 1; }
    done
    exec chroot "$root" "$@"
' throwaway "$scratch" "$keep" "$here" "$@"
status=$?
rmdir "$scratch" 2>/dev/null || rm -rf "$scratch"
exit $status
