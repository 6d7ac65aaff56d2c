#!/usr/bin/env bash
# Reliability: the whole test suite under the address and undefined-behaviour sanitizers,
# the concurrency tests under the thread sanitizer, every fuzz target for a bounded time
# after replaying its committed corpus, and the unit suite under valgrind memcheck.
# ZTDB_FUZZ_SECONDS sets the time per fuzz target (default 60), ZTDB_JOBS the build and test
# jobs (default: one per core); ZTDB_VALGRIND=0 skips memcheck.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs="${ZTDB_JOBS:-$(nproc)}"
fuzz_seconds="${ZTDB_FUZZ_SECONDS:-60}"

echo "reliability: address and undefined-behaviour sanitizers"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "reliability: thread sanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan

echo "reliability: fuzzing, ${fuzz_seconds} s per target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The replay runs every committed input with every check. The timed run leaves out the
# stack-use-after-return check, which costs the table target more than half its
# executions; the sanitizer test suite above keeps it.
replay_asan="detect_leaks=1:detect_stack_use_after_return=1"
explore_asan="detect_leaks=1:detect_stack_use_after_return=0"
for target in build/fuzz/fuzz/ztdb_fuzz_*; do
    [[ -x "$target" ]] || continue
    name="$(basename "$target")"
    corpus="fuzz/corpus/${name#ztdb_fuzz_}"
    # Replay first: every committed input, regressions included, must pass as it is.
    ASAN_OPTIONS="$replay_asan" "$target" -runs=0 "$corpus"
    # Then explore from a scratch copy, so that the run adds nothing to the repository.
    work="$(mktemp -d)"
    cp -r "$corpus"/. "$work"/
    status=0
    mkdir -p build/fuzz/artifacts
    ASAN_OPTIONS="$explore_asan" "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix="build/fuzz/artifacts/$name-" "$work" >"$work.log" 2>&1 ||
        status=$?
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work.log" | sed "s/^/$name: /" || true
    rm -rf "$work"
    if [[ "$status" != 0 ]]; then
        cat "$work.log" >&2
        echo "reliability: $name failed; keep the crash input in $corpus" >&2
        exit 1
    fi
    rm -f "$work.log"
done

if [[ "${ZTDB_VALGRIND:-1}" != 0 ]]; then
    echo "reliability: valgrind memcheck over the unit suite"
    cmake --preset valgrind >/dev/null
    cmake --build --preset valgrind -j "$jobs"
    ctest --preset valgrind -j "$jobs"
fi
echo "reliability: passed"
