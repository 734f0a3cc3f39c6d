#!/bin/bash
# Where a vault folder's 4 KiB read spends its time: random 4 KiB reads at
# depth 1 (mean latency, median and 99th percentile, context switches per
# read of fio and of the stand-in's threads; the loop device's kernel
# workers are not counted) and at depth 32 (IOPS), layer by layer down the
# vault folder's road and beside it:
#
#   vault file        O_DIRECT reads of the vault file itself (the disk)
#   served disk       the stand-in's FUSE file: FUSE and the cipher on top
#   loop over disk    the loop device the folder is mounted from
#   ext4 in vault     a file in the vault's folder (O_DIRECT, and buffered
#                     with the page cache dropped)
#   loop over file    a direct-I/O loop device over a plain file of the same
#                     size, and ext4 on it: the road without FUSE or cipher
#   gocryptfs         a file in a gocryptfs folder, for comparison
#
# The page cache is dropped before every run; each row is the median of
# TARNVAULT_BENCH_ROUNDS (3) runs of TARNVAULT_BENCH_SECONDS (5) taken in
# turns. TARNVAULT_STANDIN_ARGS adds options to the stand-in, and
# TARNVAULT_BENCH_LAYERS picks rows by number from 0 (experiments).
# Needs root, /dev/fuse, /dev/loop-control, fio, gocryptfs and python3.
#
# usage: bench/layer_latency.sh [BUILD_DIR]   (default build/linux)
set -u
root="$(cd "$(dirname "$0")/.." && pwd)" || exit 1
build="$(cd "${1:-$root/build/linux}" && pwd)" || exit 1
tool="$build/tarnvault" standin="$build/tarnvault-standin"
for need in fio gocryptfs python3 losetup mkfs.ext4; do
    command -v "$need" >/dev/null || { echo "layer_latency: $need is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "layer_latency: needs root (loop devices, drop_caches)" >&2; exit 1; }
[ -x "$tool" ] && [ -x "$standin" ] || { echo "layer_latency: build $build first" >&2; exit 1; }
rounds="${TARNVAULT_BENCH_ROUNDS:-3}"
seconds="${TARNVAULT_BENCH_SECONDS:-5}"
size=2G
name=layer_latency
. "$root/bench/bench_folders.sh"
# shellcheck disable=SC2086 # the options are words
folders_up layer-latency $size V ${TARNVAULT_STANDIN_ARGS:-}
served="$TARNVAULT_DEVICE_DIR/drives/V"
vault_loop=$(losetup -j "$served" | cut -d: -f1)
[ -b "$vault_loop" ] || { echo "layer_latency: no loop device over $served" >&2; exit 1; }
for d in vault floor gocryptfs; do
    fio --name=fill --filename="$work/$d/data.bin" --rw=write --bs=1M --size=1G --end_fsync=1 \
        >/dev/null 2>&1 || { echo "layer_latency: cannot fill $work/$d" >&2; exit 1; }
done

names=("vault file, O_DIRECT" "served disk (FUSE + cipher), O_DIRECT"
       "loop device over the served disk, O_DIRECT" "ext4 file in the vault folder, O_DIRECT"
       "ext4 file in the vault folder, buffered cold" "loop device over a plain file, O_DIRECT"
       "ext4 on that loop device, O_DIRECT" "gocryptfs file, O_DIRECT"
       "gocryptfs file, buffered cold")
targets=("$work/vault.tv" "$served" "$vault_loop" "$work/vault/data.bin" "$work/vault/data.bin"
         "$floor_loop" "$work/floor/data.bin" "$work/gocryptfs/data.bin"
         "$work/gocryptfs/data.bin")
direct=(1 1 1 1 0 1 1 1 0)

# Context switches of the stand-in's threads so far.
standin_switches() {
    cat /proc/"$standin_pid"/task/*/status 2>/dev/null |
        awk '/ctxt_switches/ { n += $2 } END { print n + 0 }'
}

# One fio run of random 4 KiB reads over the first GiB (depth 1: psync,
# so that the completion latency is the whole call; deeper: libaio);
# prints "mean_us p50_us p99_us fio_switches_per_read standin_switches_per_read iops".
measure() { # target direct depth
    local before after engine=psync
    [ "$3" -gt 1 ] && engine=libaio
    sync && echo 3 >/proc/sys/vm/drop_caches
    before=$(standin_switches)
    fio --output-format=json --name=lat --filename="$1" --readonly --rw=randread --bs=4k \
        --size=1G --direct="$2" --ioengine=$engine --iodepth="$3" --runtime="$seconds" \
        --time_based --invalidate=1 >"$work/fio.json" 2>/dev/null || { echo fail; return; }
    after=$(standin_switches)
    /usr/bin/python3 -I - "$work/fio.json" "$((after - before))" <<'EOF'
import json, sys
job = json.load(open(sys.argv[1]))["jobs"][0]
read = job["read"]
ios = max(read["total_ios"], 1)
pct = read["clat_ns"].get("percentile", {})
print("%.0f %.0f %.0f %.2f %.2f %.0f" % (read["lat_ns"]["mean"] / 1e3,
      pct.get("50.000000", 0) / 1e3, pct.get("99.000000", 0) / 1e3,
      job["ctx"] / ios, int(sys.argv[2]) / ios, read["iops"]))
EOF
}

declare -A shallow deep
picked="${TARNVAULT_BENCH_LAYERS:-${!names[*]}}"
for ((r = 0; r < rounds; ++r)); do
    for i in $picked; do
        echo "layer_latency: round $((r + 1)), ${names[$i]}" >&2
        shallow[$i]+="$(measure "${targets[$i]}" "${direct[$i]}" 1);"
        # Depth 32 queues only with O_DIRECT.
        [ "${direct[$i]}" -eq 1 ] && deep[$i]+="$(measure "${targets[$i]}" 1 32 | cut -d' ' -f6) "
    done
done

# The round whose mean is the median gives the depth-1 columns.
median_run() { # "run;run;..."
    tr ';' '\n' <<<"$1" | grep -v '^$' | sort -g -k1,1 |
        awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r), stand-in $build ${TARNVAULT_STANDIN_ARGS:-}"
echo
echo "| layer, random 4 KiB reads | depth 1 mean, µs | p50, µs | p99, µs | fio switches per read | stand-in switches per read | depth 1 IOPS | depth 32 IOPS |"
echo "|---|---|---|---|---|---|---|---|"
for i in $picked; do
    read -r mean p50 p99 switches standin iops <<<"$(median_run "${shallow[$i]}")"
    # shellcheck disable=SC2086 # the runs are words
    d32=$([ -n "${deep[$i]:-}" ] && median ${deep[$i]} || echo -)
    echo "| ${names[$i]} | $mean | $p50 | $p99 | $switches | $standin | $iops | $d32 |"
done
