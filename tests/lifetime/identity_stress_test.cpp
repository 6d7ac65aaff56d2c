// Identity numbers drawn by many threads started together, round after round: every number
// is given out once, and the counter moves by exactly the number of constructions.
#include "model_test_classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace ztdb_test;

constexpr int kThreads = 8;
constexpr int kPerThread = 250000;
constexpr int kRounds = 5;
constexpr int kPerRound = kThreads * kPerThread;

// Releases all waiting threads at once when the last of them arrives.
class Barrier {
public:
    explicit Barrier(int parties) : waiting_(parties) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) {
            open_.notify_all();
            return;
        }
        open_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int waiting_;
};

// One construction of one of the model classes that draw a number, chosen by `which`.
int draw(int which) {
    switch (which % 6) {
    case 0:
        return TestDbKey().identity();
    case 1:
        return TestFilter().identity();
    case 2:
        return TestItemKey().identity();
    case 3:
        return TestQuery().identity();
    case 4:
        return TestDbObj().identity();
    default:
        return TestIterator().identity();
    }
}

TEST(IdentityStress, EightThreadsOnABarrierFiveRounds) {
    std::vector<int> numbers;
    numbers.reserve(kPerRound);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::vector<int>> drawn(kThreads, std::vector<int>(kPerThread));
        Barrier start(kThreads);
        const int before = IdentityCounter::value();
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([t, &start, &drawn] {
                std::vector<int>& mine = drawn[static_cast<std::size_t>(t)];
                start.arrive_and_wait();
                for (int i = 0; i < kPerThread; ++i) {
                    mine[static_cast<std::size_t>(i)] = draw(t + i);
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        const int after = IdentityCounter::value();

        numbers.clear();
        for (const std::vector<int>& mine : drawn) {
            numbers.insert(numbers.end(), mine.begin(), mine.end());
        }
        std::sort(numbers.begin(), numbers.end());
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
