#!/bin/bash
# Runs test programs as if the clone lay under a folder only root may enter:
# in a mount namespace of its own, the source and build folders are shown
# at their own paths through a 0700 folder (a tmpfs over each, holding bind
# mounts of what was there), so that the compiled-in paths still hold and
# no rebuild is needed. Nothing changes outside the namespace.
#   private_folder_clone.sh OWN_MOUNTS SOURCE BUILD TOOL [PROGRAM GTEST-FILTER]...
# OWN_MOUNTS is tv-own-mounts, which makes the namespace and lets go of its
# copies of the folders and served disks of tests running beside this one.
set -u
if [ "${1:-}" != --inside ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "only root can make a mount namespace and act as other users"
        exit 77
    fi
    if ! "$1" /bin/true 2>/dev/null; then
        echo "no mount namespace can be had here"
        exit 77
    fi
    exec "$1" /bin/bash "$0" --inside "${@:2}"
fi
shift
source=$1 build=$2 tool=$3
shift 3

hold=$(mktemp -d /tmp/tarnvault-private-XXXXXX) || exit 1
# Only empty folders are removed: what is mounted in $hold is the clone.
leave() {
    local kept
    for kept in "$hold"/*; do
        [ -d "$kept" ] && umount --lazy "$kept" 2>/dev/null
        rmdir "$kept" 2>/dev/null
    done
    rmdir "$hold"
}
trap leave EXIT
# Closes one folder: the same names, behind a folder root's alone.
close_folder() {
    local folder=$1 kept
    kept="$hold/$(echo "$folder" | tr / _)"
    mkdir "$kept" && mount --bind "$folder" "$kept" || return 1
    mount -t tmpfs -o mode=0700,uid=0,gid=0 tarnvault-private "$folder" || return 1
    local entry name
    for entry in "$kept"/* "$kept"/.[!.]* "$kept"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        name=${entry##*/}
        if [ -L "$entry" ]; then
            cp -P "$entry" "$folder/$name" || return 1
            continue
        elif [ -d "$entry" ]; then
            mkdir "$folder/$name"
        else
            : >"$folder/$name"
        fi
        mount --bind "$entry" "$folder/$name" || return 1
    done
}
close_folder "$source" || { echo "cannot close $source"; exit 1; }
case "$build/" in
"$source"/*) ;; # closed with the source
*) close_folder "$build" || { echo "cannot close $build"; exit 1; } ;;
esac

# Unless another user really cannot reach the tool now, this proves nothing.
if setpriv --reuid=61799 --regid=62799 --clear-groups -- test -x "$tool"; then
    echo "another user still reaches $tool: the folder was not closed"
    exit 1
fi

status=0
while [ $# -ge 2 ]; do
    echo "== $1 --gtest_filter=$2"
    "$1" --gtest_filter="$2" --gtest_brief=1 || status=1
    shift 2
done
exit $status
