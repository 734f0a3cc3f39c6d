#!/bin/sh
# Installs a build into a fresh folder, every component (cmake --install).
# Usage: install_tree.sh BUILD_DIR PREFIX
set -u
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR PREFIX" >&2; exit 2; }
rm -rf "$2" || exit 1
cmake --install "$1" --prefix "$2" || exit 1
for component in debug tools-debug documentation; do
    cmake --install "$1" --prefix "$2" --component $component || exit 1
done
