#!/usr/bin/env bash
# Making and growing a vault beside the disk's floor on the same file
# system: `tarnvault create PATH --size 1G --filesystem none` beside
# `dd if=/dev/zero bs=1M count=1024 conv=fsync` writing a new file, and
# `tarnvault resize` of a 1 GiB raw vault to 2 GiB beside dd appending 1 GiB
# to a 1 GiB file the same way. Each row is the median of three rounds
# (TARNVAULT_BENCH_ROUNDS) in which the two take turns, each round starting
# with the other, every run from a synced file system. It prints the floor's
# time over the tool's (the goal: at least 0.7) and every run's figures,
# and writes the same to BUILD_DIR/create_bench.md. Growing needs the
# stand-in (resize mounts the grown disk to look for a file system), so the
# script starts one of its own: root, /dev/fuse, and about 4 GiB free beside
# the build.
#
# usage: bench/create_bench.sh [BUILD_DIR]   (default build/linux)
set -u
root="$(cd "$(dirname "$0")/.." && pwd)" || exit 1
build="$(cd "${1:-$root/build/linux}" && pwd)" || exit 1
tool="$build/tarnvault" standin="$build/tarnvault-standin"
[ "$(id -u)" -eq 0 ] || { echo "create_bench: needs root (the stand-in serves over FUSE)" >&2; exit 1; }
[ -x "$tool" ] && [ -x "$standin" ] || { echo "create_bench: build $build first" >&2; exit 1; }
rounds="${TARNVAULT_BENCH_ROUNDS:-3}"
work="$(mktemp -d "$build/create-bench.XXXXXX")" || exit 1
standin_pid=''
down() {
    [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
    rm -rf "$work"
}
trap down EXIT
trap 'exit 130' INT TERM
export TARNVAULT_DEVICE_DIR="$work/devices"
"$standin" --dir "$TARNVAULT_DEVICE_DIR" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do grep -q ready "$work/standin.log" 2>/dev/null && break; sleep 0.1; done
pass="create bench passphrase"

clock() { date +%s.%N; }
since() { echo "$1 $(clock)" | awk '{ printf "%.3f\n", $2 - $1 }'; }
# Every run starts from a synced file system with none of its files.
fresh() { rm -f "$work"/*.tv "$work"/*.img; sync; }

# One run of each; prints seconds, or "fail".
tool_create() {
    fresh
    local start
    start=$(clock)
    echo "$pass" | "$tool" create "$work/new.tv" --size 1G --filesystem none --password-stdin -q ||
        { echo fail; return; }
    since "$start"
}
dd_create() {
    fresh
    local start
    start=$(clock)
    dd if=/dev/zero of="$work/new.img" bs=1M count=1024 conv=fsync status=none ||
        { echo fail; return; }
    since "$start"
}
tool_grow() {
    fresh
    echo "$pass" | "$tool" create "$work/grow.tv" --size 1G --filesystem none --password-stdin -q ||
        { echo fail; return; }
    sync
    local start
    start=$(clock)
    echo "$pass" | "$tool" resize "$work/grow.tv" --size 2G --password-stdin -q ||
        { echo fail; return; }
    since "$start"
}
dd_grow() {
    fresh
    dd if=/dev/zero of="$work/grow.img" bs=1M count=1024 conv=fsync status=none ||
        { echo fail; return; }
    sync
    local start
    start=$(clock)
    dd if=/dev/zero of="$work/grow.img" bs=1M count=1024 seek=1024 conv=notrunc,fsync \
        status=none || { echo fail; return; }
    since "$start"
}

declare -A runs
for round in $(seq "$rounds"); do
    echo "create_bench: round $round of $rounds" >&2
    if [ $((round % 2)) -eq 1 ]; then
        runs[create,tool]+="$(tool_create) "; runs[create,dd]+="$(dd_create) "
        runs[grow,tool]+="$(tool_grow) "; runs[grow,dd]+="$(dd_grow) "
    else
        runs[create,dd]+="$(dd_create) "; runs[create,tool]+="$(tool_create) "
        runs[grow,dd]+="$(dd_grow) "; runs[grow,tool]+="$(tool_grow) "
    fi
done
fresh

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
    else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
{
    echo "| row | tarnvault, s | dd floor, s | floor/tarnvault (goal >= 0.7) |"
    echo "|---|---|---|---|"
    for row in create grow; do
        t=$(echo "${runs[$row,tool]}" | median) d=$(echo "${runs[$row,dd]}" | median)
        case $row in
        create) label="create 1 GiB raw vault / dd 1 GiB new file, conv=fsync" ;;
        grow) label="resize 1 GiB to 2 GiB / dd 1 GiB appended, conv=fsync" ;;
        esac
        ratio=$(echo "$d $t" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "-" }')
        echo "| $label | $t | $d | $ratio |"
    done
    echo
    echo "Every run, in seconds (tarnvault; dd):"
    for row in create grow; do
        echo "- $row: ${runs[$row,tool]}; ${runs[$row,dd]}"
    done
    echo
    echo "$(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)," \
        "file system $(stat -f -c %T "$work") at $work"
} | tee "$build/create_bench.md"
