#!/bin/bash
# Holds every include of the library's layers, the protocol headers, the
# programs and the benchmarks to the layer rule (cmake/layers.cmake writes it
# to RULES, one "folder: folders it may use" a line, "*" for anything): a file may include
# headers of its own folder, of the folders its rule names (and theirs, in
# turn), and the public header. No folder of the library below src/api calls
# one of the exports, and nothing outside src/platform includes the platform
# layer's private plumbing (src/platform/posix/).
# Usage: check_layers.sh SOURCE_DIR RULES EXPORT_LIST
set -u
set -f # rules hold "*", never a pattern
top=$(cd "$1" && pwd) rules=$2 exports=$3

declare -A uses
folders=()
while IFS= read -r line; do
    [ -z "$line" ] && continue
    folder=${line%%:*}
    folders+=("$folder")
    uses[$folder]=${line#*:}
done <"$rules"

# A folder's own rule, closed over the rules of what it names.
declare -A reach
closure() {
    local start=$1 todo=("$1") seen=" $1 " next dep
    while [ ${#todo[@]} -gt 0 ]; do
        next=${todo[0]}
        todo=("${todo[@]:1}")
        for dep in ${uses[$next]:-}; do
            case "$seen" in *" $dep "*) ;; *) seen="$seen$dep "; todo+=("$dep") ;; esac
        done
    done
    reach[$start]=$seen
}
for folder in "${folders[@]}"; do closure "$folder"; done

# The folder of the rule a path lies in (the longest that matches).
owner() {
    local rel=$1 best= folder
    for folder in "${folders[@]}"; do
        case "$rel" in "$folder"/*) [ ${#folder} -gt ${#best} ] && best=$folder ;; esac
    done
    printf '%s' "$best"
}

# Where a quoted include is looked for: the including file's folder, then the
# include folders the build gives (the public header, src/, the protocol and
# the shared program folders, the tool's own folder for its sub-folders).
roots=(include src protocol programs/mount-table programs/linuxmount programs/standin tests
    programs/tarnvault)

status=0
files=$(cd "$top" && for folder in "${folders[@]}"; do
    find "$folder" \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null
done | sort -u)
for rel in $files; do
    own=$(owner "$rel")
    # A folder whose rule is "*" may use anything and is not checked itself.
    [ "${uses[$own]}" = " *" ] && continue
    dir=$(dirname "$rel")
    while IFS= read -r header; do
        [ -z "$header" ] && continue
        found=
        for base in "$dir" "${roots[@]}"; do
            candidate=$(realpath -m --relative-to="$top" "$top/$base/$header")
            if [ -e "$top/$candidate" ]; then
                found=$candidate
                break
            fi
        done
        if [ -z "$found" ]; then
            echo "$rel: includes \"$header\", which is nowhere in the tree"
            status=1
            continue
        fi
        [ "$found" = include/tarnvault.h ] && continue
        case "$found" in
        src/platform/posix/*)
            case "$rel" in src/platform/*) ;; *)
                echo "$rel: includes $found, the platform layer's private plumbing"
                status=1
                continue ;;
            esac ;;
        esac
        theirs=$(owner "$found")
        if [ -z "$theirs" ]; then
            echo "$rel: includes $found, in no folder of the rule"
            status=1
        elif [ "$theirs" != "$own" ]; then
            case "${reach[$own]}" in
            *" $theirs "*) ;;
            *)
                echo "$rel: includes $found, but $own may use only:${uses[$own]:- nothing but itself}"
                status=1 ;;
            esac
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$top/$rel")
done

# The exports live in src/api; the library's code below it calls none of them.
for name in $(cat "$exports"); do
    calls=$(grep -rsnE --include='*.h' --include='*.cpp' "\\b$name[[:space:]]*\\(" \
        "$top/src/base" "$top/src/platform" "$top/src/crypto" "$top/src/format" "$top/src/vault" |
        grep -vE ':[0-9]+:[[:space:]]*//')
    if [ -n "$calls" ]; then
        echo "below src/api, a use of the export $name:"
        echo "$calls"
        status=1
    fi
done

[ "$status" -eq 0 ] && echo "layers: every include keeps to the rule; no export called below src/api"
exit "$status"
