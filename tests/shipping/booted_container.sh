# Shared by the tests that boot systemd in a container: source it (bash).
# container_root NAME PACKAGES: the tarball WORK/CODENAME-NAME.tgz of a
#   minimal Debian root (debootstrap from this machine's release and mirror,
#   with PACKAGES, comma-separated), made when missing and kept for the next
#   run; its path in $base. Needs $work; skips (77) where a tool, the mirror
#   or /dev/fuse is missing.
# boot_container ROOT [NSPAWN_OPTIONS...]: boots ROOT with systemd-nspawn,
#   /dev/fuse bound in and CAP_IPC_LOCK kept (the stand-in locks its keys in
#   memory; nspawn drops it by default), sets $init (the container's
#   systemd), defines inside COMMAND... (runs it in the container's
#   namespaces) and stops the container on exit (stop_container); skips
#   (77) where it cannot boot.
skip() { echo "skipped: $*"; exit 77; }
container_root() {
    [ "$(id -u)" -eq 0 ] || skip "booting a container needs root"
    command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (package systemd-container)"
    command -v debootstrap >/dev/null || skip "debootstrap is not installed"
    [ -c /dev/fuse ] || skip "this machine has no /dev/fuse"
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    mirror=$(grep -rhE '^(URIs:|deb) ' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
        grep -o 'https\?://[^ ]*/debian/\?' | grep -v security | head -n 1)
    mirror=${mirror:-http://deb.debian.org/debian}
    base=$work/$codename-$1.tgz
    [ -e "$base" ] && return 0
    wget -q -T 10 -t 1 -O /dev/null "${mirror%/}/dists/$codename/Release" ||
        skip "this machine cannot reach $mirror, where debootstrap would make the container's root"
    echo "making the container's root ($codename: $2) from $mirror (kept as $base)"
    rm -rf "$work/make-root"
    debootstrap --variant=minbase --include="$2" "$codename" "$work/make-root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -20 "$work/debootstrap.log"; echo "debootstrap failed"; exit 1; }
    tar -C "$work/make-root" -czf "$base.new" . && mv "$base.new" "$base" || exit 1
    rm -rf "$work/make-root"
}
boot_container() {
    container=$1
    shift
    machine=tarnvault-$$
    systemd-nspawn --quiet --register=no --keep-unit --console=passive --bind=/dev/fuse --capability=CAP_IPC_LOCK \
        "$@" -M "$machine" -D "$container" -b >"$work/container.log" 2>&1 &
    nspawn=$!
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
    state=$(inside timeout 60 systemctl is-system-running --wait 2>&1)
    case "$state" in
    running | degraded) ;;
    *) skip "the container's systemd did not come up: '$state'" ;;
    esac
    echo "container booted ($state), systemd $(inside systemctl --version | head -n 1 | awk '{ print $2 }')"
}
inside() { nsenter -t "$init" -m -u -i -n -p -- env PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"; }
stop_container() {
    kill -TERM "$nspawn" 2>/dev/null
    for _ in $(seq 60); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$nspawn" 2>/dev/null
    wait "$nspawn" 2>/dev/null
}
