#!/usr/bin/env bash
# Folder workloads, in one run, through three folders on the same file
# system: a vault's folder (tarnvault mount --at: ext4 on a direct-I/O loop
# device over the served disk), a gocryptfs folder and a plain folder.
# fio: sequential write of 1 GiB with the closing fsync, sequential 1 MiB
# reads at queue depth 1 (fio drops the file's cached pages first), random
# 4 KiB writes (closing fsync) and reads at depth 1; then unpacking a tar of
# /usr/include followed by sync. Prints MB/s (seconds for the tar) and the
# vault's ratio to gocryptfs and to the plain folder (above 1: the vault is
# faster). Needs root, /dev/fuse, /dev/loop-control, fio and gocryptfs.
#
# usage: bench/folder_bench.sh [BUILD_DIR]   (default build/linux)
set -u
root="$(cd "$(dirname "$0")/.." && pwd)" || exit 1
build="${1:-$root/build/linux}"
tool="$build/tarnvault" standin="$build/tarnvault-standin"
for need in fio gocryptfs tar; do
    command -v "$need" >/dev/null || { echo "folder_bench: $need is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "folder_bench: needs root (the loop device)" >&2; exit 1; }
[ -x "$tool" ] && [ -x "$standin" ] || { echo "folder_bench: build $build first" >&2; exit 1; }
work="$(mktemp -d "$root/build/folder-bench.XXXXXX")" || exit 1
standin_pid=
cleanup() {
    "$tool" dismount --force "$work/vault" >/dev/null 2>&1
    fusermount3 -u "$work/gocryptfs" 2>/dev/null
    [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export TARNVAULT_DEVICE_DIR="$work/devices"
"$standin" --dir "$TARNVAULT_DEVICE_DIR" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do grep -q ready "$work/standin.log" 2>/dev/null && break; sleep 0.1; done
pass='folder bench passphrase'
mkdir -p "$work/plain" "$work/vault" "$work/gocryptfs" "$work/cipher" || exit 1
printf '%s\n' "$pass" >"$work/passfile"
echo "$pass" | "$tool" create "$work/vault.tv" --size 3G --password-stdin -q || exit 1
echo "$pass" | "$tool" mount "$work/vault.tv" --at "$work/vault" --password-stdin -q || exit 1
gocryptfs -q -init -passfile "$work/passfile" "$work/cipher" >/dev/null 2>&1 || exit 1
gocryptfs -q -passfile "$work/passfile" "$work/cipher" "$work/gocryptfs" >/dev/null 2>&1 || exit 1
tar -cf "$work/include.tar" -C /usr include 2>/dev/null
tar_files=$(tar -tf "$work/include.tar" | wc -l)
tar_mb=$(($(stat -c %s "$work/include.tar") / 1000000))

# One fio job; prints MB/s (terse format: field 7 read, 48 write, KiB/s).
run_fio() { # folder rw bs size io_size
    local out
    out=$(fio --minimal --name=job --filename="$1/fio.bin" --rw="$2" --bs="$3" --size="$4" \
        --io_size="$5" --ioengine=psync --iodepth=1 --end_fsync=1 --invalidate=1 2>/dev/null) ||
        { echo "fail"; return; }
    echo "$out" | awk -F';' '{ kib = ($7 > 0 ? $7 : $48); printf "%.0f\n", kib * 1024 / 1e6 }'
}
run_tar() { # folder: seconds to unpack and sync
    local start end
    mkdir -p "$1/tree"
    start=$(date +%s.%N)
    tar -xf "$work/include.tar" -C "$1/tree" && sync
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.2f\n", $2 - $1 }'
}

# Each row runs TARNVAULT_BENCH_ROUNDS times (default 3) and shows the median.
# The folders take turns within a round, so that costs the machine pays once
# (memory the guest has never touched, a cold allocator) fall on none alone:
# they made whichever folder read first look half as fast.
rounds="${TARNVAULT_BENCH_ROUNDS:-3}"
declare -A result
folders=(plain gocryptfs vault)
rows=("seq write 1 MiB + fsync (MB/s)" "seq read 1 MiB, depth 1 (MB/s)"
      "random write 4 KiB + fsync (MB/s)" "random read 4 KiB, depth 1 (MB/s)"
      "untar $tar_mb MB, $tar_files files + sync (s)")
run_row() { # row folder
    case $1 in
    0) run_fio "$2" write 1M 1G 1G ;;
    1) run_fio "$2" read 1M 1G 1G ;;
    2) run_fio "$2" randwrite 4k 1G 256M ;;
    3) run_fio "$2" randread 4k 1G 64M ;;
    4) rm -rf "$2/tree" && run_tar "$2" ;;
    esac
}
median() { # values...: the middle one ("fail" if any failed)
    case " $* " in *" fail "*) echo fail; return ;; esac
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
for i in 0 1 2 3 4; do
    [ $i -eq 4 ] && for f in "${folders[@]}"; do rm -f "$work/$f/fio.bin"; done
    declare -A runs=()
    for _ in $(seq "$rounds"); do
        for f in "${folders[@]}"; do
            runs[$f]+="$(run_row $i "$work/$f") "
        done
    done
    for f in "${folders[@]}"; do
        # shellcheck disable=SC2086 # the runs are words
        result["$f,$i"]=$(median ${runs[$f]})
    done
done

ratio() { # higher is better for the vault; the tar row compares times
    awk -v v="$1" -v o="$2" -v t="$3" 'BEGIN {
        if (v == "fail" || o == "fail" || v + 0 == 0 || o + 0 == 0) { print "-"; exit }
        printf "%.2fx\n", (t ? o / v : v / o) }'
}
printf '| %-40s | %9s | %9s | %12s | %14s | %11s |\n' workload plain gocryptfs "vault folder" \
    "vault/gocryptfs" "vault/plain"
printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..42})" "-----------" "-----------" \
    "--------------" "----------------" "-------------"
for i in 0 1 2 3 4; do
    tar_row=$([ $i -eq 4 ] && echo 1 || echo 0)
    printf '| %-40s | %9s | %9s | %12s | %14s | %11s |\n' "${rows[$i]}" "${result[plain,$i]}" \
        "${result[gocryptfs,$i]}" "${result[vault,$i]}" \
        "$(ratio "${result[vault,$i]}" "${result[gocryptfs,$i]}" $tar_row)" \
        "$(ratio "${result[vault,$i]}" "${result[plain,$i]}" $tar_row)"
done
