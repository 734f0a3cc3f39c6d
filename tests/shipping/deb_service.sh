#!/bin/bash
# The stand-in's service as the packages manage it, on a booted systemd: a
# minimal Debian root (debootstrap from this machine's release and mirror,
# with systemd, dbus and fuse3; its tarball kept in WORK_DIR for the next
# run) boots in a systemd-nspawn container with /dev/fuse, and inside it:
#   - installing tarnvault makes the group and /run/tarnvault and leaves the
#     service disabled and stopped;
#   - enabled and started, it serves its socket; reinstalling the package
#     (an upgrade) restarts it;
#   - a mounted vault lives through `systemctl restart` and through the
#     upgrade, handed over live each time: a writer that counts a block of
#     its served disk only once fdatasync has answered writes on, and every
#     counted block is whole afterwards, then again after a plain stop (which
#     dismounts it) and a new mount;
#   - removing the package while it runs stops it (no stand-in left, no
#     socket) and systemd forgets the unit (daemon-reload);
#   - purging drops the enable state; installed again, it is not enabled;
#   - with /dev/fuse taken away, it does not start (ConditionPathExists).
# Needs root, systemd-nspawn (systemd-container), debootstrap, the mirror
# and a machine where nspawn can boot a container: where any is missing it
# says so and ends with 77 (skipped).
# Usage: deb_service.sh PACKAGE_DIR VERSION WORK_DIR
set -u
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE_DIR VERSION WORK_DIR" >&2; exit 2; }
packages=$(cd "$1" && pwd) || exit 1
version=$2 work=$3
arch=$(dpkg --print-architecture)
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "booting a container needs root"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (package systemd-container)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
[ -c /dev/fuse ] || skip "this machine has no /dev/fuse"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(grep -rhE '^(URIs:|deb) ' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
    grep -o 'https\?://[^ ]*/debian/\?' | grep -v security | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
mkdir -p "$work" || exit 1
work=$(cd "$work" && pwd) || exit 1
base=$work/$codename-systemd.tgz
if [ ! -e "$base" ]; then
    wget -q -T 10 -t 1 -O /dev/null "${mirror%/}/dists/$codename/Release" ||
        skip "this machine cannot reach $mirror, where debootstrap would make the container's root"
    echo "making the container's root ($codename, systemd, fuse3) from $mirror (kept as $base)"
    rm -rf "$work/make-root"
    debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,fuse3,libfuse3-3,libblkid1,libsystemd0 \
        "$codename" "$work/make-root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -20 "$work/debootstrap.log"; echo "debootstrap failed"; exit 1; }
    tar -C "$work/make-root" -czf "$base.new" . && mv "$base.new" "$base" || exit 1
    rm -rf "$work/make-root"
fi
root=$work/root
rm -rf "$root" && mkdir -p "$root" && tar -C "$root" -xzf "$base" || exit 1
mkdir -p "$root/debs" && cp "$packages/libtarnvault0_${version}_$arch.deb" "$packages/tarnvault_${version}_$arch.deb" \
    "$root/debs/" || exit 1

machine=tarnvault-service-$$
# Keys live in locked memory: the container's root keeps CAP_IPC_LOCK, as
# root has it on a machine.
systemd-nspawn --quiet --register=no --keep-unit --console=passive --bind=/dev/fuse \
    --capability=CAP_IPC_LOCK -M "$machine" -D "$root" -b \
    >"$work/container.log" 2>&1 &
nspawn=$!
stop_container() {
    kill -TERM "$nspawn" 2>/dev/null
    for _ in $(seq 60); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$nspawn" 2>/dev/null
    wait "$nspawn" 2>/dev/null
}
trap stop_container EXIT
# The container's init: the process nspawn started whose command is systemd.
init=
for _ in $(seq 60); do
    for child in $(pgrep -P "$nspawn"); do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && init=$child
    done
    [ -n "$init" ] && break
    sleep 0.5
done
# Nothing of the packages is in the container yet: where it cannot boot,
# the machine does not allow the test.
[ -n "$init" ] || { tail -5 "$work/container.log"; skip "systemd-nspawn could not boot a container here"; }
inside() { nsenter -t "$init" -m -u -i -n -p -- env PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"; }
state=$(inside timeout 60 systemctl is-system-running --wait 2>&1)
case "$state" in
running | degraded) ;;
*) skip "the container's systemd did not come up: '$state'" ;;
esac
echo "container booted ($state), systemd $(inside systemctl --version | head -n 1 | awk '{ print $2 }')"

