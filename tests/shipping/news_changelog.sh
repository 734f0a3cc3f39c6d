#!/bin/sh
# Writes a Debian changelog from NEWS.md: each "## VERSION (YYYY-MM-DD)"
# heading becomes an entry for unstable dated that day, the next release's
# "## VERSION (unreleased, YYYY-MM-DD)" (the newest heading alone) one for
# UNRELEASED, each "- " item a "  * " item with its continuation lines
# under it.
# debian/changelog is made so (the release tests check that it is).
# Usage: news_changelog.sh NEWS.md "NAME <ADDRESS>" >changelog
set -u
[ $# -eq 2 ] || { echo "usage: $0 NEWS.md 'NAME <ADDRESS>'" >&2; exit 2; }
LC_ALL=C awk -v maintainer="$2" '
function close_entry() {
    if (version == "") return
    if (items == 0) { print "NEWS.md: " version " has no items" > "/dev/stderr"; failed = 1 }
    cmd = "date -u -R -d " day
    cmd | getline stamp
    close(cmd)
    printf "\n -- %s  %s\n", maintainer, stamp
}
/^## / {
    close_entry()
    if (match($0, /^## [0-9]+\.[0-9]+\.[0-9]+ \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/)) {
        distribution = "unstable"
        day = substr($3, 2, 10)
    } else if (entries == 0 &&
               match($0, /^## [0-9]+\.[0-9]+\.[0-9]+ \(unreleased, [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/)) {
        distribution = "UNRELEASED"
        day = substr($4, 1, 10)
    } else {
        print "NEWS.md: heading not of the form ## VERSION (YYYY-MM-DD), or for the newest" \
              " ## VERSION (unreleased, YYYY-MM-DD): " $0 > "/dev/stderr"
        failed = 1
        exit
    }
    version = $2
    if (entries++) print ""
    printf "tarnvault (%s) %s; urgency=medium\n\n", version, distribution
    items = 0
    next
}
version == "" { next }
/^- / { items++; print "  * " substr($0, 3); next }
/^  [^ ]/ { print "    " substr($0, 3); next }
/^$/ { next }
{ print "NEWS.md: line outside an item under " version ": " $0 > "/dev/stderr"; failed = 1 }
END {
    if (!failed) close_entry()
    if (entries == 0) { print "NEWS.md: no release" > "/dev/stderr"; failed = 1 }
    exit failed
}' "$1"
