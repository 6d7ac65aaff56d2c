// Identity numbers drawn from many threads at once: each is given out exactly once.
#include "concurrent_draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

namespace {

using namespace ztdb_test;

TEST(IdentityConcurrency, EightThreadsDrawDistinctNumbers) {
    constexpr int total = 8 * 100000;
    const DrawRound round = draw_concurrently(8, 100000);

    const std::vector<int>& all = round.numbers;
    ASSERT_EQ(all.size(), static_cast<std::size_t>(total));
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number came twice";
    EXPECT_EQ(round.after, round.before + total);
    // Distinct and all within [before, after): exactly the numbers given out meanwhile.
    EXPECT_EQ(all.front(), round.before);
    EXPECT_EQ(all.back(), round.before + total - 1);
}

} // namespace