status=0
failures=0
fail() { echo "FAIL: $*"; status=1; failures=$((failures + 1)); }
unit=tarnvault-standin.service
dpkg_in() { inside dpkg "$@" >>"$work/dpkg.log" 2>&1 || { tail -20 "$work/dpkg.log"; fail "dpkg $*"; }; }
show() { inside systemctl show -P "$1" "$unit" 2>/dev/null; }
# Running stand-ins, by their (shortened) command name: the root has no procps.
standins() {
    inside sh -c 'for p in /proc/[0-9]*; do [ "$(cat "$p/comm" 2>/dev/null)" = tarnvault-stand ] && echo "${p#/proc/}"; done' |
        tr '\n' ' '
}
# A step's summary, when none of its checks failed.
failures_before=0
ok() {
    [ $failures -eq $failures_before ] && echo "$*"
    failures_before=$failures
}

dpkg_in -i "/debs/libtarnvault0_${version}_$arch.deb" "/debs/tarnvault_${version}_$arch.deb"
inside getent group tarnvault >/dev/null || fail "installing made no tarnvault group"
inside test -d /run/tarnvault || fail "installing made no /run/tarnvault"
[ "$(inside systemctl is-enabled "$unit" 2>&1)" = disabled ] ||
    fail "installed, the service is '$(inside systemctl is-enabled "$unit" 2>&1)', not disabled"
[ "$(show ActiveState)" = inactive ] || fail "installed, the service is $(show ActiveState), not inactive"
ok "installed: the service is disabled and inactive; group tarnvault and /run/tarnvault are there"

inside systemctl enable --now "$unit" >>"$work/systemctl.log" 2>&1 || fail "systemctl enable --now failed"
for _ in $(seq 20); do inside test -S /run/tarnvault/TARNDISK && break; sleep 0.5; done
[ "$(show ActiveState)" = active ] || fail "enabled, the service is $(show ActiveState)"
[ -n "$(standins)" ] || fail "enabled, no stand-in runs"
inside test -S /run/tarnvault/TARNDISK || fail "the running stand-in serves no socket"
before=$(show MainPID)
ok "enabled and started: stand-in $before, socket /run/tarnvault/TARNDISK"

# A vault mounted on K, and a writer on its served disk: block n (8 bytes
# at n * 8, its number) is counted in /root/counted (replaced whole) once
# fdatasync has answered for it; it ends when /root/stop is there or a
# write fails.
disk=/run/tarnvault/drives/K
inside sh -c 'p="restart password"; echo "$p" | tarnvault create /root/kept.tv --size 16M --filesystem none --password-stdin &&
    echo "$p" | tarnvault mount /root/kept.tv K --password-stdin' >>"$work/tool.log" 2>&1 ||
    { tail -5 "$work/tool.log"; fail "cannot mount a vault in the container"; }
inside sh -c "rm -f /root/stop /root/counted; n=0; while [ ! -e /root/stop ]; do
    printf %08d \$n | dd of=$disk bs=8 seek=\$n conv=notrunc,fdatasync status=none || exit 1
    echo \$n >/root/counted.new && mv /root/counted.new /root/counted; n=\$((n + 1)); done" \
    >>"$work/writer.log" 2>&1 &
