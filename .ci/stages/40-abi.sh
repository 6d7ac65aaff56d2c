#!/usr/bin/env bash
# Binary interface: builds the abi preset (the release build with debug information),
# runs the slot, layout and export checks on it, and compares abidw dumps of the three
# libraries (ztdb, ztcore, the SQLite module ztdbsqlite) with the committed baselines in
# abi/. Any difference fails: a compatible one
# needs the baseline renewed (tools/update-abi-baseline.sh), an incompatible one also a
# new SOVERSION, in the same commit; a baseline that breaks the last release's under the
# same SONAME fails too.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${ZTDB_JOBS:-4}
cmake --preset abi >/dev/null
cmake --build --preset abi -j "$jobs"

failed=0
# The checks of the main suite once more, on the optimised build; the baseline is
# compared even when they fail, so that one run shows every check a change breaks.
build/abi/tests/abi/ztdb_abi_tests --gtest_brief=1 || failed=1
ctest --preset abi -L abi || failed=1

release=$(git describe --tags --abbrev=0 --match 'v[0-9]*' 2>/dev/null || true)
[[ -n "$release" ]] || echo "abi: no release tagged yet, so no earlier baseline to keep"

soname_of() { sed -n "s/.*<abi-corpus [^>]*soname='\([^']*\)'.*/\1/p" "$1" | head -n 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for lib in ztdb ztcore ztdbsqlite ztdbpg; do
    binary=build/abi/lib$lib.so
    headers=()
    [[ $lib == ztcore ]] && binary=build/abi/core/libztcore.so
    [[ $lib == ztdbsqlite ]] && binary=build/abi/sqlite/libztdbsqlite.so
    [[ $lib == ztdbpg ]] && binary=build/abi/postgres/libztdbpg.so && headers=(postgres)
    baseline=abi/$lib.abi
    fresh=$work/$lib.abi
    tools/abi-dump.sh "$binary" "$fresh" "${headers[@]}"

    status=0
    abidiff "$baseline" "$fresh" >"$work/$lib.diff" || status=$?
    if ((status != 0)); then
        failed=1
        cat "$work/$lib.diff"
        if ((status & 8)); then
            echo "abi: lib$lib changed incompatibly: keep the binary interface, or renew" \
                "the baseline with tools/update-abi-baseline.sh and raise the SOVERSION" >&2
        else
            echo "abi: lib$lib differs from $baseline (status $status): renew the baseline" \
                "with tools/update-abi-baseline.sh in the same commit" >&2
        fi
    else
        echo "abi: lib$lib matches $baseline"
    fi

    # The baseline must not break the one of the last release (tag v*) under the same
    # SONAME: that is the promise made to modules built against it. Before the first
    # release, or without history (an archive, a shallow clone), there is nothing to keep.
    previous=$work/$lib.previous.abi
    if [[ -n "$release" ]] &&
        git show "$release:$baseline" >"$previous" 2>/dev/null &&
        ! cmp -s "$previous" "$baseline"; then
        status=0
        abidiff "$previous" "$baseline" >"$work/$lib.previous.diff" || status=$?
        if ((status & 8)) && [[ "$(soname_of "$previous")" == "$(soname_of "$baseline")" ]]; then
            failed=1
            cat "$work/$lib.previous.diff"
            echo "abi: $baseline breaks the previous baseline under the same SONAME" \
                "$(soname_of "$baseline"): raise the SOVERSION" >&2
        else
            echo "abi: $baseline keeps $release's (status $status, SONAME" \
                "$(soname_of "$previous") -> $(soname_of "$baseline"))"
        fi
    fi
done
exit "$failed"
