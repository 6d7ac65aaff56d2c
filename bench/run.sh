#!/usr/bin/env bash
# Builds the benchmarks with the bench preset, runs every binary with repetitions into
# build/bench-results/, and prints each library operation beside its peer. Repetitions of
# different benchmarks are interleaved at random, so that a change of load on the machine
# falls on both sides of a pair alike. Where valgrind is installed, instruction counts of
# the single-threaded pairs are printed too.
#   BENCH_PROCESSES (default 3), BENCH_REPETITIONS per process (default 5),
#   BENCH_MIN_TIME in seconds (default 0.2),
#   BENCH_FILTER (a Google Benchmark regex, default all), BENCH_NO_CALLGRIND=1 to skip
#   callgrind, BENCH_CALLGRIND_ALL=1 to count the SQLite pair too (minutes under callgrind).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench -j 4

results=build/bench-results
rm -rf "$results"
mkdir -p "$results"

# The PostgreSQL pairs run against a throwaway local server; without one they are
# reported as skipped, with the reason.
pg_dir=build/bench-pg-server
if [[ -x build/bench/bench/ztdb_bench_pg ]]; then
    if ZTDB_BENCH_PG_URI=$(tools/pg-server.sh start --dir "$PWD/$pg_dir" 2>"$results/pg-server.err"); then
        export ZTDB_BENCH_PG_URI
        trap 'tools/pg-server.sh stop "$PWD/$pg_dir"' EXIT
    else
        tail -n 1 "$results/pg-server.err" >"$results/postgres.skipped"
    fi
fi
for binary in build/bench/bench/ztdb_bench_*; do
    [[ -x "$binary" ]] || continue
    name=$(basename "$binary")
    # Several processes, because where code, stack and heap land differs per process and
    # can move one side of a pair by half on this kind of machine; the report takes the
    # median over them.
    for ((process = 1; process <= ${BENCH_PROCESSES:-3}; ++process)); do
        echo "running $name ($process)" >&2
        "$binary" --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
            --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
            --benchmark_report_aggregates_only=true \
            --benchmark_enable_random_interleaving=true \
            --benchmark_filter="${BENCH_FILTER:-.}" \
            --benchmark_out="$results/$name.$process.json" --benchmark_out_format=json \
            >/dev/null
    done
done

callgrind=()
if [[ -z "${BENCH_NO_CALLGRIND:-}" ]] && command -v valgrind >/dev/null; then
    callgrind=(--callgrind)
    [[ -n "${BENCH_CALLGRIND_ALL:-}" ]] && callgrind+=(--callgrind-all)
fi
python3 bench/report.py "$results" "${callgrind[@]}"
