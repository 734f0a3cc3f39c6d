#!/bin/bash
# Holds the "may use" column of each layout table in the documents named to
# the layer rule (RULES, as cmake/layers.cmake writes it): every folder of
# the rule has a row "| `FOLDER/` | ... | MAY USE |" in each document, MAY USE
# being its rule's folders as `F/`, joined by ", ", "nothing" for none and
# "anything" for "*".
# Usage: check_layer_docs.sh RULES DOCUMENT...
set -u
[ $# -ge 2 ] || { echo "usage: $0 RULES DOCUMENT..." >&2; exit 2; }
set -f # rules hold "*", never a pattern
rules=$1
shift
status=0
while IFS= read -r line; do
    [ -z "$line" ] && continue
    folder=${line%%:*}
    uses=${line#*:}
    if [ "$uses" = " *" ]; then
        expected=anything
    elif [ -z "${uses// /}" ]; then
        expected=nothing
    else
        expected=
        for dep in $uses; do expected="${expected:+$expected, }\`$dep/\`"; done
    fi
    for document in "$@"; do
        row=$(grep -F -- "| \`$folder/\` |" "$document")
        if [ -z "$row" ]; then
            echo "$document: no row for $folder/ (may use: $expected)"
            status=1
            continue
        fi
        cell=$(printf '%s\n' "$row" | head -n 1 | sed 's/[[:space:]]*|[[:space:]]*$//; s/.*|[[:space:]]*//')
        if [ "$cell" != "$expected" ]; then
            echo "$document: $folder/ may use \"$cell\", the rule says \"$expected\""
            status=1
        fi
    done
done <"$rules"
[ $status -eq 0 ] && echo "the layout tables of $* name each folder's rule"
exit $status
