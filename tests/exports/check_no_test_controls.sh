#!/bin/sh
# Checks that a shipped binary (the shared library, the Linux stand-in)
# carries none of the symbols that the test controls' object defines (the
# controls and the hooks into them), while its own symbol table still shows
# its code: SHOWN, a piece of a demangled name it must have (the platform
# layer's " HeapAlloc(" unless given), and the object must define LEAST
# symbols (10 unless given) for the check to mean anything.
# Usage: check_no_test_controls.sh BINARY CONTROLS_OBJECT [SHOWN [LEAST]]
set -u
if [ $# -lt 2 ] || [ $# -gt 4 ]; then
    echo "usage: $0 BINARY CONTROLS_OBJECT [SHOWN [LEAST]]" >&2
    exit 2
fi
library=$1 controls=$2 shown=${3:- HeapAlloc(} least=${4:-10}
for file in "$library" "$controls"; do
    [ -r "$file" ] || { echo "cannot read $file" >&2; exit 2; }
done

# The C++ names the object defines, mangled: not the compiler's own local
# labels and strings, nor the standard library's weak template copies.
wanted=$(nm --defined-only "$controls" | awk 'NF == 3 && $2 !~ /^[VvWw]$/ && $3 ~ /^_Z/ { print $3 }' | sort -u)
if [ "$(echo "$wanted" | grep -c .)" -lt "$least" ]; then
    echo "the controls' object shows too few symbols to check against: $controls" >&2
    exit 1
fi
shipped=$(nm --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort -u)
# The library's own symbol table must be there to read (not stripped).
if ! nm --defined-only -C "$library" | grep -qF "$shown"; then
    echo "no symbol with '$shown' in $library: is it stripped?" >&2
    exit 1
fi
found=$(printf '%s\n%s\n' "$wanted" "$shipped" | sort | uniq -d)
if [ -n "$found" ]; then
    echo "$library carries test control symbols:"
    echo "$found" | c++filt
    exit 1
fi
echo "none of the $(echo "$wanted" | grep -c .) test control symbols in $library"
