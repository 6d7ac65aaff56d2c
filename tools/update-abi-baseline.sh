#!/usr/bin/env bash
# Renews every committed record of the binary interface from a fresh build: the abidw
# baselines in abi/ (ztdb, ztcore, the SQL layer ztdbsql and its drivers ztdbsqlite and
# ztdbpg), the exported-symbol
# lists and the class-layout listing in tests/abi.
#
# Run it only on purpose, and commit its output together with the change that caused it:
# - a compatible change (a new exported operation, a new class) needs only this;
# - an incompatible one (a moved or removed virtual, a changed member, a removed symbol)
#   also needs a new SOVERSION, i.e. a new major version in the project() call of the
#   top-level CMakeLists.txt, in the same commit. A change of the data of a class that
#   modules derive from (a member inserted, even into the tail padding, or a new size) is
#   such a change, whatever abidiff says. The script renews the files either way, and
#   fails when the new baseline breaks the one of the last version bump (abi/released/)
#   under the same SONAME, as .ci/stages/40-abi.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset abi >/dev/null
cmake --build --preset abi -j "${ZTDB_JOBS:-4}"

tools/abi-dump.sh build/abi/libztdb.so abi/ztdb.abi
tools/abi-dump.sh build/abi/core/libztcore.so abi/ztcore.abi
tools/abi-dump.sh build/abi/sql/libztdbsql.so abi/ztdbsql.abi
tools/abi-dump.sh build/abi/sql/sqlite/libztdbsqlite.so abi/ztdbsqlite.abi
if [[ -f build/abi/sql/postgres/libztdbpg.so ]]; then
    tools/abi-dump.sh build/abi/sql/postgres/libztdbpg.so abi/ztdbpg.abi sql/postgres
    bash tests/abi/check_exports.sh --update build/abi/sql/postgres/libztdbpg.so \
        tests/abi/ztdbpg.symbols
fi
bash tests/abi/check_exports.sh --update build/abi/libztdb.so tests/abi/ztdb.symbols
bash tests/abi/check_exports.sh --update build/abi/core/libztcore.so tests/abi/ztcore.symbols
bash tests/abi/check_exports.sh --update build/abi/sql/libztdbsql.so tests/abi/ztdbsql.symbols
bash tests/abi/check_exports.sh --update build/abi/sql/sqlite/libztdbsqlite.so \
    tests/abi/ztdbsqlite.symbols
bash tests/abi/check_class_layout.sh --update g++ tests/abi/class_layout.expected \
    tests/abi/class_layout_probe.cpp -Iinterfaces -Icore

soname_of() { sed -n "s/.*<abi-corpus [^>]*soname='\([^']*\)'.*/\1/p" "$1" | head -n 1; }

# abi/released/ keeps the baselines of the last version bump, the promise made under each
# SONAME: a new SONAME (a new major version) or a new library starts its promise with the
# baseline just written; under an unchanged SONAME the new baseline must keep it, as
# .ci/stages/40-abi.sh checks. Say so before CI does.
broken=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p abi/released
for lib in ztdb ztcore ztdbsql ztdbsqlite ztdbpg; do
    [[ -f "abi/$lib.abi" ]] || continue
    released=abi/released/$lib.abi
    if [[ ! -f "$released" ]] ||
        [[ "$(soname_of "$released")" != "$(soname_of "abi/$lib.abi")" ]]; then
        cp "abi/$lib.abi" "$released"
        continue
    fi
    status=0
    abidiff "$released" "abi/$lib.abi" >"$work/$lib.diff" || status=$?
    incompatible=0
    ((status & 8)) && incompatible=1
    if ! tools/abi-base-breaks.sh "$work/$lib.diff" >"$work/$lib.bases"; then
        incompatible=1
    fi
    if ((incompatible)); then
        broken=1
        cat "$work/$lib.diff" "$work/$lib.bases" >&2
        echo "update-abi-baseline: lib$lib changed incompatibly since $released;" \
            "raise the major version (SOVERSION) in the same commit and run this again" >&2
    fi
done
git status --short abi tests/abi
exit "$broken"
