#!/bin/bash
# Interrupts `tarnvault resize` at moments spread at random over a whole
# grow, ROUNDS times (40 unless given), under ThreadSanitizer: the
# linux-tsan build's test of it, with more rounds than the test command
# gives it. Each round must end by the signal or as a whole grow does, leave
# a whole vault, and draw no ThreadSanitizer report.
#   scripts/interrupt-resize.sh [ROUNDS]
. "$(dirname "$0")/script-common.sh" || exit 1
case "${1:-}" in
-h | --help) echo "usage: scripts/interrupt-resize.sh [ROUNDS]"; exit 0 ;;
esac
rounds=${1:-40}
case "$rounds" in
'' | *[!0-9]*) echo "usage: scripts/interrupt-resize.sh [ROUNDS]" >&2; exit 2 ;;
esac
set -u
enter_clone
cmake --preset linux-tsan >build/configure-linux-tsan.log 2>&1 || { cat build/configure-linux-tsan.log >&2; exit 1; }
cmake --build --preset linux-tsan -j "$jobs" --target cli_tests tarnvault-cli || exit 1
TARNVAULT_INTERRUPT_ROUNDS=$rounds build/linux-tsan/cli_tests \
    --gtest_filter='ToolTest.ResizeInterruptedAtAnyMomentLeavesAWholeVault'
