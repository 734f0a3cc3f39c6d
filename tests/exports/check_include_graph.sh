#!/bin/sh
# Checks that the library's folders depend one way only:
#   base < platform < crypto < vault < api
# A file may include headers of its own folder and of folders below it, and
# the public header; and no folder below api calls one of the exports. The
# tools, if given, use the library's named headers but never the platform
# layer's private plumbing (platform/posix/).
# Usage: check_include_graph.sh SRC_DIR EXPORT_LIST [TOOLS_DIR]
set -u
src=$(cd "$1" && pwd) exports=$2 tools=${3:-}

rank() {
    case "$1" in
    base) echo 0 ;; platform) echo 1 ;; crypto) echo 2 ;; vault) echo 3 ;; api) echo 4 ;;
    *) echo "" ;;
    esac
}

status=0
for file in $(find "$src" -name '*.h' -o -name '*.cpp' | sort); do
    rel=${file#"$src"/}
    folder=${rel%%/*}
    own=$(rank "$folder")
    if [ -z "$own" ]; then
        echo "$rel: in no known folder"
        status=1
        continue
    fi
    dir=$(dirname "$file")
    for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
        [ "$header" = tarnvault.h ] && continue
        target=$(realpath -m "$dir/$header")
        case "$target" in
        "$src"/*) ;;
        *)
            echo "$rel: includes $header, outside the library's folders"
            status=1
            continue ;;
        esac
        [ -e "$target" ] || { echo "$rel: includes $header, which does not exist"; status=1; continue; }
        to=${target#"$src"/}
        theirs=$(rank "${to%%/*}")
        if [ -z "$theirs" ] || [ "$theirs" -gt "$own" ]; then
            echo "$rel: includes $to, a folder above $folder"
            status=1
        fi
    done
done

# The exports live in api/; code below it calls none of them.
for name in $(cat "$exports"); do
    calls=$(grep -rnE --include='*.h' --include='*.cpp' "\\b$name[[:space:]]*\\(" \
        "$src/base" "$src/platform" "$src/crypto" "$src/vault" | grep -vE ':[0-9]+:[[:space:]]*//')
    if [ -n "$calls" ]; then
        echo "below api/, a use of the export $name:"
        echo "$calls"
        status=1
    fi
done

if [ -n "$tools" ]; then
    private=$(grep -rnE --include='*.h' --include='*.cpp' \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*/)?platform/posix/' "$tools")
    if [ -n "$private" ]; then
        echo "tools include the platform layer's private headers:"
        echo "$private"
        status=1
    fi
fi

[ "$status" -eq 0 ] && echo "include graph: base < platform < crypto < vault < api, no export called below api"
exit "$status"
