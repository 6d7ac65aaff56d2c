#!/usr/bin/env bash
# Every documented build type builds with warnings as errors, at CMake's own flags for it
# (Release is -O3, MinSizeRel -Os, RelWithDebInfo -O2 -g; the ci preset covers Debug), and
# with the hardening flags, whose _FORTIFY_SOURCE these types turn on: everything, the
# tests too (the C library then warns about ignored results, in tests as anywhere, and
# optimisation finds most to warn about in the table tests' replaced operator new). The
# table tests then run.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${ZTDB_JOBS:-4}
for type in Release RelWithDebInfo MinSizeRel; do
    build="build/type-$type"
    echo "build-types: $type"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DZTDB_WARNINGS_AS_ERRORS=ON \
        -DZTDB_BUILD_EXAMPLES=ON >/dev/null
    cmake --build "$build" -j "$jobs"
    "$build/tests/table/ztdb_table_tests" --gtest_brief=1
done
echo "build-types: ok"
