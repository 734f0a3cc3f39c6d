#!/bin/sh
# Checks that a shipped binary carries no debugging sections and a GNU
# debuglink to its debugging file: the file's name, and its CRC-32 (taken
# from gzip's trailer, an independent CRC-32). The debugging file itself must
# hold the debugging information.
# Usage: check_debug_split.sh OBJCOPY OBJDUMP BINARY DEBUG_FILE
set -u
[ $# -eq 4 ] || { echo "usage: $0 OBJCOPY OBJDUMP BINARY DEBUG_FILE" >&2; exit 2; }
objcopy=$1 objdump=$2 binary=$3 debug=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnvault-debuglink.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
sections=$("$objdump" -h "$binary" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
if echo "$sections" | grep -q '^\.debug'; then
    echo "$binary carries debugging sections: $(echo "$sections" | grep '^\.debug' | tr '\n' ' ')"
    status=1
fi
if ! "$objdump" -h "$debug" | awk '$1 ~ /^[0-9]+$/ { print $2 }' | grep -qx '\.debug_info'; then
    echo "$debug holds no debugging information"
    status=1
fi
if ! "$objcopy" --dump-section .gnu_debuglink="$work/link" "$binary" "$work/copy" 2>"$work/err"; then
    echo "$binary has no debuglink: $(cat "$work/err")"
    exit 1
fi
name=$(tr '\0' '\n' <"$work/link" | head -n 1)
if [ "$name" != "$(basename "$debug")" ]; then
    echo "$binary links to debugging file '$name', not $(basename "$debug")"
    status=1
fi
linked_crc=$(tail -c 4 "$work/link" | od -An -tx1 | tr -d ' \n')
file_crc=$(gzip -c "$debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
if [ "$linked_crc" != "$file_crc" ]; then
    echo "$binary's debuglink CRC-32 $linked_crc differs from $debug's $file_crc"
    status=1
fi
[ $status -eq 0 ] && echo "$(basename "$binary"): no debugging sections; debuglink to $name, CRC-32 $file_crc"
exit $status
