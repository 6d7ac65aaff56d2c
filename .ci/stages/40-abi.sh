#!/usr/bin/env bash
# Binary interface: builds the abi preset (the release build with debug information),
# runs the slot, layout and export checks on it, and compares abidw dumps of the five
# libraries (ztdb, ztcore, the SQL layer ztdbsql, its SQLite driver ztdbsqlite and its
# PostgreSQL driver ztdbpg)
# with the committed baselines in abi/. Any difference fails: a compatible one
# needs the baseline renewed (tools/update-abi-baseline.sh), an incompatible one also a
# new SOVERSION, in the same commit; a baseline that breaks the one of the last version
# bump (abi/released/) under the same SONAME fails too. A change of the data of a class
# that modules derive from is incompatible even where abidiff calls it compatible.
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

soname_of() { sed -n "s/.*<abi-corpus [^>]*soname='\([^']*\)'.*/\1/p" "$1" | head -n 1; }

# An abidiff report breaks modules when abidiff says so (status bit 8) or when the data
# of a class that modules derive from changed (tools/abi-base-breaks.sh).
breaks() { # <abidiff status> <report>
    (($1 & 8)) && return 0
    ! tools/abi-base-breaks.sh "$2" >/dev/null
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for lib in ztdb ztcore ztdbsql ztdbsqlite ztdbpg; do
    binary=build/abi/lib$lib.so
    headers=()
    [[ $lib == ztcore ]] && binary=build/abi/core/libztcore.so
    [[ $lib == ztdbsql ]] && binary=build/abi/sql/libztdbsql.so
    [[ $lib == ztdbsqlite ]] && binary=build/abi/sql/sqlite/libztdbsqlite.so
    [[ $lib == ztdbpg ]] && binary=build/abi/sql/postgres/libztdbpg.so && headers=(sql/postgres)
    baseline=abi/$lib.abi
    fresh=$work/$lib.abi
    tools/abi-dump.sh "$binary" "$fresh" "${headers[@]}"

    status=0
    abidiff "$baseline" "$fresh" >"$work/$lib.diff" || status=$?
    if ((status != 0)); then
        failed=1
        cat "$work/$lib.diff"
        if breaks "$status" "$work/$lib.diff"; then
            tools/abi-base-breaks.sh "$work/$lib.diff" >&2 || true
            echo "abi: lib$lib changed incompatibly: keep the binary interface, or renew" \
                "the baseline with tools/update-abi-baseline.sh and raise the SOVERSION" >&2
        else
            echo "abi: lib$lib differs from $baseline (status $status): renew the baseline" \
                "with tools/update-abi-baseline.sh in the same commit" >&2
        fi
    else
        echo "abi: lib$lib matches $baseline"
    fi

    # The baseline must not break the one committed with the last version bump, kept in
    # abi/released/, under the same SONAME: that is the promise made to modules built
    # against it. It is in the tree itself, so an archive or a shallow clone checks it too.
    released=abi/released/$lib.abi
    if [[ ! -f "$released" ]]; then
        failed=1
        echo "abi: no $released: run tools/update-abi-baseline.sh, which writes it" >&2
    elif cmp -s "$released" "$baseline"; then
        echo "abi: $baseline is the released one"
    else
        status=0
        abidiff "$released" "$baseline" >"$work/$lib.released.diff" || status=$?
        if breaks "$status" "$work/$lib.released.diff" &&
            [[ "$(soname_of "$released")" == "$(soname_of "$baseline")" ]]; then
            failed=1
            cat "$work/$lib.released.diff"
            tools/abi-base-breaks.sh "$work/$lib.released.diff" >&2 || true
            echo "abi: $baseline breaks $released under the same SONAME" \
                "$(soname_of "$baseline"): raise the SOVERSION" >&2
        else
            echo "abi: $baseline keeps $released (status $status, SONAME" \
                "$(soname_of "$released") -> $(soname_of "$baseline"))"
        fi
    fi
done
exit "$failed"
