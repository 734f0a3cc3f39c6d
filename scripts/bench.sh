#!/bin/bash
# Builds the Linux target and prints one table: each of the library's
# operations beside its reference, measured in the same process (medians of
# interleaved repetitions), with the ratio and its goal. The results also go
# to build/linux/bench_table.json. Takes about three minutes; --quick gives a
# rough table in under half a minute.
# Usage: scripts/bench.sh [--quick] [--benchmark_filter=REGEX]
set -u
case "${1:-}" in
-h | --help)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
mkdir -p build || exit 1
cmake --preset linux >build/configure-linux.log 2>&1 || { cat build/configure-linux.log; exit 1; }
cmake --build --preset linux -j "$(nproc 2>/dev/null || echo 2)" --target bench_table || exit 1
exec build/linux/bench_table --dir build/linux --json build/linux/bench_table.json "$@"
