#!/bin/sh
# Checks that debian/changelog is the one NEWS.md gives (news_changelog.sh),
# signed by the source package's Maintainer, and names the project's version
# (an UNRELEASED newest entry's items may lag until the release).
# After a new NEWS.md entry:
#   tests/shipping/news_changelog.sh NEWS.md "$(sed -n 's/^Maintainer: //p' debian/control)" >debian/changelog
# Usage: debian_changelog.sh SOURCE_DIR VERSION
set -u
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR VERSION" >&2; exit 2; }
source_dir=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
maintainer=$(sed -n 's/^Maintainer: //p' "$source_dir/debian/control")
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnvault-changelog.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
"$here/news_changelog.sh" "$source_dir/NEWS.md" "$maintainer" >"$work/changelog" || exit 1
# Until the release the UNRELEASED entry's items may lag behind NEWS.md
# (every change adds one there): its first line and every released entry
# must agree now, the whole file once the release dates the heading.
released() { awk 'n++ && /^tarnvault \(/ { on = 1 } on' "$1"; }
if head -n 1 "$work/changelog" | grep -q ') UNRELEASED;'; then
    released "$work/changelog" >"$work/released.news" && released "$source_dir/debian/changelog" >"$work/released.debian"
    if [ "$(head -n 1 "$work/changelog")" != "$(head -n 1 "$source_dir/debian/changelog")" ] ||
        ! diff "$work/released.news" "$work/released.debian" >"$work/diff"; then
        echo "debian/changelog's released entries or its newest entry's line are not NEWS.md's; remake it with:"
        echo "  tests/shipping/news_changelog.sh NEWS.md \"$maintainer\" >debian/changelog"
        head -20 "$work/diff"
        status=1
    elif ! cmp -s "$work/changelog" "$source_dir/debian/changelog"; then
        echo "note: the UNRELEASED entry's items lag behind NEWS.md; the release remakes them"
    fi
elif ! diff "$work/changelog" "$source_dir/debian/changelog" >"$work/diff"; then
    echo "debian/changelog is not NEWS.md's (< NEWS.md, > debian/changelog); remake it with:"
    echo "  tests/shipping/news_changelog.sh NEWS.md \"$maintainer\" >debian/changelog"
    head -20 "$work/diff"
    status=1
fi
packaged=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
[ "$packaged" = "$version" ] || { echo "debian/changelog's version is $packaged, the project's $version"; status=1; }
[ $status -eq 0 ] && echo "debian/changelog is NEWS.md's, version $packaged"
exit $status
