#!/bin/bash
# Runs one libFuzzer target for a bounded time and prints what it did.
#   run_fuzzer.sh FUZZER SEEDS WORKDIR [libFuzzer options...]
# TARNVAULT_FUZZ_SECONDS sets the time (default 60). New inputs collect in
# WORKDIR/corpus, crashing ones in WORKDIR/crashes, the log in WORKDIR/log,
# and one line of figures in WORKDIR/summary.
set -u
fuzzer=$1 seeds=$2 work=$3
shift 3
seconds=${TARNVAULT_FUZZ_SECONDS:-60}
mkdir -p "$work/corpus" "$work/crashes"
rm -f "$work/summary"
# libFuzzer stops itself after max_total_time; the outer bound catches a hang
# that its per-input time-out would not.
timeout --kill-after=10 $((seconds + 120)) "$fuzzer" -max_total_time="$seconds" -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$work/crashes/" "$@" "$work/corpus" "$seeds" \
    >"$work/log" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
units=$(ls "$work/corpus" | wc -l)
cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1)
echo "$(basename "$fuzzer"): ${runs:-?} executions in ${seconds} s, ${cov:-cov: ?}, corpus $units new inputs, exit $status" |
    tee "$work/summary"
if [ "$status" -ne 0 ]; then
    tail -60 "$work/log"
    ls "$work/crashes"
fi
exit "$status"
