#!/usr/bin/env bash
# Writes the baseline that a library's current one must keep: the first abi/<lib>.abi
# committed since the major version in the top-level CMakeLists.txt last changed. The
# major version is the SOVERSION, so every baseline under the same SONAME must stay
# compatible with that one; a git tag would serve too, but a tag is not part of a commit.
#
#   tools/abi-kept-baseline.sh <lib> <output.abi>
#
# Prints the commit it took the baseline from. Exits 1 when there is none to keep: no
# history (an archive, a shallow clone) or no baseline committed yet under this version.
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# != 2)); then
    echo "usage: $0 <lib> <output.abi>" >&2
    exit 2
fi
baseline=abi/$1.abi

major_of() { sed -n 's/^project(ztdb VERSION \([0-9][0-9]*\)\..*/\1/p' | head -n 1; }

git rev-parse --verify -q HEAD >/dev/null || exit 1
[[ "$(git rev-parse --is-shallow-repository)" == false ]] || exit 1
current=$(git show HEAD:CMakeLists.txt | major_of)
[[ -n "$current" ]] || exit 1

# The oldest commit of the latest run of commits whose CMakeLists.txt names this major
# version: the version bump (or the project's first commit).
bump=
for commit in $(git log --format=%H --first-parent HEAD -- CMakeLists.txt); do
    [[ "$(git show "$commit:CMakeLists.txt" | major_of)" == "$current" ]] || break
    bump=$commit
done
[[ -n "$bump" ]] || exit 1

kept=
if git cat-file -e "$bump:$baseline" 2>/dev/null; then
    kept=$bump
else
    kept=$(git rev-list --reverse --topo-order --ancestry-path "$bump..HEAD" -- "$baseline" | head -n 1)
fi
[[ -n "$kept" ]] || exit 1
git show "$kept:$baseline" >"$2"
git log -1 --format='%h (%s)' "$kept" | cut -c 1-100
