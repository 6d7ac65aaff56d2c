#!/usr/bin/env bash
# Renews every committed record of the binary interface from a fresh build: the abidw
# baselines in abi/ (ztdb, ztcore and the SQLite module ztdbsqlite), the exported-symbol
# lists and the class-layout listing in tests/abi.
#
# Run it only on purpose, and commit its output together with the change that caused it:
# - a compatible change (a new exported operation, a new class) needs only this;
# - an incompatible one (a moved or removed virtual, a changed member, a removed symbol)
#   also needs a new SOVERSION, i.e. a new major version in the project() call of the
#   top-level CMakeLists.txt, in the same commit. .ci/stages/40-abi.sh refuses a baseline
#   that breaks the last tagged release's under the same SONAME.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset abi >/dev/null
cmake --build --preset abi -j "${ZTDB_JOBS:-4}"

tools/abi-dump.sh build/abi/libztdb.so abi/ztdb.abi
tools/abi-dump.sh build/abi/core/libztcore.so abi/ztcore.abi
tools/abi-dump.sh build/abi/sqlite/libztdbsqlite.so abi/ztdbsqlite.abi
if [[ -f build/abi/postgres/libztdbpg.so ]]; then
    tools/abi-dump.sh build/abi/postgres/libztdbpg.so abi/ztdbpg.abi postgres
    bash tests/abi/check_exports.sh --update build/abi/postgres/libztdbpg.so tests/abi/ztdbpg.symbols
fi
bash tests/abi/check_exports.sh --update build/abi/libztdb.so tests/abi/ztdb.symbols
bash tests/abi/check_exports.sh --update build/abi/core/libztcore.so tests/abi/ztcore.symbols
bash tests/abi/check_exports.sh --update build/abi/sqlite/libztdbsqlite.so \
    tests/abi/ztdbsqlite.symbols
bash tests/abi/check_class_layout.sh --update g++ tests/abi/class_layout.expected \
    tests/abi/class_layout_probe.cpp -Iinterfaces -Icore

soname_of() { sed -n "s/.*<abi-corpus [^>]*soname='\([^']*\)'.*/\1/p" "$1" | head -n 1; }

if git rev-parse --verify -q HEAD >/dev/null; then
    for lib in ztdb ztcore ztdbsqlite ztdbpg; do
        if git cat-file -e "HEAD:abi/$lib.abi" 2>/dev/null; then
            old=$(mktemp)
            git show "HEAD:abi/$lib.abi" >"$old"
            status=0
            abidiff "$old" "abi/$lib.abi" >/dev/null || status=$?
            same_soname=0
            [[ "$(soname_of "$old")" == "$(soname_of "abi/$lib.abi")" ]] && same_soname=1
            rm -f "$old"
            if ((status & 8)) && ((same_soname)); then
                echo "update-abi-baseline: lib$lib changed incompatibly since HEAD;" \
                    "raise the major version (SOVERSION) in the same commit" >&2
            fi
        fi
    done
fi
git status --short abi tests/abi
