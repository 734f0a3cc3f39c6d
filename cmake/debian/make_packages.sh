#!/usr/bin/env bash
# Makes the Debian packages of a Linux build tree with dpkg-dev's own tools,
# the way a Debian package build does: each package's files installed from
# its install components into debian/PACKAGE, its copyright and a changelog
# made from NEWS.md, the library's symbols file checked against the library
# (dpkg-gensymbols), dependencies from what the binaries link
# (dpkg-shlibdeps), the control file from debian/control (dpkg-gencontrol),
# then dpkg-deb. The packages' times come from SOURCE_DATE_EPOCH, or from the
# newest NEWS.md entry when it is not set, so one source gives the same
# packages.
# Usage: make_packages.sh BUILD_DIR OUT_DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
templates=$build/debian-templates
work=$build/debian-packages
umask 022
export LC_ALL=C

rm -rf "$work"
mkdir -p "$work/debian"
cd "$work"
cp "$templates/control" debian/control
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
"$here/news_changelog.sh" "$here/../../NEWS.md" "$maintainer" >debian/changelog
version=$(dpkg-parsechangelog -S Version)
built_version=$(cat "$templates/version")
if [ "$version" != "$built_version" ]; then
    echo "make_packages: NEWS.md's newest entry is $version, the build is $built_version" >&2
    exit 1
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -S Timestamp)}
gzip -9nc debian/changelog >debian/changelog.gz
runtime=$(awk 'NR == 1 { print $1 }' "$templates/packages")

# The HTML reference goes into the -dev package.
cmake --build "$build" --target reference >/dev/null

# The listing is read on descriptor 3: the tools in the loops read standard input.
while read -r -u 3 package components; do
    root=debian/$package
    mkdir -p "$root/DEBIAN" "$root/usr/share/doc/$package"
    for component in $components; do
        DESTDIR=$work/$root cmake --install "$build" --component "$component" >/dev/null
    done
    if [ -d "$root/usr/share/man" ]; then
        find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
    fi
    cp "$templates/copyright" "$root/usr/share/doc/$package/copyright"
    cp debian/changelog.gz "$root/usr/share/doc/$package/changelog.gz"
    if [ -f "$templates/$package.lintian-overrides" ]; then
        install -D -m 644 "$templates/$package.lintian-overrides" "$root/usr/share/lintian/overrides/$package"
    fi
done 3<"$templates/packages"

# The library: its symbols (every export, and nothing else), the shlibs
# line for older tools, and the loader cache refreshed by dpkg's trigger.
library=$(find "debian/$runtime" -type f -name 'libtarnvault.so.*')
dpkg-gensymbols -p"$runtime" -P"debian/$runtime" -e"$library" -I"$templates/symbols" -c4 \
    -O"debian/$runtime/DEBIAN/symbols" >/dev/null
cp "$templates/shlibs" "debian/$runtime/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"debian/$runtime/DEBIAN/triggers"

while read -r -u 3 package components; do
    root=debian/$package
    # Maintainer scripts and other control files a package brings along.
    for file in postinst prerm postrm conffiles; do
        if [ -f "$templates/$package.$file" ]; then
            install -m "$([ $file = conffiles ] && echo 644 || echo 755)" \
                "$templates/$package.$file" "$root/DEBIAN/$file"
        fi
    done
    elves=()
    while IFS= read -r -d '' file; do
        if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && [[ $file != */usr/lib/debug/* ]]; then
            elves+=("$file")
        fi
    done < <(find "$root" -path "$root/DEBIAN" -prune -o -type f -print0)
    touch "debian/$package.substvars"
    if [ ${#elves[@]} -gt 0 ]; then
        dpkg-shlibdeps -T"debian/$package.substvars" -S"debian/$runtime" "${elves[@]}"
    fi
    dpkg-gencontrol -p"$package" -T"debian/$package.substvars" -P"$root" -fdebian/files
    (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
        xargs -0 -r md5sum >DEBIAN/md5sums)
    # Every file gets the release's time: installed files keep their sources'
    # times, which are those of the checkout.
    find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
    rm -f "$out/${package}"_*.deb
    dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
    echo "make_packages: ${package}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
done 3<"$templates/packages"
