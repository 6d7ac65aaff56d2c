// What every benchmark binary shares: registration that honours a fixed iteration count for
// instruction counting, and a stream that throws its output away.
#ifndef BENCHCONFIG_H
#define BENCHCONFIG_H

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ostream>
#include <streambuf>

namespace bench {

// With ZTDB_BENCH_ITERATIONS set, every benchmark runs exactly that many iterations, so that
// two runs under callgrind differ by a known number of iterations and nothing else.
inline void configure(benchmark::internal::Benchmark* b) {
    if (const char* fixed = std::getenv("ZTDB_BENCH_ITERATIONS")) {
        const long long n = std::atoll(fixed);
        if (n > 0) {
            b->Iterations(static_cast<benchmark::IterationCount>(n));
        }
    }
}

// A stream buffer that accepts everything and keeps nothing; its put area is reused, so
// writes cost what formatting costs and no more.
class DiscardBuffer : public std::streambuf {
public:
    DiscardBuffer() { setp(area_, area_ + sizeof area_); }

protected:
    int_type overflow(int_type c) override {
        setp(area_, area_ + sizeof area_);
        return traits_type::not_eof(c);
    }

private:
    char area_[4096];
};

class DiscardStream : public std::ostream {
public:
    DiscardStream() : std::ostream(&buffer_) {}

private:
    DiscardBuffer buffer_;
};

} // namespace bench

#define ZTDB_BENCHMARK(fn) BENCHMARK(fn)->Apply(::bench::configure)
#define ZTDB_BENCHMARK_CAPTURE(fn, name, ...)                                                      \
    BENCHMARK_CAPTURE(fn, name, __VA_ARGS__)->Apply(::bench::configure)

#endif
