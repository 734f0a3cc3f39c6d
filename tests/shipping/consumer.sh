#!/bin/sh
# Configures, builds and runs the consumer project against an installed
# library, found with find_package or pkg-config. With PREFIX "system" the
# library is looked for where packages put it. The run happens in an empty
# folder, with no vault disk driver reachable.
# Usage: consumer.sh cmake|pkg-config PREFIX WORK_DIR TOOLCHAIN|none [RUNNER...]
set -u
[ $# -ge 4 ] || { echo "usage: $0 cmake|pkg-config PREFIX WORK_DIR TOOLCHAIN|none [RUNNER...]" >&2; exit 2; }
find_with=$1 prefix=$2 work=$3 toolchain=$4
shift 4
source_dir=$(cd "$(dirname "$0")/consumer" && pwd)
rm -rf "$work" && mkdir -p "$work/run" "$work/devices" || exit 1
options="-DTV_FIND_WITH=$find_with"
[ "$toolchain" != none ] && options="$options -DCMAKE_TOOLCHAIN_FILE=$toolchain"
if [ "$prefix" != system ]; then
    options="$options -DCMAKE_PREFIX_PATH=$prefix"
    pc_dir=$(find "$prefix" -type d -name pkgconfig | head -n 1)
    # Only the tree under test: nothing the machine has installed.
    [ -n "$pc_dir" ] && export PKG_CONFIG_LIBDIR="$pc_dir"
fi
# shellcheck disable=SC2086
cmake -S "$source_dir" -B "$work/build" -G Ninja $options >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
grep 'tarnvault .* from' "$work/configure.log"
cmake --build "$work/build" || exit 1
program=$(ls "$work/build/consumer" "$work/build/consumer.exe" 2>/dev/null | head -n 1)
cd "$work/run" || exit 1
TARNVAULT_DEVICE_DIR="$work/devices" "$@" "$program"
