#!/bin/bash
# The main job: builds both targets, then walks a new user through one
# vault's whole life with the tarnvault tool on the Linux library against the
# Linux driver stand-in, and has the Windows tool read the same file under Wine.
. "$(dirname "$0")/script-common.sh" || exit 1
no_arguments "usage: scripts/main-job.sh (no arguments; run it from any folder of the clone)" "$@"
set -u
enter_clone
# The builds' output goes to a log in the build folder, shown when they fail.
for preset in linux windows; do
    log="build/main-job-build-$preset.log"
    if ! { cmake --preset "$preset" &&
        cmake --build --preset "$preset" -j "$jobs" --target tarnvault tarnvault-cli \
            $([ "$preset" = linux ] && echo tarnvault-standin); } >"$log" 2>&1; then
        cat "$log" >&2
        echo "tarnvault: the $preset build failed (log: $log)" >&2
        exit 1
    fi
done

# The run's files, logs and Wine prefix live in the clone's build folder; the
# device folder is in /tmp because a socket's path is limited to 108 bytes.
work=$(mktemp -d "$PWD/build/main-job.XXXXXX") || { echo "tarnvault: cannot make a work folder" >&2; exit 1; }
devices=
standin_pid=
cleanup() {
    if [ -n "$standin_pid" ]; then
        kill "$standin_pid" 2>/dev/null
        wait "$standin_pid" 2>/dev/null
    fi
    WINEPREFIX="$work/wineprefix" wineserver -k 2>/dev/null
    rm -rf "$work"
    [ -n "$devices" ] && rm -rf "$devices"
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

devices=$(mktemp -d /tmp/tarnvault-devices.XXXXXX) || { echo "tarnvault: cannot make a device folder" >&2; exit 1; }
export TARNVAULT_DEVICE_DIR="$devices"
build/linux/tarnvault-standin --dir "$TARNVAULT_DEVICE_DIR" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
    grep -q ready "$work/standin.log" 2>/dev/null && break
    sleep 0.1
done
if ! grep -q ready "$work/standin.log" 2>/dev/null; then
    echo "tarnvault: the driver stand-in did not start" >&2
    cat "$work/standin.log" >&2
    exit 1
fi

# ---- begin: the tarnvault tool walks a new user through a vault's life ----
# Each step shows the command as typed and checks its exit code. Passwords go
# in on standard input (--password-stdin), as a script gives them; at a
# terminal the tool asks for them without echo instead.
tool="$PWD/build/linux/tarnvault"
walk_failures=0
walk() { # walk EXPECTED_EXIT PASSWORD_LINES ARGS...
    local expected=$1 input=$2
    shift 2
    echo
    echo "\$ tarnvault $*"
    (cd "$work" && printf '%b' "$input" | "$tool" "$@" 2>&1)
    local got=$?
    if [ "$got" -ne "$expected" ]; then
        echo "   <-- exit code $got, expected $expected"
        walk_failures=$((walk_failures + 1))
    elif [ "$got" -ne 0 ]; then
        echo "   (exit code $got, as expected)"
    fi
}
first='first passphrase\n'
second='second passphrase\n'
echo "== Linux: the tarnvault tool on libtarnvault.so, with the driver stand-in =="
walk 0 '' --version
walk 0 "$first" create my.tv --size 16M --password-stdin
walk 8 "$first" create my.tv --size 16M --password-stdin
walk 0 '' info my.tv
walk 3 "$second" mount my.tv T --password-stdin
walk 0 "$first" mount my.tv T --password-stdin
walk 0 '' status my.tv
walk 0 '' which T
walk 0 '' list
walk 6 "$first$second" passwd my.tv --password-stdin
walk 0 '' dismount T
walk 0 "$first$second" passwd my.tv --password-stdin
walk 3 "$first" mount my.tv T --password-stdin
walk 0 "$second" mount my.tv T --password-stdin
walk 0 '' list --json
walk 0 '' dismount T
walk 0 '' info --json my.tv
life=$walk_failures

echo
echo "== Windows: tarnvault.exe on tarnvault.dll, under Wine, reads the same vault =="
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
timeout 120 wineboot -i >/dev/null 2>&1
winpath="Z:$(echo "$work/my.tv" | tr / '\\')"
echo "\$ tarnvault.exe info $winpath"
timeout 120 wine build/windows/tarnvault.exe info "$winpath" </dev/null | tr -d '\r'
windows=${PIPESTATUS[0]}
echo
if [ "$life" -eq 0 ] && [ "$windows" -eq 0 ]; then
    echo "every step answered as expected"
else
    echo "some steps did not answer as expected"
fi
# ---- end: the tarnvault tool walks a new user through a vault's life ----

# ---- begin: a vault you keep files in, on Linux ----
# create makes an ext4 file system on the vault's disk, mount --at shows it
# as a folder (as root through a loop device over the served disk), and
# dismount takes the folder away before the vault.
folder_life() {
    local pass='a folder passphrase\n' note="written inside the vault at $(date -u +%H:%M:%S)"
    if [ ! -c /dev/fuse ] || [ ! -c /dev/loop-control ]; then
        echo "no /dev/fuse or /dev/loop-control on this machine: no folder can be had, left out"
        return 0
    fi
    local before=$walk_failures
    walk 0 "$pass" create files.tv --size 64M --password-stdin
    mkdir -p "$work/files" || return 1
    walk 0 "$pass" mount files.tv --at files --password-stdin
    echo
    echo "\$ echo \"$note\" > files/note.txt"
    echo "$note" >"$work/files/note.txt" || walk_failures=$((walk_failures + 1))
    walk 0 '' list
    walk 0 '' dismount files
    walk 0 "$pass" mount files.tv --at files --password-stdin
    echo
    echo "\$ cat files/note.txt"
    local back
    back=$(cat "$work/files/note.txt")
    echo "$back"
    [ "$back" = "$note" ] || walk_failures=$((walk_failures + 1))
    walk 0 '' dismount files
    [ "$walk_failures" -eq "$before" ]
}
echo
echo "== Linux: a vault you keep files in, as a folder =="
folder_life
filesystem=$?
[ $filesystem -eq 0 ] && echo "the file came back whole" || echo "the folder part failed"
# ---- end: a vault you keep files in, on Linux ----
[ $life -eq 0 ] && [ $windows -eq 0 ] && [ $filesystem -eq 0 ]
