// Checks of the fuzz targets: a failed one prints where and what, then aborts, which
// libFuzzer reports as a crash and keeps the input for.
#ifndef ZTDB_FUZZ_CHECK_H
#define ZTDB_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: divergence: %s\n", __FILE__, __LINE__, #condition);       \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

#endif
