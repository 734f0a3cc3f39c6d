#!/bin/sh
# Checks a shipped PE image's header: relocatable with 64-bit addresses (ASLR
# with high entropy), NX compatible, its image version MAJOR.MINOR of the
# release, and no link time stamp, so that two builds of one source match.
# Usage: check_pe_image.sh OBJDUMP IMAGE MAJOR.MINOR.PATCH
set -u
[ $# -eq 3 ] || { echo "usage: $0 OBJDUMP IMAGE MAJOR.MINOR.PATCH" >&2; exit 2; }
objdump=$1 image=$2 version=$3
major=${version%%.*} minor=${version#*.}
minor=${minor%%.*}
header=$("$objdump" -p "$image") || exit 1
status=0
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    echo "$header" | grep -qx "[[:space:]]*$flag" || { echo "$(basename "$image") lacks $flag"; status=1; }
done
field() { echo "$header" | awk -v name="$1" '$1 == name { print $2; exit }'; }
image_version="$(field MajorImageVersion).$(field MinorImageVersion)"
[ "$image_version" = "$major.$minor" ] ||
    { echo "$(basename "$image") has image version $image_version, not $major.$minor"; status=1; }
# Both the header's stamp and the export table's must be zero (objdump shows
# the header's as a date).
stamps=$(echo "$header" | awk '$1 == "Time/Date" { if ($2 == "stamp") print $3; else print $2, $3, $4, $5, $6 }')
echo "$stamps" | while read -r stamp; do
    case "$stamp" in
    0 | "Thu Jan 1 00:00:00 1970") ;;
    *) echo "$(basename "$image") carries a time stamp: $stamp"; exit 1 ;;
    esac
done || status=1
[ $status -eq 0 ] && echo "$(basename "$image"): $(echo "$header" | sed -n 's/^DllCharacteristics[[:space:]]*//p'), image version $image_version, no time stamp"
exit $status
