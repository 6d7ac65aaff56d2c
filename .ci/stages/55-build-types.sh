#!/usr/bin/env bash
# Every documented build type builds with warnings as errors, at CMake's own flags for it
# (Release is -O3, MinSizeRel -Os, RelWithDebInfo -O2 -g; the ci preset covers Debug):
# the libraries, the shell, the worked module and the table tests, whose replaced
# operator new is where optimisation finds most to warn about. Each type builds the
# libraries and one test program only, to keep the stage short; the table tests then run.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${ZTDB_JOBS:-4}
for type in Release RelWithDebInfo MinSizeRel; do
    build="build/type-$type"
    echo "build-types: $type"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DZTDB_WARNINGS_AS_ERRORS=ON \
        -DZTDB_BUILD_EXAMPLES=ON >/dev/null
    targets=(ztcore ztdb ztdbsqlite ztdb-shell memo ztdb_table_tests)
    if grep -q '^ZTDB_BUILD_POSTGRES:BOOL=ON' "$build/CMakeCache.txt"; then
        targets+=(ztdbpg)
    fi
    cmake --build "$build" -j "$jobs" --target "${targets[@]}"
    "$build/tests/table/ztdb_table_tests" --gtest_brief=1
done
echo "build-types: ok"
