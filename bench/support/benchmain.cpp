// The benchmarks' main. Large blocks would otherwise come from mmap until the first free
// raises glibc's threshold, so that the first benchmark of a binary pays page faults its
// peer does not: fixed thresholds keep every block on the heap, whatever runs first.
#include <benchmark/benchmark.h>

#include <malloc.h>

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
