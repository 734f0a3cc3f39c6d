#!/bin/bash
# Where one random 4 KiB read at depth 1 spends its time, hop by hop, in
# the vault folder, a gocryptfs folder and the floor (ext4 on a direct-I/O
# loop device over a plain file), from a kernel trace: the reader's call,
# the loop device and its worker, FUSE and the server thread that takes
# the request, the disk, the reply, and the wake-up that brings the reader
# back. Each hop is the mean (and median) in microseconds from the
# milestone before it; a hop a folder does not take shows "-".
#
# Each folder reads cold for TARNVAULT_BENCH_SECONDS (4) with the trace on
# for its last second. Tracing itself costs each event a little, so the
# whole reads come out somewhat slower than in layer_latency.sh.
# Needs root, tracefs, /dev/fuse, /dev/loop-control, fio, gocryptfs and
# python3.
#
# usage: bench/read_hops.sh [BUILD_DIR]   (default build/linux)
set -u
root="$(cd "$(dirname "$0")/.." && pwd)" || exit 1
build="$(cd "${1:-$root/build/linux}" && pwd)" || exit 1
tool="$build/tarnvault" standin="$build/tarnvault-standin"
for need in fio gocryptfs python3 losetup mkfs.ext4; do
    command -v "$need" >/dev/null || { echo "read_hops: $need is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "read_hops: needs root (tracing, loop devices)" >&2; exit 1; }
[ -x "$tool" ] && [ -x "$standin" ] || { echo "read_hops: build $build first" >&2; exit 1; }
seconds="${TARNVAULT_BENCH_SECONDS:-4}"
[ "$seconds" -ge 2 ] 2>/dev/null || { echo "read_hops: TARNVAULT_BENCH_SECONDS must be 2 or more" >&2; exit 1; }
tracing=/sys/kernel/tracing
[ -d "$tracing/events" ] || mount -t tracefs nodev "$tracing" 2>/dev/null
[ -d "$tracing/events/fuse" ] || { echo "read_hops: no FUSE trace events in $tracing" >&2; exit 1; }
events="fuse/fuse_request_send fuse/fuse_request_sent fuse/fuse_request_end
    block/block_rq_issue block/block_rq_complete sched/sched_wakeup workqueue/workqueue_execute_start
    syscalls/sys_enter_pread64 syscalls/sys_exit_pread64 syscalls/sys_enter_writev"
name=read_hops
. "$root/bench/bench_folders.sh"
folders_up read-hops 2G ""
trace_off() {
    echo 0 >"$tracing/tracing_on"
    for e in $events; do echo 0 >"$tracing/events/$e/enable"; done
    echo >"$tracing/trace"
}
trap 'trace_off; folders_down' EXIT
for d in vault gocryptfs floor; do
    fio --name=fill --filename="$work/$d/data.bin" --rw=write --bs=1M --size=1G --end_fsync=1 \
        >/dev/null 2>&1 || { echo "read_hops: cannot fill $work/$d" >&2; exit 1; }
done
majmin() { lsblk -dno MAJ:MIN "$1" | tr -d ' ' | tr : ,; }
vault_loop=$(findmnt -n -o SOURCE "$work/vault")
disk=$(findmnt -n -o MAJ:MIN -T "$work/vault.tv" | tr -d ' ' | tr : ,)
declare -A loop=([vault]=$(majmin "$vault_loop") [gocryptfs]=- [floor]=$(majmin "$floor_loop"))
echo 0 >"$tracing/tracing_on"
echo nop >"$tracing/current_tracer"
echo 32768 >"$tracing/buffer_size_kb"
for e in $events; do echo 1 >"$tracing/events/$e/enable" || exit 1; done

traces=()
for d in vault gocryptfs floor; do
    echo "read_hops: $d" >&2
    echo >"$tracing/trace"
    sync && echo 3 >/proc/sys/vm/drop_caches
    fio --name=hops --filename="$work/$d/data.bin" --readonly --rw=randread --bs=4k --size=1G \
        --runtime="$seconds" --time_based --invalidate=1 >/dev/null 2>&1 &
    reader=$!
    sleep $((seconds - 1))
    echo 1 >"$tracing/tracing_on"
    sleep 1
    echo 0 >"$tracing/tracing_on"
    wait "$reader"
    cp "$tracing/trace" "$work/$d.trace" || exit 1
    traces+=("$d=$work/$d.trace:${loop[$d]}")
done

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r), stand-in $build"
echo
/usr/bin/python3 -I "$root/bench/read_hops.py" "$disk" "${traces[@]}"
