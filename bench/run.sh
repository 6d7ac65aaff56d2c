#!/usr/bin/env bash
# Builds the benchmarks with the bench preset, runs every binary with repetitions into
# build/bench-results/, and prints each library operation beside its peer. Where valgrind is
# installed, instruction counts of the single-threaded pairs are printed too.
#   BENCH_REPETITIONS (default 7), BENCH_MIN_TIME in seconds (default 0.2),
#   BENCH_FILTER (a Google Benchmark regex, default all), BENCH_NO_CALLGRIND=1 to skip it.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench -j 4

results=build/bench-results
rm -rf "$results"
mkdir -p "$results"
for binary in build/bench/bench/ztdb_bench_*; do
    [[ -x "$binary" ]] || continue
    name=$(basename "$binary")
    echo "running $name" >&2
    "$binary" --benchmark_repetitions="${BENCH_REPETITIONS:-7}" \
        --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
        --benchmark_report_aggregates_only=true \
        --benchmark_filter="${BENCH_FILTER:-.}" \
        --benchmark_out="$results/$name.json" --benchmark_out_format=json >/dev/null
done

callgrind=()
if [[ -z "${BENCH_NO_CALLGRIND:-}" ]] && command -v valgrind >/dev/null; then
    callgrind=(--callgrind)
fi
python3 bench/report.py "$results" "${callgrind[@]}"