writer=$!
counted() {
    local n
    n=$(inside cat /root/counted 2>/dev/null)
    echo "${n:--1}"
}
# Whether the writer answers 20 blocks more within 10 s.
gets_on() {
    local from
    from=$(counted)
    for _ in $(seq 100); do [ "$(counted)" -ge $((from + 20)) ] && return 0; sleep 0.1; done
    return 1
}
# Whether every counted block reads back whole.
all_counted_whole() {
    inside sh -c "last=\$(cat /root/counted); n=0; while [ \$n -le \$last ]; do
        [ \"\$(dd if=$disk bs=8 skip=\$n count=1 status=none)\" = \"\$(printf %08d \$n)\" ] || { echo \$n; exit 1; }
        n=\$((n + 1)); done"
}
gets_on || fail "the writer does not get on"
inside systemctl restart "$unit" >>"$work/systemctl.log" 2>&1 || fail "systemctl restart failed"
restarted=$(show MainPID)
[ "$(show ActiveState)" = active ] && [ "$restarted" != "$before" ] ||
    fail "after systemctl restart the service is $(show ActiveState) with stand-in '$restarted' (before: $before)"
gets_on || fail "the writer got no further after systemctl restart (at $(counted))"
inside journalctl -u "$unit" --no-pager 2>/dev/null | grep -q 'took 1 vault over from the stand-in before' ||
    fail "the restart's stand-in took no vault over"
ok "systemctl restart: stand-in $restarted took the vault over; the writer writes on (at $(counted))"
before=$restarted

dpkg_in -i "/debs/tarnvault_${version}_$arch.deb"
after=$(show MainPID)
[ "$(show ActiveState)" = active ] && [ -n "$after" ] && [ "$after" != 0 ] && [ "$after" != "$before" ] ||
    fail "after the upgrade the service is $(show ActiveState) with stand-in '$after' (before: $before)"
gets_on || fail "the writer got no further after the upgrade (at $(counted))"
[ "$(inside tarnvault list 2>&1)" = "K:  /root/kept.tv" ] || fail "after the upgrade: $(inside tarnvault list 2>&1)"
ok "upgraded: restarted, stand-in $after took the vault over; the writer writes on (at $(counted))"

inside touch /root/stop
wait "$writer" || fail "the writer's write failed: $(tail -3 "$work/writer.log")"
bad=$(all_counted_whole) || fail "counted block $bad is not whole"
inside systemctl stop "$unit" >>"$work/systemctl.log" 2>&1
inside test -e "$disk" && fail "a plain stop left the served disk there"
inside systemctl start "$unit" >>"$work/systemctl.log" 2>&1
inside sh -c 'echo "restart password" | tarnvault mount /root/kept.tv K --password-stdin' >>"$work/tool.log" 2>&1 ||
    fail "cannot mount the vault again"
bad=$(all_counted_whole) || fail "mounted again, counted block $bad is not whole"
inside tarnvault dismount K >>"$work/tool.log" 2>&1 || fail "cannot dismount the vault"
ok "every one of the $(($(counted) + 1)) counted blocks is whole, after a plain stop and a new mount too"
before=$(show MainPID)

dpkg_in -r tarnvault
left=$(standins)
[ -z "$left" ] || fail "removed while running, the stand-in still runs: $left"
inside test -e /run/tarnvault/TARNDISK && fail "removed, the socket is still there"
[ "$(show LoadState)" = not-found ] || fail "removed, systemd still has the unit: $(show LoadState)"
inside test -L "/etc/systemd/system/multi-user.target.wants/$unit" ||
    fail "removed (not purged), the enable state is gone already"
ok "removed while running: stopped, no stand-in left, the unit unloaded; the enable state kept"

dpkg_in --purge tarnvault
inside test -e "/etc/systemd/system/multi-user.target.wants/$unit" -o -L "/etc/systemd/system/multi-user.target.wants/$unit" &&
    fail "purged, the enable link is still there"
inside sh -c "ls /var/lib/systemd/deb-systemd-helper-enabled/ 2>/dev/null | grep -q tarnvault" &&
    fail "purged, deb-systemd-helper still records the service"
dpkg_in -i "/debs/tarnvault_${version}_$arch.deb"
[ "$(inside systemctl is-enabled "$unit" 2>&1)" = disabled ] ||
    fail "installed again after the purge, the service is $(inside systemctl is-enabled "$unit" 2>&1)"
[ "$(show ActiveState)" = inactive ] || fail "installed again after the purge, the service is $(show ActiveState)"
ok "purged: the enable state is gone; installed again, the service is disabled and inactive"

# Without /dev/fuse the stand-in would start and fail only at the first
# mount: the unit's condition keeps it from starting, and says why.
inside sh -c 'umount /dev/fuse 2>/dev/null; rm -f /dev/fuse' && ! inside test -e /dev/fuse ||
    fail "cannot take /dev/fuse away in the container"
inside systemctl start "$unit" >>"$work/systemctl.log" 2>&1
[ "$(show ActiveState)" = inactive ] || fail "without /dev/fuse the service is $(show ActiveState)"
[ "$(show ConditionResult)" = no ] || fail "without /dev/fuse the unit's condition held: $(show ConditionResult)"
[ -z "$(standins)" ] || fail "without /dev/fuse a stand-in runs: $(standins)"
ok "without /dev/fuse: the unit does not start (its condition is not met)"

stop_container
trap - EXIT
[ $status -eq 0 ] && rm -rf "$root"
exit $status
