// Allocation failure on demand, for the tests of what a throwing allocation leaves behind:
// the next allocation of exactly a given number of bytes throws std::bad_alloc. The
// replaced operator new (allocation_failure.cpp) serves the whole test program, the
// libraries included.
#ifndef ZTDB_TEST_ALLOCATION_FAILURE_H
#define ZTDB_TEST_ALLOCATION_FAILURE_H

#include <cstddef>

namespace ztdb_test {

// Makes the next allocation of `size` bytes throw; 0 makes none throw.
void fail_allocation_of_size(std::size_t size) noexcept;

// Whether this program's operator new is the one in use: a tool such as valgrind may put
// its own in place, and then no allocation can be made to fail.
bool allocation_failure_available();

} // namespace ztdb_test

#endif
