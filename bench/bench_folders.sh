# The folders both folder benchmarks measure, set up and taken down in one
# place: a work folder in the build tree, a stand-in of its own there, a
# vault folder, a gocryptfs folder, and the floor (ext4 on a direct-I/O loop
# device over a plain file of the vault's disk size, with the read-ahead the
# tool gives the vault's loop device). Sourced, with $name (for messages),
# $build, $tool and $standin set.
#
# folders_up WORK_NAME SIZE LETTER [STANDIN_OPTION...]
#   LETTER empty: the vault mounts on a free letter. Sets $work, $standin_pid,
#   $floor_loop and exports TARNVAULT_DEVICE_DIR; everything goes again when
#   the script ends, however it ends.

folders_down() {
    umount "$work/floor" 2>/dev/null
    [ -n "$floor_loop" ] && losetup -d "$floor_loop" 2>/dev/null
    "$tool" dismount --force "$work/vault" >/dev/null 2>&1
    fusermount3 -u "$work/gocryptfs" 2>/dev/null
    [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
    rm -rf "$work"
}

folders_up() { # work_name size letter [standin options...]
    local work_name=$1 size=$2 letter=$3
    shift 3
    work="$(mktemp -d "$build/$work_name.XXXXXX")" || exit 1
    standin_pid='' floor_loop=''
    trap folders_down EXIT
    trap 'exit 130' INT TERM

    export TARNVAULT_DEVICE_DIR="$work/devices"
    "$standin" --dir "$TARNVAULT_DEVICE_DIR" "$@" >"$work/standin.log" 2>&1 &
    standin_pid=$!
    for _ in $(seq 100); do grep -q ready "$work/standin.log" 2>/dev/null && break; sleep 0.1; done
    local pass="$name passphrase"
    mkdir -p "$work/vault" "$work/gocryptfs" "$work/cipher" "$work/floor" || exit 1
    printf '%s\n' "$pass" >"$work/passfile"
    echo "$pass" | "$tool" create "$work/vault.tv" --size "$size" --password-stdin -q || exit 1
    # shellcheck disable=SC2086 # no letter: no word
    echo "$pass" | "$tool" mount "$work/vault.tv" $letter --at "$work/vault" --password-stdin -q ||
        exit 1
    gocryptfs -q -init -passfile "$work/passfile" "$work/cipher" >/dev/null 2>&1 || exit 1
    gocryptfs -q -passfile "$work/passfile" "$work/cipher" "$work/gocryptfs" >/dev/null 2>&1 || exit 1
    # The floor's file is written through like the vault file, so that
    # neither reads holes.
    dd if=/dev/zero of="$work/floor.img" bs=1M count=$(($(numfmt --from=iec "$size") >> 20)) \
        status=none || exit 1
    floor_loop=$(losetup -f --show --direct-io=on "$work/floor.img") || exit 1
    # The floor reads ahead as deep as the tool makes the vault's loop device.
    local vault_loop
    vault_loop=$(findmnt -n -o SOURCE "$work/vault") || exit 1
    cat "/sys/block/${vault_loop#/dev/}/queue/read_ahead_kb" \
        >"/sys/block/${floor_loop#/dev/}/queue/read_ahead_kb" || exit 1
    mkfs.ext4 -q -F "$floor_loop" && mount -o nosuid,nodev "$floor_loop" "$work/floor" || exit 1
}
