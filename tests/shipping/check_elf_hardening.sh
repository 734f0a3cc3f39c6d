#!/bin/sh
# Checks that a shipped ELF binary was built hardened: relocations read-only
# after start (RELRO) and bound at start (BIND_NOW), the stack protector's
# failure handler imported, fortified C library calls (__*_chk) in use, and
# the control-flow protection's landing pads (endbr64) compiled in: at every
# exported function, and more than the two that GCC's own start files bring.
# Stack-clash protection: no frame grows by more than a page in one step
# (a protected frame steps a page at a time, probing each; devscripts'
# hardening-check looks only for the loop of a variable-sized frame, which
# these binaries do not have, and says "unknown"). A negative step (an
# add written as sub) is no growth.
# Whether the binary is marked for IBT and shadow stacks is said, not
# required: Debian 12's C library start files carry no such mark, so the
# linker marks no binary, and nothing is enforced (cmake/hardening.cmake).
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
code=$(objdump -d --no-show-raw-insn "$binary")
pads=$(echo "$code" | grep -c 'endbr64')
steps=$(echo "$code" | sed -n 's/.*[[:space:]]sub[[:space:]]*\$0x\([0-9a-f]*\),%rsp$/\1/p' |
    while read -r step; do [ ${#step} -le 8 ] && [ $((0x$step)) -gt 4096 ] && echo "0x$step"; done | tr '\n' ' ')
[ -z "$steps" ] || { echo "$name grows frames by more than a page at once ($steps): no stack-clash protection"; status=1; }
probes=$(echo "$code" | grep -cE 'or[q]?[[:space:]]+\$0x0,(-?0x[0-9a-f]+)?\(%rsp\)')
[ "$pads" -gt 16 ] || { echo "$name has $pads landing pads: no control-flow protection"; status=1; }
# By the dynamic symbols' addresses: a shipped binary keeps no symbol table
# for objdump --disassemble=NAME to find its functions by.
nm -D --defined-only "$binary" | awk '$2 == "T" { print $1, $3 }' >"${TMPDIR:-/tmp}/tarnvault-exports.$$"
while read -r address function; do
    start=$((0x$address))
    objdump -d --no-show-raw-insn --start-address="$start" --stop-address=$((start + 4)) "$binary" |
        grep -q 'endbr64' || { echo "$name: $function does not begin with a landing pad"; status=1; }
done <"${TMPDIR:-/tmp}/tarnvault-exports.$$"
rm -f "${TMPDIR:-/tmp}/tarnvault-exports.$$"
if readelf -nW "$binary" | grep -q 'x86 feature:.*IBT'; then
    marked="marked for IBT and shadow stacks"
else
    marked="not marked for IBT or shadow stacks (the C library's start files are not)"
fi
[ $status -eq 0 ] &&
    echo "$name: RELRO, BIND_NOW, stack protector, stack-clash protection ($probes probes), $pads landing pads, $marked, fortified: $fortified"
exit $status
