#!/usr/bin/env bash
# The installed package as a module developer meets it: installs the ci build into a
# scratch prefix, then, with clang++-14 and no -std flag (its default is C++14, so the
# package's targets must carry C++17), builds and runs a module's test project that finds
# ztdb::testing through `COMPONENTS testing` and compiles the guide's worked module with
# the doubles against this machine's GoogleTest. Then checks that the component fails with
# a message naming GoogleTest when that is missing, and builds the same test with
# pkg-config alone (ztdb-testing.pc), run through the run path the README gives.
set -euo pipefail
cd "$(dirname "$0")/../.."

cxx=${ZTDB_CONSUMER_CXX:-clang++-14}
command -v "$cxx" >/dev/null || cxx=c++
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/install"
cmake --install "${ZTDB_BUILD_DIR:-build/ci}" --prefix "$prefix" >/dev/null

echo "testing-consumer: CMake, COMPONENTS testing, $cxx without -std"
cmake -S testing/consumer -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DZTDB_GUIDE_MODULE="$PWD/examples/module" >/dev/null
if grep -q -- '-std=' "$work/build/CMakeCache.txt"; then
    echo "testing-consumer: the consumer project itself set a -std flag" >&2
    exit 1
fi
cmake --build "$work/build" -j "${ZTDB_JOBS:-4}"
LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" ctest --test-dir "$work/build" --output-on-failure

echo "testing-consumer: COMPONENTS testing without GoogleTest"
status=0
cmake -S testing/consumer/needs-gtest -B "$work/needs-gtest" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/needs-gtest.log" 2>&1 ||
    status=$?
if ((status == 0)) || ! grep -q "GoogleTest" "$work/needs-gtest.log"; then
    cat "$work/needs-gtest.log"
    echo "testing-consumer: a missing GoogleTest was not reported by name" >&2
    exit 1
fi

echo "testing-consumer: pkg-config ztdb-testing"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
read -r -a flags <<<"$(pkg-config --cflags --libs ztdb-testing gtest_main)"
"$cxx" -std=c++17 -Wall -Wextra -Werror testing/consumer/module_table_test.cpp "${flags[@]}" \
    -Wl,-rpath,"$(pkg-config --variable=libdir ztdb)" -o "$work/module_table_tests_pc"
env -u LD_LIBRARY_PATH "$work/module_table_tests_pc" --gtest_brief=1
echo "testing-consumer: ok"
