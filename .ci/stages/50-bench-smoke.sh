#!/usr/bin/env bash
# Builds the benchmarks and runs each once for the shortest time, only to prove that they
# still run: no figure is reported, and only a crash or a failed build fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset bench >/dev/null
cmake --build --preset bench -j 4

# The PostgreSQL pairs on a throwaway server (and its delaying proxy), with a hundredth of
# their rows.
source bench/support/pg-servers.sh
bench_pg_start "$PWD/build/bench-smoke-pg-server"
export ZTDB_BENCH_PG_SCALE=100

# The shell benchmarks make their database first: a small one proves that they run.
export ZTDB_BENCH_SHELL_ENTRIES="${ZTDB_BENCH_SHELL_ENTRIES:-2000}"
status=0
for binary in build/bench/bench/ztdb_bench_*; do
    [[ -x "$binary" ]] || continue
    if ! "$binary" --benchmark_min_time=0.0001 --benchmark_repetitions=1 >/dev/null; then
        echo "bench-smoke: $(basename "$binary") failed" >&2
        status=1
    fi
done
exit "$status"
