// The countdown that makes one chosen point fail: every allocation through the global
// operator new, every call to the test database object and every clone of a test key asks
// it. Armed with n, it lets n points pass and fails the next one, once.
#ifndef ZTDB_TESTS_FAULT_POINTS_H
#define ZTDB_TESTS_FAULT_POINTS_H

namespace faults {

// Lets `points` points pass, then fails the next one.
void arm(long points) noexcept;
// Stops the countdown; answers whether the fault was made.
bool disarm() noexcept;
// Asked by every point: true exactly once, at the chosen point.
bool fail_here() noexcept;

// Blocks taken from the global operator new and not yet given back.
long live_allocations() noexcept;

} // namespace faults

#endif
