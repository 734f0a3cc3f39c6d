#!/bin/sh
# Compares the files an archive holds, listed one a line on standard input,
# with the files it must hold; says what it holds, or how the two differ.
# Usage: LISTING | same_files.sh ARCHIVE FILES...
set -u
[ $# -ge 2 ] || { echo "usage: LISTING | $0 ARCHIVE FILES..." >&2; exit 2; }
archive=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnvault-files.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
sort >"$work/holds"
printf '%s\n' "$@" | sort >"$work/wanted"
if ! diff "$work/wanted" "$work/holds" >"$work/diff"; then
    echo "$(basename "$archive") differs (< wanted, > holds):"
    cat "$work/diff"
    exit 1
fi
echo "$(basename "$archive") ($(wc -c <"$archive") bytes): $(tr '\n' ' ' <"$work/holds")"
