// Identity numbers drawn from many threads at once: each is given out exactly once.
#include "model_test_classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace ztdb_test;

// Lets a group of threads go only once all of them are waiting, so their draws overlap.
class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}

    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) {
            go_.notify_all();
        } else {
            go_.wait(lock, [this] { return waiting_ == 0; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable go_;
    int waiting_;
};

// Constructs an object of one of the seven model classes and returns its number.
int construct_one(int which) {
    switch (which % 7) {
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
    case 5:
        return TestIterator().identity();
    default:
        return TestNode().identity();
    }
}

TEST(IdentityConcurrency, EightThreadsDrawDistinctNumbers) {
    constexpr int threads = 8;
    constexpr int per_thread = 100000;
    constexpr int total = threads * per_thread;

    StartLine start(threads);
    std::vector<std::vector<int>> drawn(threads);
    const int before = IdentityCounter::value();
    {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t, &start, &drawn] {
                std::vector<int>& mine = drawn[static_cast<std::size_t>(t)];
                mine.reserve(per_thread);
                start.arrive_and_wait();
                for (int i = 0; i < per_thread; ++i) {
                    mine.push_back(construct_one(t + i));
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    const int after = IdentityCounter::value();

    std::vector<int> all;
    all.reserve(total);
    for (const std::vector<int>& mine : drawn) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(total));
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number came twice";
    EXPECT_EQ(after, before + total);
    // Distinct and all within [before, after): exactly the numbers given out meanwhile.
    EXPECT_EQ(all.front(), before);
    EXPECT_EQ(all.back(), before + total - 1);
}

} // namespace
