#!/bin/sh
# Checks that the shipped shared library carries none of the symbols that
# the test controls' object defines (the controls and the layer's hooks into
# them), while its own symbol table still shows the platform layer.
# Usage: check_no_test_controls.sh LIBRARY CONTROLS_OBJECT
set -u
if [ $# -ne 2 ]; then
    echo "usage: $0 LIBRARY CONTROLS_OBJECT" >&2
    exit 2
fi
library=$1 controls=$2
for file in "$library" "$controls"; do
    [ -r "$file" ] || { echo "cannot read $file" >&2; exit 2; }
done

# The C++ names the object defines, mangled: not the compiler's own local
# labels and strings, nor the standard library's weak template copies.
wanted=$(nm --defined-only "$controls" | awk 'NF == 3 && $2 !~ /^[VvWw]$/ && $3 ~ /^_Z/ { print $3 }' | sort -u)
if [ "$(echo "$wanted" | grep -c .)" -lt 10 ]; then
    echo "the controls' object shows too few symbols to check against: $controls" >&2
    exit 1
fi
shipped=$(nm --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort -u)
# The library's own symbol table must be there to read (not stripped).
if ! nm --defined-only -C "$library" | grep -q ' HeapAlloc('; then
    echo "no platform layer symbols in $library: is it stripped?" >&2
    exit 1
fi
found=$(printf '%s\n%s\n' "$wanted" "$shipped" | sort | uniq -d)
if [ -n "$found" ]; then
    echo "$library carries test control symbols:"
    echo "$found" | c++filt
    exit 1
fi
echo "none of the $(echo "$wanted" | grep -c .) test control symbols in $library"
