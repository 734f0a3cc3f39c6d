#!/bin/sh
# Runs COMMAND and fails when dpkg's list of this machine's packages
# (dpkg-query -W: name, version, state) is not what it was before: the
# package tests install into roots of their own (throwaway_root.sh,
# piuparts' chroot, the booted container), never into the machine. The run
# holds /var/lock/tarnvault-packages.lock shared, so that a clone's older
# tests, which took it alone to install here, do not change the list
# meanwhile. Ends with COMMAND's status, or 1 when the list changed.
# Usage: host_unchanged.sh COMMAND [ARGS...]
set -u
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
host_packages() { dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Abbrev}\n' | sort; }
exec 9>/var/lock/tarnvault-packages.lock || exit 1
flock -s -w 900 9 || { echo "could not take /var/lock/tarnvault-packages.lock"; exit 1; }
before=$(host_packages) || exit 1
"$@" 9>&-
status=$?
after=$(host_packages) || exit 1
if [ "$before" != "$after" ]; then
    echo "FAIL: the machine's packages changed (dpkg-query -W; - before, + after):"
    saved=$(mktemp "${TMPDIR:-/tmp}/tarnvault-packages.XXXXXX") || exit 1
    echo "$before" >"$saved" && echo "$after" | diff -u "$saved" - | tail -n +3
    rm -f "$saved"
    exit 1
fi
echo "the machine's packages are as they were ($(echo "$after" | wc -l) in dpkg-query -W)"
exit $status
