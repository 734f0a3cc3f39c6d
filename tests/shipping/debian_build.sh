#!/bin/bash
# Makes the Debian packages the Debian way: copies the clone's files
# (committed or not, without its build trees) to WORK_DIR/tarnvault-VERSION,
# runs dpkg-buildpackage -us -uc there (the source package, the binary
# packages and their -dbgsym packages) and moves what it made to OUT_DIR.
# The copy's modes are 0644 and 0755 (0755 where the clone's file is
# executable), whatever the umask of the checkout, so that the source package
# is the same from every clone. SOURCE_DATE_EPOCH, when set, gives the times;
# otherwise dpkg-buildpackage takes debian/changelog's date.
# Usage: debian_build.sh SOURCE_DIR WORK_DIR OUT_DIR
set -u
[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR WORK_DIR OUT_DIR" >&2; exit 2; }
source_dir=$(cd "$1" && pwd) || exit 1
work=$2 out=$3
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version) || exit 1
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
copy=$work/tarnvault-$version
rm -rf "$work" || exit 1
mkdir -p "$copy" "$out" || exit 1
out=$(cd "$out" && pwd) || exit 1
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar cf - --null -T - --mode=u+rw,go=rX --owner=0 --group=0 --numeric-owner) |
    (cd "$copy" && tar xf - --no-same-owner) || { echo "cannot copy $source_dir to $copy"; exit 1; }
find "$copy" -type d -exec chmod 0755 {} + || exit 1
log=$work/dpkg-buildpackage.log
echo "dpkg-buildpackage -us -uc in $copy (log: $log)"
if ! (cd "$copy" && dpkg-buildpackage -us -uc -j"$jobs") >"$log" 2>&1; then
    tail -40 "$log"
    echo "dpkg-buildpackage failed"
    exit 1
fi
grep -E '^dpkg-(source|deb|genchanges|buildpackage): ' "$log" | grep -v 'info: ' | head -20
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.dsc "$out"/*.tar.xz "$out"/*.buildinfo "$out"/*.changes
for file in "$work"/*.deb "$work"/*.ddeb "$work"/*.dsc "$work"/*.tar.xz "$work"/*.buildinfo "$work"/*.changes; do
    [ -e "$file" ] || continue
    mv "$file" "$out/" || exit 1
    echo "made $(basename "$file")"
done
