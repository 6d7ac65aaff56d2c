// Runs an operation with the fault at point 0, 1, 2, ... until it completes without one,
// checking after every attempt that no block and no key outlives the attempt's fixture.
#ifndef ZTDB_TESTS_FAULT_RUNNER_H
#define ZTDB_TESTS_FAULT_RUNNER_H

#include "fault_doubles.h"
#include "fault_points.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>

namespace faults {

// What one attempt saw: whether the fault was made and whether the operation threw.
struct Attempt {
    bool fired = false;
    bool threw = false;
};

// Runs `operation` with the countdown armed at `n`; only the faults the doubles and the
// allocation operators make are caught.
template <class Operation>
Attempt attempt_at(long n, Operation&& operation) {
    Attempt result;
    arm(n);
    try {
        operation();
    } catch (const std::bad_alloc&) {
        result.threw = true;
    } catch (const InjectedFault&) {
        result.threw = true;
    }
    result.fired = disarm();
    return result;
}

// Calls `attempt(n)` for n = 0, 1, ... until it answers that no fault was made; each call
// builds its own fixture, runs the operation through attempt_at and checks its promise.
// Answers the number of fault points tried and prints it.
template <class AttemptFn>
long run_at_every_point(const std::string& name, AttemptFn&& attempt) {
    constexpr long kLimit = 100000;
    const auto failures = [] {
        return ::testing::UnitTest::GetInstance()
            ->current_test_info()
            ->result()
            ->total_part_count();
    };
    const int failures_before = failures();
    for (long n = 0; n < kLimit; ++n) {
        const long allocations = live_allocations();
        const long keys = Key::alive();
        const long objects = Object::alive();
        const long twice = Key::destroyed_twice();
        const bool fired = attempt(n);
        // The count of blocks means something only while the attempt reported no failure,
        // whose record gtest keeps.
        if (failures() == failures_before) {
            EXPECT_EQ(live_allocations(), allocations) << name << ": blocks leaked at point " << n;
        }
        EXPECT_EQ(Key::alive(), keys) << name << ": keys leaked at point " << n;
        EXPECT_EQ(Object::alive(), objects) << name << ": objects leaked at point " << n;
        EXPECT_EQ(Key::destroyed_twice(), twice) << name << ": a key destroyed twice at " << n;
        if (!fired) {
            std::printf("fault points: %-44s %ld\n", name.c_str(), n);
            return n;
        }
        if (failures() != failures_before) {
            ADD_FAILURE() << name << ": stopped at fault point " << n;
            return n;
        }
    }
    ADD_FAILURE() << name << ": no run completed within " << kLimit << " fault points";
    return kLimit;
}

} // namespace faults

#endif
