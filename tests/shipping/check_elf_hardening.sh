#!/bin/sh
# Checks that a shipped ELF binary was built hardened: relocations read-only
# after start (RELRO) and bound at start (BIND_NOW), the stack protector's
# failure handler imported, and fortified C library calls (__*_chk) in use.
# Usage: check_elf_hardening.sh BINARY
set -u
[ $# -eq 1 ] || { echo "usage: $0 BINARY" >&2; exit 2; }
binary=$1 name=$(basename "$1")
status=0
readelf -lW "$binary" | grep -q 'GNU_RELRO' || { echo "$name has no RELRO segment"; status=1; }
readelf -dW "$binary" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
    { echo "$name binds lazily (no BIND_NOW)"; status=1; }
imports=$(nm -D --undefined-only "$binary" | awk '{ sub(/@.*/, "", $2); print $2 }')
echo "$imports" | grep -qx '__stack_chk_fail' || { echo "$name has no stack protector"; status=1; }
fortified=$(echo "$imports" | grep -E '^__.+_chk$' | grep -vx '__stack_chk_fail' | tr '\n' ' ')
[ -n "$fortified" ] || { echo "$name calls no fortified function"; status=1; }
[ $status -eq 0 ] && echo "$name: RELRO, BIND_NOW, stack protector, fortified: $fortified"
exit $status
