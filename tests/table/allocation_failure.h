// Allocation failure on demand, for the tests of what a throwing allocation leaves behind:
// the next allocation of exactly a given number of bytes throws std::bad_alloc; and a count
// of the large allocations, for the tests of how often a block is made. The
// replaced operator new (allocation_failure.cpp) serves the whole test program, the
// libraries included.
#ifndef ZTDB_TEST_ALLOCATION_FAILURE_H
#define ZTDB_TEST_ALLOCATION_FAILURE_H

#include <cstddef>

namespace ztdb_test {

// Makes the next allocation of `size` bytes throw; 0 makes none throw.
void fail_allocation_of_size(std::size_t size) noexcept;

// Counts from now on the allocations of at least `size` bytes (0: counts none), from 0.
void count_allocations_from(std::size_t size) noexcept;
// How many allocations were counted since count_allocations_from.
int counted_allocations() noexcept;

// Whether this program's operator new is the one in use: a tool such as valgrind may put
// its own in place, and then no allocation can be made to fail.
bool allocation_failure_available();

} // namespace ztdb_test

#endif
