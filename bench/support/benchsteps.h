// The loop of the database benchmarks: each iteration makes what it works on outside the
// timing (a fresh database, a connection), times one step (the library's or its peer's
// work, or a program run to its end), tidies up outside the timing again, and ends the
// benchmark with the reason as soon as any of them fails, so that a broken pair is
// reported as skipped instead of timed.
#ifndef BENCHSTEPS_H
#define BENCHSTEPS_H

#include "benchconfig.h"
#include "benchnames.h"
#include "benchprocess.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace bench {

/// One part of an iteration: true when it went well, otherwise false with `error` saying
/// why.
using Stage = std::function<bool(std::string& error)>;

/// What one iteration does. An empty stage does nothing and succeeds.
struct Steps {
    Stage prepare; ///< outside the timing, before the step: makes what it works on
    Stage step;    ///< timed
    Stage finish;  ///< outside the timing, after the step: checks and closes what it made
};

/// Runs `steps` once per iteration and counts `items` items per iteration; a failing stage
/// skips the benchmark with its reason and ends the loop.
inline void run_steps(benchmark::State& state, std::int64_t items, const Steps& steps) {
    std::string error;
    for (auto _ : state) {
        state.PauseTiming();
        bool ok = !steps.prepare || steps.prepare(error);
        state.ResumeTiming();
        ok = ok && (!steps.step || steps.step(error));
        state.PauseTiming();
        ok = ok && (!steps.finish || steps.finish(error));
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError((error.empty() ? "failed" : error).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * items);
}

/// A timed step that runs `argv` to its end (standard input from `input`), failing with
/// `failure` unless it ends with status 0.
inline Stage program_step(std::vector<std::string> argv, std::string failure,
                          std::string input = "/dev/null") {
    return [argv = std::move(argv), failure = std::move(failure),
            input = std::move(input)](std::string& error) {
        if (run_program(argv, input.c_str()).seconds < 0) {
            error = failure;
            return false;
        }
        return true;
    };
}

/// A benchmark function, and one that takes the order of its entries' names.
using Benchmark = void (*)(benchmark::State&);
using OrderedBenchmark = void (*)(benchmark::State&, Order);

/// Registers each of `benchmarks` under its name, timed on the wall clock (the work is
/// another process's or a server's too) and reported in milliseconds.
inline void
register_wall_clock(std::initializer_list<std::pair<const char*, Benchmark>> benchmarks) {
    for (const auto& [name, function] : benchmarks) {
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Apply(configure);
    }
}

/// The same for benchmarks of both orders: each as NAME/unordered and, once more with
/// names in index order, as NAME/ordered_best_case.
inline void
register_wall_clock(std::initializer_list<std::pair<const char*, OrderedBenchmark>> benchmarks) {
    for (const auto& [name, function] : benchmarks) {
        for (const Order order : {Order::Unordered, Order::Ordered}) {
            benchmark::RegisterBenchmark((std::string(name) + "/" + order_label(order)).c_str(),
                                         function, order)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Apply(configure);
        }
    }
}

} // namespace bench

#endif
