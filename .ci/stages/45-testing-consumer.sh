#!/usr/bin/env bash
# The installed test doubles: installs the ci build into a scratch prefix, then builds and
# runs a module's test project that finds ztdb::testing through the package alone.
set -euo pipefail
cd "$(dirname "$0")/../.."

prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install build/ci --prefix "$prefix/install" >/dev/null
cmake -S testing/consumer -B "$prefix/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/install" >/dev/null
cmake --build "$prefix/build" -j 4
LD_LIBRARY_PATH="$prefix/install/lib:${LD_LIBRARY_PATH:-}" ctest --test-dir "$prefix/build" --output-on-failure
