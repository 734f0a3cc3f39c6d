#!/bin/sh
# Checks that a built library exports exactly the expected names, undecorated.
# Usage: check_exports.sh linux|windows LIBRARY EXPECTED_LIST
set -u
kind=$1 library=$2 expected=$3
case "$kind" in
linux) actual=$(nm -D --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort) ;;
windows)
    actual=$(x86_64-w64-mingw32-objdump -p "$library" |
        sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep '^[[:space:]]*\[ *[0-9]*\]' |
        awk '{ print $NF }' | sort) ;;
*) echo "usage: $0 linux|windows LIBRARY EXPECTED_LIST" >&2; exit 2 ;;
esac
if [ "$actual" = "$(sort "$expected")" ]; then
    echo "exports match: $(echo "$actual" | tr '\n' ' ')"
    exit 0
fi
echo "exports differ from $expected (< expected, > actual):"
echo "$actual" | diff "$expected" - 
exit 1
