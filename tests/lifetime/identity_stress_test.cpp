// Identity numbers drawn by many threads started together, round after round: every number
// is given out once, and the counter moves by exactly the number of constructions.
#include "concurrent_draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <vector>

namespace {

using namespace ztdb_test;

constexpr int kThreads = 8;
constexpr int kPerThread = 250000;
constexpr int kRounds = 5;
constexpr int kPerRound = kThreads * kPerThread;

TEST(IdentityStress, EightThreadsOnABarrierFiveRounds) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const DrawRound drawn = draw_concurrently(kThreads, kPerThread);
        const std::vector<int>& numbers = drawn.numbers;
        const int before = drawn.before;
        const int after = drawn.after;
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kPerRound));
        EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end())
            << "a number was given out twice";
        EXPECT_EQ(after - before, kPerRound);
        // Distinct, and all inside [before, after): exactly the numbers of this round.
        EXPECT_EQ(numbers.front(), before);
        EXPECT_EQ(numbers.back(), after - 1);
    }
    std::printf("identity draws: %d threads x %d constructions x %d rounds = %d numbers\n",
                kThreads, kPerThread, kRounds, kRounds * kPerRound);
}

} // namespace
