#!/bin/bash
# Folder workloads, in one run, through four folders on the same file
# system: a vault's folder (tarnvault mount --at: ext4 on a direct-I/O loop
# device over the served disk), a gocryptfs folder, a plain folder, and the
# floor of the vault's road without FUSE or cipher: ext4 on a direct-I/O
# loop device over a plain file of the vault's disk size.
#
# Cold and honest: the page cache is dropped before every row (the vault
# file and gocryptfs's files would otherwise be read from memory), fio also
# invalidates the file it reads, every random write is followed by fsync.
# Rows: fio sequential 1 MiB write of 1 GiB with the closing fsync and the
# cold read of it; random 4 KiB writes with fsync after each; random 4 KiB
# reads at depth 1 and at depth 32 (libaio, O_DIRECT where the folder takes
# it); a real tree (by default /usr/include, /usr/share/doc, /usr/share/man
# and /usr/share/locale) unpacked from a tar and synced, listed cold with
# find and lstat of every entry, and removed with sync; 20,000 files of
# 4 KiB unpacked and synced. Each row runs three rounds (TARNVAULT_BENCH_ROUNDS)
# in which the folders take turns, each round starting with the next folder,
# and shows the median; ratios vault/gocryptfs, vault/plain, vault/floor
# (above 1: the vault is faster). Needs root, /dev/fuse, /dev/loop-control,
# fio, gocryptfs and about 8 GiB free beside the build.
#
# usage: bench/folder_bench.sh [BUILD_DIR]   (default build/linux)
# The table also goes to BUILD_DIR/folder_bench.md.
set -u
root="$(cd "$(dirname "$0")/.." && pwd)" || exit 1
build="$(cd "${1:-$root/build/linux}" && pwd)" || exit 1
tool="$build/tarnvault" standin="$build/tarnvault-standin"
for need in fio gocryptfs tar losetup mkfs.ext4; do
    command -v "$need" >/dev/null || { echo "folder_bench: $need is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "folder_bench: needs root (loop devices, drop_caches)" >&2; exit 1; }
[ -x "$tool" ] && [ -x "$standin" ] || { echo "folder_bench: build $build first" >&2; exit 1; }
disk_size="${TARNVAULT_BENCH_DISK:-4G}"
rounds="${TARNVAULT_BENCH_ROUNDS:-3}"
tree_dirs="${TARNVAULT_BENCH_TREE:-/usr/include /usr/share/doc /usr/share/man /usr/share/locale}"
seconds="${TARNVAULT_BENCH_SECONDS:-10}" # each random row's fio run
name=folder_bench
. "$root/bench/bench_folders.sh"
echo "folder_bench: setting up the four folders in $build" >&2
folders_up folder-bench "$disk_size" ''
mkdir -p "$work/plain" || exit 1

# shellcheck disable=SC2086 # the tree's folders are words
tar -cf "$work/tree.tar" $tree_dirs 2>/dev/null
tree_entries=$(tar -tf "$work/tree.tar" | wc -l)
tree_mb=$(($(stat -c %s "$work/tree.tar") / 1000000))
mkdir "$work/small" && head -c $((20000 * 4096)) /dev/urandom |
    split -b 4096 -a 5 -d - "$work/small/f" && tar -cf "$work/small.tar" -C "$work" small &&
    rm -rf "$work/small" || exit 1

cold() { sync && echo 3 >/proc/sys/vm/drop_caches; }
clock() { date +%s.%N; }
since() { echo "$1 $(clock)" | awk '{ printf "%.2f\n", $2 - $1 }'; }

# One fio job; prints MB/s or IOPS (terse: 7/8 read KiB/s and IOPS,
# 48/49 write), "fail" when fio fails.
fio_job() { # folder field options...
    local folder=$1 field=$2 out
    shift 2
    out=$(fio --minimal --name=job --filename="$folder/fio.bin" --size=1G --invalidate=1 "$@" \
        2>/dev/null) || { echo fail; return; }
    echo "$out" | awk -F';' -v f="$field" '{
        if (f == "rbw") printf "%.0f\n", $7 * 1024 / 1e6
        else if (f == "wbw") printf "%.0f\n", $48 * 1024 / 1e6
        else if (f == "riops") printf "%.0f\n", $8
        else printf "%.0f\n", $49 }'
}
# Depth 32 needs O_DIRECT for libaio to queue; a folder that refuses it is
# read buffered, marked so.
deep_reads() { # folder
    local result
    result=$(fio_job "$1" riops --rw=randread --bs=4k --ioengine=libaio --iodepth=32 --direct=1 \
        --runtime="$seconds" --time_based)
    if [ "$result" = fail ]; then
        cold
        result="$(fio_job "$1" riops --rw=randread --bs=4k --ioengine=libaio --iodepth=32 \
            --runtime="$seconds" --time_based)b"
    fi
    echo "$result"
}

