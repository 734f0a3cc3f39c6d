#!/bin/bash
# Makes a release of the commit checked out, into a cleared dist/: builds
# both release trees (presets linux-release and windows-release), runs their
# shipping tests, which make the packages and test them (the Debian source
# and binary packages by dpkg-buildpackage from debian/, lintian, installing
# and upgrading the .debs, the SDK zip under Wine), then puts the tested
# packages (the Debian source package too: .dsc and .tar.xz), a source
# tarball (git archive) and SHA256SUMS in dist/. Every time stamp comes from
# the commit (SOURCE_DATE_EPOCH), so two runs give the same files.
# --check-reproducible then makes the release once more from a fresh clone at
# another path and compares the two SHA256SUMS.
. "$(dirname "$0")/script-common.sh" || exit 1
usage="usage: scripts/release.sh [--check-reproducible] (run it from any folder of the clone)"
check=no
case "${1:-}" in
--check-reproducible) check=yes; shift ;;
esac
no_arguments "$usage" "$@"
set -u
enter_clone
scripts/setup.sh --release || exit 1

fail() { echo "tarnvault: $*" >&2; exit 1; }
# The tarball and the packages must come from the same source: a commit.
[ -z "$(git status --porcelain --untracked-files=normal)" ] ||
    fail "the clone has uncommitted changes; a release is made from a commit"
# The next release's changes are UNRELEASED until NEWS.md dates them.
[ "$(dpkg-parsechangelog -S Distribution)" != UNRELEASED ] ||
    fail "debian/changelog's newest entry is UNRELEASED: date it in NEWS.md (## VERSION (YYYY-MM-DD)) and remake debian/changelog"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) || fail "no commit to release"
export TZ=UTC LC_ALL=C

rm -rf dist && mkdir dist || fail "cannot make the dist folder in $PWD"
for preset in linux-release windows-release; do
    cmake --preset "$preset" --fresh >"build/configure-$preset.log" 2>&1 ||
        { cat "build/configure-$preset.log"; fail "configuring $preset failed"; }
    cmake --build --preset "$preset" -j "$jobs" || fail "the $preset build failed"
    ctest --preset "$preset" -j "$jobs" || fail "the $preset shipping tests failed"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux-release/CMakeCache.txt)
[ -n "$version" ] || fail "no version in build/linux-release/CMakeCache.txt"
cp build/linux-release/packages/*_"$version"_*.deb "build/linux-release/packages/tarnvault_$version.dsc" \
    "build/linux-release/packages/tarnvault_$version.tar.xz" \
    "build/windows-release/packages/tarnvault-$version-win64.zip" \
    "build/windows-release/packages/tarnvault-$version-win64-debug.zip" dist/ ||
    fail "the packages of $version are not all there"
git archive --format=tar --prefix="tarnvault-$version/" HEAD | gzip -9n >"dist/tarnvault-$version.tar.gz" ||
    fail "git archive failed"
(cd dist && sha256sum -- * >SHA256SUMS) || fail "cannot write dist/SHA256SUMS"

echo "tarnvault: release $version of $(git rev-parse --short HEAD) in dist/:"
ls -l dist | awk 'NR > 1 { printf "  %-42s %9d bytes\n", $9, $5 }'
tag=v$version
if [ "$(git rev-parse -q --verify "refs/tags/$tag^{commit}")" = "$(git rev-parse HEAD)" ]; then
    echo "tarnvault: tagged $tag"
else
    echo "tarnvault: not tagged yet; once published: git tag -a $tag -m 'tarnvault $version' && git push origin $tag"
fi

if [ $check = yes ]; then
    other=$(mktemp -d "${TMPDIR:-/tmp}/tarnvault-reproduce.XXXXXX") || fail "mktemp failed"
    clone=$other/another/path/tarnvault
    git clone --quiet "$PWD" "$clone" && git -C "$clone" checkout --quiet "$(git rev-parse HEAD)" ||
        fail "cannot clone into $clone"
    echo "tarnvault: the same release from $clone"
    "$clone/scripts/release.sh" >"$other/release.log" 2>&1 || { tail -30 "$other/release.log"; fail "the second release failed"; }
    if diff dist/SHA256SUMS "$clone/dist/SHA256SUMS"; then
        echo "tarnvault: reproducible: both releases have these sums:"
        sed 's/^/  /' dist/SHA256SUMS
        rm -rf "$other"
    else
        fail "the releases differ (< here, > $clone); both are kept"
    fi
fi
