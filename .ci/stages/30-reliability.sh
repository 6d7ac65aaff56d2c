#!/usr/bin/env bash
# Reliability: the whole test suite under the address and undefined-behaviour sanitizers,
# the concurrency tests under the thread sanitizer, every fuzz target for a bounded time
# after replaying its committed corpus, and the unit suite under valgrind memcheck.
# ZTDB_FUZZ_RUNS sets the executions per fuzz target (default 1,000,000) and
# ZTDB_FUZZ_SECONDS the time they may take at most (default 300), ZTDB_JOBS the build and test
# jobs (default: one per core); ZTDB_VALGRIND=0 skips memcheck.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs="${ZTDB_JOBS:-$(nproc)}"
fuzz_runs="${ZTDB_FUZZ_RUNS:-1000000}"
fuzz_seconds="${ZTDB_FUZZ_SECONDS:-300}"

echo "reliability: address and undefined-behaviour sanitizers"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "reliability: thread sanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan

echo "reliability: fuzzing, ${fuzz_runs} runs per target (at most ${fuzz_seconds} s each)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The replay runs every committed input with every check. The exploring run leaves out the
# stack-use-after-return check, which costs the table target more than half its
# executions; the sanitizer test suite above keeps it.
replay_asan="detect_leaks=1:detect_stack_use_after_return=1"
explore_asan="detect_leaks=1:detect_stack_use_after_return=0"
mkdir -p build/fuzz/artifacts
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
names=()
pids=()
for target in build/fuzz/fuzz/ztdb_fuzz_*; do
    [[ -x "$target" ]] || continue
    name="$(basename "$target")"
    corpus="fuzz/corpus/${name#ztdb_fuzz_}"
    # Replay first: every committed input, regressions included, must pass as it is.
    ASAN_OPTIONS="$replay_asan" "$target" -runs=0 "$corpus"
    # Then explore from a scratch copy, so that the run adds nothing to the repository. The
    # targets explore side by side, one process each.
    mkdir -p "$scratch/$name"
    cp -r "$corpus"/. "$scratch/$name"/
    ASAN_OPTIONS="$explore_asan" "$target" -runs="$fuzz_runs" -max_total_time="$fuzz_seconds" \
        -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$name-" "$scratch/$name" \
        >"$scratch/$name.log" 2>&1 &
    names+=("$name")
    pids+=("$!")
done
fuzz_failed=0
for i in "${!names[@]}"; do
    name="${names[$i]}"
    corpus="fuzz/corpus/${name#ztdb_fuzz_}"
    status=0
    wait "${pids[$i]}" || status=$?
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$scratch/$name.log" |
        sed "s/^/$name: /" || true
    if [[ "$status" != 0 ]]; then
        cat "$scratch/$name.log" >&2
        echo "reliability: $name failed; keep the crash input in $corpus" >&2
        fuzz_failed=1
    fi
done
((fuzz_failed == 0)) || exit 1

if [[ "${ZTDB_VALGRIND:-1}" != 0 ]]; then
    echo "reliability: valgrind memcheck over the unit suite"
    cmake --preset valgrind >/dev/null
    cmake --build --preset valgrind -j "$jobs"
    ctest --preset valgrind -j "$jobs"
fi
echo "reliability: passed"
