#!/bin/bash
# The stand-in's service as the packages manage it, on a booted systemd: a
# minimal Debian root (debootstrap from this machine's release and mirror,
# with systemd, dbus and fuse3; its tarball kept in WORK_DIR for the next
# run) boots in a systemd-nspawn container with /dev/fuse, and inside it:
#   - installing tarnvault makes the group and /run/tarnvault and leaves the
#     service disabled and stopped;
#   - enabled and started, it serves its socket; a member of the group
#     tarnvault mounts a raw vault of hers and writes and reads its disk,
#     whose drive file is a mount outside the service (the unit's hardening
#     makes no mount namespace), then dismounts it;
#   - reinstalling the package (an upgrade) restarts it;
#   - a mounted vault lives through `systemctl restart` and through the
#     upgrade, handed over live each time: a writer that counts a block of
#     its served disk only once fdatasync has answered writes on, and every
#     counted block is whole afterwards, then again after a plain stop (which
#     dismounts it) and a new mount;
#   - the vaults table's user unit, enabled globally, runs when a user's
#     manager starts (it mounts the user's key-file entry, and dismounts it
#     at the manager's stop, where the machine's /dev/fuse is open to
#     users); the boot unit, enabled, brings the stand-in up and runs the
#     system table's entry after it;
#   - removing the package while it runs stops it (no stand-in left, no
#     socket) and systemd forgets the unit (daemon-reload);
#   - purging drops the enable state and the empty /run/tarnvault; installed
#     again, it is not enabled;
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
here=$(cd "$(dirname "$0")" && pwd)
. "$here/booted_container.sh"
mkdir -p "$work" || exit 1
work=$(cd "$work" && pwd) || exit 1
container_root systemd systemd,systemd-sysv,dbus,fuse3,libfuse3-3,libblkid1,libsystemd0
root=$work/root
rm -rf "$root" && mkdir -p "$root" && tar -C "$root" -xzf "$base" || exit 1
mkdir -p "$root/debs" && cp "$packages/libtarnvault0_${version}_$arch.deb" "$packages/tarnvault_${version}_$arch.deb" \
    "$root/debs/" || exit 1
boot_container "$root"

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

# A member of the group mounts a raw vault of hers: the drive file is a
# mount every process sees (the hardened service has no mount namespace of
# its own) and gives back what she wrote. Her primary group is not her uid.
inside groupadd --gid 51990 people && inside useradd --create-home --uid 51901 --gid people --groups tarnvault member ||
    fail "cannot make the test user"
as_member() { inside runuser -u member -- "$@"; }
printf 'a password\n' | as_member /usr/bin/tarnvault create /home/member/raw.tv --size 4M --filesystem none \
    --password-stdin >>"$work/tool.log" 2>&1 || fail "the member's create failed: $(tail -3 "$work/tool.log")"
printf 'a password\n' | as_member /usr/bin/tarnvault mount /home/member/raw.tv T --password-stdin >>"$work/tool.log" 2>&1 ||
    fail "the member's mount failed: $(tail -3 "$work/tool.log"); the stand-in said: $(inside journalctl -q -u "$unit" | tail -5)"
disk=/run/tarnvault/drives/T
[ "$(inside stat -c %s "$disk" 2>/dev/null)" = 4194304 ] || fail "the member's drive file is not the 4 MiB disk"
inside findmnt --noheadings "$disk" >/dev/null || fail "$disk is no mount outside the service"
[ "$(inside readlink "/proc/$before/ns/mnt")" = "$(inside readlink /proc/1/ns/mnt)" ] ||
    fail "the stand-in runs in a mount namespace of its own"
inside sh -c 'head -c 65536 /dev/urandom >/tmp/pattern' &&
    as_member dd if=/tmp/pattern of="$disk" bs=64k seek=3 conv=notrunc,fsync status=none &&
    as_member dd if="$disk" of=/tmp/pattern.back bs=64k skip=3 count=1 status=none &&
    inside cmp /tmp/pattern /tmp/pattern.back || fail "the member's disk did not give back what she wrote"