rows=("seq write 1 GiB + fsync, MB/s" "seq read 1 GiB cold, MB/s"
      "random write 4 KiB, fsync each, IOPS" "random read 4 KiB depth 1 cold, IOPS"
      "random read 4 KiB depth 32 direct, IOPS" "untar $tree_mb MB ($tree_entries entries) + sync, s"
      "find + stat cold, s" "rm -rf tree + sync, s" "20,000 files of 4 KiB + sync, s")
timed=(0 0 0 0 0 1 1 1 1) # 1: seconds, lower is better
folders=(vault gocryptfs plain floor)
declare -A runs

# The rows in groups that share their files; each group runs once per
# folder per round. Results go to runs[folder,row].
run_group() { # group folder
    local d="$work/$2" start
    case $1 in
    fio)
        cold; runs[$2,0]+="$(fio_job "$d" wbw --rw=write --bs=1M --ioengine=psync --end_fsync=1) "
        cold; runs[$2,1]+="$(fio_job "$d" rbw --rw=read --bs=1M --ioengine=psync) "
        cold; runs[$2,2]+="$(fio_job "$d" wiops --rw=randwrite --bs=4k --ioengine=psync --fsync=1 \
            --runtime="$seconds" --time_based) "
        cold; runs[$2,3]+="$(fio_job "$d" riops --rw=randread --bs=4k --ioengine=psync \
            --runtime="$seconds" --time_based) "
        cold; runs[$2,4]+="$(deep_reads "$d") "
        rm -f "$d/fio.bin"
        ;;
    tree)
        rm -rf "$d/tree" && mkdir "$d/tree"
        cold; start=$(clock)
        tar -xf "$work/tree.tar" -C "$d/tree" && sync && runs[$2,5]+="$(since "$start") "
        cold; start=$(clock)
        find "$d/tree" -ls >/dev/null && runs[$2,6]+="$(since "$start") "
        cold; start=$(clock)
        rm -rf "$d/tree" && sync && runs[$2,7]+="$(since "$start") "
        ;;
    small)
        rm -rf "$d/small"
        cold; start=$(clock)
        tar -xf "$work/small.tar" -C "$d" && sync && runs[$2,8]+="$(since "$start") "
        rm -rf "$d/small" && sync
        ;;
    esac
}
for group in fio tree small; do
    for ((r = 0; r < rounds; ++r)); do
        for ((k = 0; k < ${#folders[@]}; ++k)); do
            f=${folders[$(((k + r) % ${#folders[@]}))]}
            echo "folder_bench: $group, round $((r + 1)), $f" >&2
            run_group "$group" "$f"
        done
    done
done

median() { # values...: the middle one ("fail" if any failed; "b" marks buffered)
    case " $* " in *" fail "* | *failb*) echo fail; return ;; esac
    local mark=
    case " $* " in *b\ *) mark=b ;; esac
    printf '%s\n' "$@" | tr -d b | sort -g | awk -v m="$mark" '{ v[NR] = $1 }
        END { print v[int((NR + 1) / 2)] m }'
}
ratio() { # vault other timed: above 1 when the vault is faster
    awk -v v="${1%b}" -v o="${2%b}" -v t="$3" 'BEGIN {
        if (v == "fail" || o == "fail" || v + 0 == 0 || o + 0 == 0) { print "-"; exit }
        printf "%.2f\n", (t ? o / v : v / o) }'
}
{
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r), $(nproc) CPUs, a $disk_size vault," \
        "medians of $rounds rounds (b: buffered, the folder refused O_DIRECT)"
    echo
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' row vault gocryptfs plain "loop floor" \
        "vault/gocryptfs" "vault/plain" "vault/floor"
    echo "|---|---|---|---|---|---|---|---|"
    for i in "${!rows[@]}"; do
        declare -A m=()
        for f in "${folders[@]}"; do
            # shellcheck disable=SC2086 # the runs are words
            m[$f]=$(median ${runs[$f,$i]:-fail})
        done
        printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "${rows[$i]}" "${m[vault]}" \
            "${m[gocryptfs]}" "${m[plain]}" "${m[floor]}" \
            "$(ratio "${m[vault]}" "${m[gocryptfs]}" "${timed[$i]}")" \
            "$(ratio "${m[vault]}" "${m[plain]}" "${timed[$i]}")" \
            "$(ratio "${m[vault]}" "${m[floor]}" "${timed[$i]}")"
    done
    echo
    echo "every run (folder, row: values):"
    for f in "${folders[@]}"; do
        for i in "${!rows[@]}"; do echo "  $f, ${rows[$i]}: ${runs[$f,$i]:-}"; done
    done
} | tee "$build/folder_bench.md"
