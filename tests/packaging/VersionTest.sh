#!/usr/bin/env bash
# The package's version grows with the commit it is built from, so that dpkg and apt take a package
# of a later commit for a newer one: commits made in a throwaway repository, each one's version as
# the build computes it (cmake/PackageVersion.cmake), compared by dpkg itself.
# The package of the build at hand names its commit: InstallTest.sh.
# Usage: VersionTest.sh <cmake> <source folder> <version>
set -euo pipefail
cmake_command=$1 source=$2 project_version=$3
module=$source/cmake/PackageVersion.cmake
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No repository around the temporary folder is taken for the sources'.
export GIT_CEILING_DIRECTORIES=$work

version_of() { "$cmake_command" -DSOURCE="$1" -DVERSION="$project_version" -P "$module"; }
escaped=${project_version//./\\.}

echo "== later commits give newer versions"
repo=$work/repo
git init -q "$repo"
# commit <committer date>: a commit at that time; prints the version the build would give it.
commit() {
    echo "$1" >>"$repo/file"
    git -C "$repo" add file
    GIT_COMMITTER_DATE=$1 GIT_AUTHOR_DATE=$1 \
        git -C "$repo" -c user.name=Test -c user.email=test@example.org commit -q -m "$1"
    version_of "$repo"
}
versions=()
# Each later than the one before it: four within one minute of one day, whatever their hashes;
# then two whose days differ in their own time zones but not in the order they were made
# (17:00 UTC on the 18th, then 01:00 UTC on the 19th, written as the 18th at -05:00).
for date in 2026-12-18T10:00:00Z 2026-12-18T10:00:01Z 2026-12-18T10:00:02Z 2026-12-18T10:00:59Z \
    "2026-12-19T02:00:00+09:00" "2026-12-18T20:00:00-05:00" 2027-01-02T00:00:00Z; do
    versions+=("$(commit "$date")")
done
printf '%s\n' "${versions[@]}"
for version in "${versions[@]}"; do
    [[ $version =~ ^${escaped}\+git[0-9]{8}\.[0-9]{6}\.[0-9a-f]{7,}$ ]] || fail "version of unexpected shape: $version"
    # Debian's own check of a version, with the package's revision after it.
    dpkg --compare-versions "$version-1" gt "$project_version-1" ||
        fail "$version-1 is not newer than $project_version-1, the version before it grew with the build"
done
[[ ${versions[0]} == "${project_version}+git20261218.100000."* ]] || fail "the first commit's time is not in UTC: ${versions[0]}"
[[ ${versions[5]} == "${project_version}+git20261219.010000."* ]] || fail "a commit's day is not UTC's: ${versions[5]}"
for ((i = 1; i < ${#versions[@]}; ++i)); do
    dpkg --compare-versions "${versions[i]}-1" gt "${versions[i - 1]}-1" ||
        fail "${versions[i]}-1, of a later commit, is not newer than ${versions[i - 1]}-1"
done

echo "== without git"
mkdir "$work/tarball"
[[ $(version_of "$work/tarball") == "$project_version" ]] || fail "sources outside a clone do not get the plain version"
echo "PASS"
