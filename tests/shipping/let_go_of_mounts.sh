#!/bin/sh
# Run first thing in a mount namespace just made: detaches its copies of
# every FUSE and loop-device mount. A new namespace starts with a copy of
# each mount on the machine, among them the folders and served disks of
# tests running beside this one; while a copy lives, that loop device or
# FUSE connection stays busy and the other test's dismount is refused.
# Nothing outside the namespace changes (its propagation is private).
set -u
# mountinfo: ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER
while read -r _ _ _ _ point rest; do
    after=${rest#* - }
    type=${after%% *}
    source=${after#* }
    source=${source%% *}
    case "$type:$source" in
    fuse:* | fuseblk:* | fuse.*:* | *:/dev/loop*) /bin/umount -l "$point" 2>/dev/null ;;
    esac
done </proc/self/mountinfo
exit 0
