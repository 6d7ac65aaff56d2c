#!/usr/bin/env bash
# Builds the benchmarks with the bench preset, runs every binary with repetitions into
# build/bench-results/, and prints each library operation beside its peer. Repetitions of
# different benchmarks are interleaved at random, so that a change of load on the machine
# falls on both sides of a pair alike. Where valgrind is installed, instruction counts of
# the single-threaded pairs are printed too, and beside the table how many cores ran the
# 8-thread pairs and how far each ratio strayed over the processes.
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

# The PostgreSQL pairs run against a throwaway local server, the round-trip rows through a
# proxy that delays every byte 2 ms each way; without a server they are reported as
# skipped, with the reason.
source bench/support/pg-servers.sh
bench_pg_start "$PWD/build/bench-pg-server" "$results/postgres.skipped"

# The 8-thread pairs are judged only on 8 cores that are free: the 8 idlest of those this
# process may use, measured over a second, each at least three quarters idle. Every
# benchmark process is pinned to them (or to all usable cores when there are fewer than 8),
# so that the threads of one run stay on distinct cores; report.py reads the choice back.
python3 - "$results/cores" <<'PICK'
import os, sys, time

def idle_times():
    times = {}
    with open("/proc/stat") as f:
        for line in f:
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu":
                values = [int(v) for v in fields]
                times[int(name[3:])] = (values[3] + values[4], sum(values))
    return times

usable = sorted(os.sched_getaffinity(0))
before = idle_times()
time.sleep(1)
after = idle_times()
idle = {}
for cpu in usable:
    if cpu in before and cpu in after:
        total = after[cpu][1] - before[cpu][1]
        idle[cpu] = (after[cpu][0] - before[cpu][0]) / total if total > 0 else 1.0
chosen = sorted(sorted(idle, key=lambda cpu: -idle[cpu])[:8])
free = sum(1 for cpu in chosen if idle[cpu] >= 0.75)
with open(sys.argv[1], "w") as f:
    f.write("usable %d\nfree %d\npinned %s\n"
            % (len(usable), free, ",".join(str(cpu) for cpu in chosen)))
PICK
pinned=$(sed -n 's/^pinned //p' "$results/cores")
echo "pinning the benchmarks to cores $pinned" >&2
for binary in build/bench/bench/ztdb_bench_*; do
    [[ -x "$binary" ]] || continue
    name=$(basename "$binary")
    # Several processes, because where code, stack and heap land differs per process and
    # can move one side of a pair by half on this kind of machine; the report takes the
    # median over them.
    for ((process = 1; process <= ${BENCH_PROCESSES:-3}; ++process)); do
        echo "running $name ($process)" >&2
        taskset -c "$pinned" "$binary" --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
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
