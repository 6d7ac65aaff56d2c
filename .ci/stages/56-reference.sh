#!/usr/bin/env bash
# The reference documentation builds from the headers with no Doxygen warning: every
# public class and member is documented, and every comment reads as Doxygen means it.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/reference
cmake -S . -B "$build" -G Ninja -DZTDB_DOCS_WARN_AS_ERROR=ON -DZTDB_BUILD_TESTS=OFF \
    -DZTDB_BUILD_EXAMPLES=OFF -DZTDB_BUILD_SQLITE=OFF -DZTDB_BUILD_POSTGRES=OFF \
    -DZTDB_BUILD_TESTING_DOUBLES=OFF >/dev/null
rm -rf "$build/docs/html"
cmake --build "$build" --target docs
[[ -f "$build/docs/html/index.html" && -f "$build/docs/html/classZtDbObjectTable.html" ]] || {
    echo "reference: no HTML reference was written" >&2
    exit 1
}
echo "reference: ok"