as_member /usr/bin/tarnvault dismount T >>"$work/tool.log" 2>&1 || fail "the member's dismount failed"
inside test -e "$disk" && fail "dismounted, $disk is still there"
ok "a member of tarnvault mounted her raw vault on T, wrote and read its disk (a mount seen outside the service), dismounted it"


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

# The vaults table's units. A user's folder is served by fuse2fs, which the
# root does not hold: its packages (this machine's release) come from the
# mirror once and are kept in WORK_DIR. A user of the group (primary group
# not its uid) enables the user unit; the table's key-file entry is mounted
# when the user's manager starts and dismounted when it stops.
extra=$work/fuse2fs-debs
if [ ! -e "$extra/done" ]; then
    rm -rf "$extra" && mkdir -p "$extra" &&
        (cd "$extra" && apt-get download fuse2fs libfuse2 >"$work/apt-download.log" 2>&1) && touch "$extra/done"
fi
if [ -e "$extra/done" ]; then
    mkdir -p "$root/debs/extra" && cp "$extra"/*.deb "$root/debs/extra/" || fail "cannot copy fuse2fs's packages in"
    inside sh -c 'dpkg -i /debs/extra/*.deb' >>"$work/dpkg.log" 2>&1 || { tail -5 "$work/dpkg.log"; fail "cannot install fuse2fs"; }
    # The root has no pam_systemd (no logins here): the manager's runtime
    # folder, which user-runtime-dir@ makes, is named to it by a drop-in.
    inside sh -c 'mkdir -p /etc/systemd/system/user@.service.d &&
        printf "[Service]\nEnvironment=XDG_RUNTIME_DIR=/run/user/%%i\n" >/etc/systemd/system/user@.service.d/runtime.conf &&
        systemctl daemon-reload' || fail "cannot name the runtime folder to the user's manager"
    uid=2501 home=/home/vaulter folder=/home/vaulter/Vaults/work
    inside sh -c "groupadd -g 2777 vaulters && useradd -m -u $uid -g vaulters -G tarnvault vaulter" ||
        fail "cannot add the user"
    inside su -s /bin/sh vaulter -c "mkdir -p ~/.config/tarnvault && printf 'work key\n' >~/work.key && chmod 600 ~/work.key &&
        tarnvault create ~/work.tv --size 16M --filesystem ext4 --password-stdin <~/work.key &&
        echo 'work ~/work.tv ~/Vaults/work key-file=~/work.key' >~/.config/tarnvault/vaults" >>"$work/tool.log" 2>&1 ||
        { tail -5 "$work/tool.log"; fail "the user cannot make a vault and a table"; }
    inside systemctl --global enable tarnvault-vaults.service >>"$work/systemctl.log" 2>&1 ||
        fail "systemctl --global enable tarnvault-vaults failed"
    mounted_at() { inside grep -q " $1 " /proc/self/mounts; }
    inside systemctl start "user@$uid.service" >>"$work/systemctl.log" 2>&1 || fail "the user's manager does not start"
    # /dev/fuse is the machine's, bound in: where users cannot open it (it
    # is 0600 on some machines; udev makes it 0666 on Debian's), the user's
    # mount is refused, and only that the manager's start runs the unit is
    # checked.
    if ! inside su -s /bin/sh vaulter -c 'test -r /dev/fuse -a -w /dev/fuse'; then
        for _ in $(seq 20); do
            inside journalctl --no-pager _UID=$uid 2>/dev/null | grep -q 'tarnvault: only root can mount a folder here' && break
            sleep 0.5
        done
        inside journalctl --no-pager _UID=$uid 2>/dev/null | grep -q 'tarnvault: only root can mount a folder here' ||
            fail "the user's manager started, the user unit did not run: $(inside journalctl --no-pager -n 8 _UID=$uid 2>&1)"
        inside systemctl stop "user@$uid.service" >>"$work/systemctl.log" 2>&1 || fail "the user's manager does not stop"
        ok "the user unit ran at the user's manager's start (this machine's /dev/fuse is $(stat -c %a /dev/fuse), not open to users: no folder mounted)"
    else
        for _ in $(seq 40); do mounted_at "$folder" && break; sleep 0.5; done
        mounted_at "$folder" && inside test -d "$folder/lost+found" ||
            fail "the user's manager started, the table's entry is not mounted: $(inside journalctl --no-pager -n 8 _UID=$uid 2>&1)"
        inside systemctl stop "user@$uid.service" >>"$work/systemctl.log" 2>&1 || fail "the user's manager does not stop"
        mounted_at "$folder" && fail "the user's manager stopped, $folder is still mounted"
        [ -z "$(inside tarnvault list 2>&1 | grep work.tv)" ] || fail "the user's manager stopped, the vault is still mounted"
        ok "the user unit: $folder mounted when the user's manager started, dismounted when it stopped"
    fi
else
    echo "fuse2fs's packages cannot be had ($(tail -1 "$work/apt-download.log")): the user unit is not tried"
fi

# The boot unit: enabled, it comes after the stand-in (pulling it in) and
# runs the system table's key-file entries. A root folder needs a loop
# device, which the container has none of: the entry's mount is refused
# for that, once the stand-in runs.
boot=tarnvault-vaults-boot.service
inside sh -c 'mkdir -p /etc/tarnvault && printf "boot key\n" >/root/boot.key && chmod 600 /root/boot.key &&
    tarnvault create /root/boot.tv --size 16M --filesystem ext4 --password-stdin </root/boot.key &&
    echo "boot /root/boot.tv /root/boot-folder key-file=/root/boot.key" >/etc/tarnvault/vaults' >>"$work/tool.log" 2>&1 ||
    fail "cannot make the system table"
inside systemctl enable "$boot" >>"$work/systemctl.log" 2>&1 || fail "systemctl enable $boot failed"
inside test -L "/etc/systemd/system/multi-user.target.wants/$boot" || fail "enabled, $boot is not wanted by multi-user.target"
inside systemctl stop "$unit" >>"$work/systemctl.log" 2>&1
inside systemctl start "$boot" >>"$work/systemctl.log" 2>&1
[ "$(show ActiveState)" = active ] || fail "$boot started, the stand-in is $(show ActiveState)"
booted=$(inside systemctl show -P ExecMainStartTimestampMonotonic "$boot")
served=$(show ActiveEnterTimestampMonotonic)
[ "${booted:-0}" -gt "${served:-0}" ] 2>/dev/null || fail "$boot ran at $booted, before the stand-in ($served)"
inside journalctl -u "$boot" --no-pager 2>/dev/null | grep -q 'no loop device can be had here' ||
    fail "$boot's mount did not get to the folder: $(inside journalctl -u "$boot" --no-pager -n 5 2>&1)"
inside systemctl disable "$boot" >>"$work/systemctl.log" 2>&1
inside systemctl reset-failed "$boot" >/dev/null 2>&1
inside rm -f /etc/tarnvault/vaults
inside systemctl start "$unit" >>"$work/systemctl.log" 2>&1
ok "the boot unit: enabled, wanted by multi-user.target; started, it brings the stand-in up first and runs the table's entry after it"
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
inside test -e /run/tarnvault && fail "purged, /run/tarnvault is still there: $(inside ls -A /run/tarnvault)"
inside test -e "/etc/systemd/system/multi-user.target.wants/$unit" -o -L "/etc/systemd/system/multi-user.target.wants/$unit" &&
    fail "purged, the enable link is still there"
inside sh -c "ls /var/lib/systemd/deb-systemd-helper-enabled/ 2>/dev/null | grep -q tarnvault" &&
    fail "purged, deb-systemd-helper still records the service"
dpkg_in -i "/debs/tarnvault_${version}_$arch.deb"
[ "$(inside systemctl is-enabled "$unit" 2>&1)" = disabled ] ||
    fail "installed again after the purge, the service is $(inside systemctl is-enabled "$unit" 2>&1)"
[ "$(show ActiveState)" = inactive ] || fail "installed again after the purge, the service is $(show ActiveState)"
ok "purged: the enable state and /run/tarnvault are gone; installed again, the service is disabled and inactive"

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
