#!/bin/sh
# Compiles the README's example program, exactly as it stands there, against
# an installed library, as C11 or C++17, and links it where FLAGS name the
# library (or stops after compiling with -c / -fsyntax-only).
# Usage: readme_example.sh README WORK_DIR PREFIX c|c++ COMPILER [FLAGS...]
set -u
[ $# -ge 5 ] || { echo "usage: $0 README WORK_DIR PREFIX c|c++ COMPILER [FLAGS...]" >&2; exit 2; }
readme=$1 work=$2 prefix=$3 language=$4 compiler=$5
shift 5
case "$language" in
c) source=$work/example.c standard=-std=c11 ;;
c++) source=$work/example.cpp standard=-std=c++17 ;;
*) echo "language must be c or c++" >&2; exit 2 ;;
esac
mkdir -p "$work" || exit 1
awk '/^```c$/ { inside = 1; found = 1; next } inside && /^```$/ { exit } inside { print }
     END { exit !found }' "$readme" >"$source" || { echo "no C example in $readme"; exit 1; }
echo "$(wc -l <"$source") lines of example from $readme"
"$compiler" $standard -Wall -Wextra -Werror -pedantic -I"$prefix/include" "$source" \
    -o "$work/example.out" "$@" && echo "compiled as $language with $compiler $*"
