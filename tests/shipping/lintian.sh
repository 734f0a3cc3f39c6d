#!/bin/sh
# Runs lintian --pedantic over the source package and every binary package
# (the -dbgsym ones too) of a release and fails
# on any error or warning it reports (informational and pedantic tags are
# shown, and pass). Overrides, each with the reason beside it, are in the
# packages themselves.
# Usage: lintian.sh PACKAGE_DIR VERSION
set -u
[ $# -eq 2 ] || { echo "usage: $0 PACKAGE_DIR VERSION" >&2; exit 2; }
packages=$1 version=$2
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/setup.sh --release installs it)"; exit 1; }
set -- "$packages"/*_"${version}"_*.deb
[ -e "$1" ] || { echo "no packages of $version in $packages"; exit 1; }
dsc=$packages/tarnvault_$version.dsc
[ -e "$dsc" ] || { echo "no source package $(basename "$dsc") in $packages"; exit 1; }
set -- "$dsc" "$@"
echo "lintian $(lintian --version | sed 's/^Lintian v//') --pedantic over: $(for deb; do basename "$deb"; done | tr '\n' ' ')"
# lintian says that it runs as root on every run; that is the test machine's business.
lintian --pedantic --fail-on error,warning "$@" >"$packages/lintian.log" 2>&1
status=$?
grep -v '^running with root privileges' "$packages/lintian.log"
[ $status -eq 0 ] && echo "no errors or warnings"
exit $status
