#!/usr/bin/env bash
# Builds both release trees (presets linux-release and windows-release) and
# every package into dist/: the Windows SDK zip and its debugging zip, and
# the Debian packages libtarnvault0, libtarnvault-dev and libtarnvault0-dbg.
. "$(dirname "$0")/script-common.sh" || exit 1
no_arguments "usage: tools/release.sh (no arguments; run it from any folder of the clone)" "$@"
set -u
enter_clone
mkdir -p dist || { echo "tarnvault: cannot make the dist folder in $PWD" >&2; exit 1; }
for preset in linux-release windows-release; do
    cmake --preset "$preset" >"build/configure-$preset.log" 2>&1 ||
        { cat "build/configure-$preset.log"; echo "tarnvault: configuring $preset failed" >&2; exit 1; }
    cmake --build --preset "$preset" -j "$jobs" ||
        { echo "tarnvault: the $preset build failed" >&2; exit 1; }
    cpack --config "build/$preset/CPackConfig.cmake" -B "$PWD/dist" >"build/cpack-$preset.log" 2>&1 ||
        { cat "build/cpack-$preset.log"; echo "tarnvault: packaging $preset failed" >&2; exit 1; }
done
rm -rf dist/_CPack_Packages
echo "tarnvault: packages in dist/:"
ls -l dist | awk 'NR > 1 { printf "  %-45s %9d bytes\n", $9, $5 }'
