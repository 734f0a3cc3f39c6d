#!/bin/sh
# The stand-in as a service: its usage and version on standard output, its
# unit as systemd reads it, its device folder as tmpfiles makes it and its
# group as sysusers makes it (in a scratch root, touching nothing else).
# usage: service_tests.sh STANDIN UNIT_TEMPLATE TMPFILES SYSUSERS
set -eu
standin=$1 unit=$2 tmpfiles=$3 sysusers=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "service test: $*" >&2; exit 1; }

"$standin" --help >"$scratch/out" 2>"$scratch/err" || fail "--help exits $?"
grep -q '^usage: tarnvault-standin' "$scratch/out" || fail "--help prints no usage"
[ ! -s "$scratch/err" ] || fail "--help writes to standard error"
"$standin" --version >"$scratch/out" 2>"$scratch/err" || fail "--version exits $?"
grep -Eqx 'tarnvault-standin [0-9]+\.[0-9]+\.[0-9]+' "$scratch/out" || fail "--version: $(cat "$scratch/out")"
rc=0
"$standin" --no-such-option >/dev/null 2>"$scratch/err" || rc=$?
[ "$rc" -eq 2 ] && grep -q 'usage' "$scratch/err" || fail "a bad option exits $rc"

if command -v systemd-analyze >/dev/null; then
    sed "s|@TV_STANDIN_PATH@|$standin|" "$unit" >"$scratch/tarnvault-standin.service"
    grep -q '^ExecStart=.* --foreground$' "$scratch/tarnvault-standin.service" || fail "ExecStart"
    # The manual page is checked where it is installed, not here.
    systemd-analyze verify --man=no "$scratch/tarnvault-standin.service" || fail "systemd-analyze verify"
else
    echo "systemd-analyze is absent: the unit is not verified"
fi
if command -v systemd-tmpfiles >/dev/null; then
    mkdir -p "$scratch/root/run" "$scratch/root/etc"
    systemd-tmpfiles --root="$scratch/root" --create "$tmpfiles" || fail "systemd-tmpfiles"
    [ "$(stat -c '%a %u' "$scratch/root/run/tarnvault")" = "755 0" ] || fail "/run/tarnvault mode"
    systemd-sysusers --root="$scratch/root" "$sysusers" >/dev/null 2>&1 || fail "systemd-sysusers"
    grep -q '^tarnvault:x:[0-9]*:$' "$scratch/root/etc/group" || fail "no group tarnvault"
else
    echo "systemd-tmpfiles is absent: the folder and the group are not made"
fi
echo "service files checked"
