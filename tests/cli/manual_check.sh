#!/bin/bash
# The manual pages render without a warning from man, and tarnvault(1) names
# every command and option that `tarnvault --help` lists.
# usage: manual_check.sh TOOL SOURCE.scd PAGE...
set -u
[ $# -ge 3 ] || { echo "usage: manual_check.sh TOOL SOURCE.scd PAGE..." >&2; exit 2; }
tool=$1 source=$2
shift 2
status=0
for page in "$@"; do
    [ -f "$page" ] || { echo "no manual page $page"; status=1; continue; }
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "man --warnings on $page:"
        echo "$warnings"
        status=1
    fi
done
help=$("$tool" --help) || { echo "$tool --help failed"; exit 1; }
# A command's line starts with two spaces and its name, a word or two in
# lower case, before its operands and help.
names=$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^Options:/p' | awk '
    /^  [a-z]/ { name = $1; if ($2 ~ /^[a-z]+$/ && $3 ~ /^[A-Z]/) name = name " " $2; print name }')
options=$(printf '%s\n' "$help" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
for word in $options; do
    grep -qF -- "*$word*" "$source" || { echo "tarnvault(1) does not name $word"; status=1; }
done
while IFS= read -r name; do
    [ -n "$name" ] || continue
    grep -qF -- "*$name*" "$source" || { echo "tarnvault(1) does not name the command $name"; status=1; }
done <<<"$names"
# Each command's usage line (COMMAND --help) is the manual's synopsis line
# for it, word for word.
while IFS= read -r name; do
    [ -n "$name" ] || continue
    # shellcheck disable=SC2086
    usage=$("$tool" $name --help | head -n 1)
    usage=${usage#usage: }
    synopsis=$(grep -E "^\*tarnvault $name\* " "$source" | head -n 1 | tr -d '*_')
    synopsis=${synopsis//\\/}
    if [ "$usage" != "$synopsis" ]; then
        echo "$name --help says '$usage'; tarnvault(1) says '$synopsis'"
        status=1
    fi
done <<<"$names"
[ "$status" -eq 0 ] && echo "manual pages render without warnings: $*"
exit "$status"
