// Identity numbers drawn by many threads started together, for the concurrency tests: the
// threads wait on one start line so that their draws overlap.
#ifndef ZTDB_TEST_CONCURRENT_DRAWS_H
#define ZTDB_TEST_CONCURRENT_DRAWS_H

#include "model_test_classes.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace ztdb_test {

// Lets a group of threads go only once all of them are waiting.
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
inline int construct_one(int which) {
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

// What one round of concurrent draws gave out.
struct DrawRound {
    std::vector<int> numbers; // every number drawn, sorted
    int before = 0;           // the counter before the round
    int after = 0;            // the counter after it
};

// `threads` threads, released together, each construct `per_thread` model objects.
inline DrawRound draw_concurrently(int threads, int per_thread) {
    StartLine start(threads);
    std::vector<std::vector<int>> drawn(static_cast<std::size_t>(threads),
                                        std::vector<int>(static_cast<std::size_t>(per_thread)));
    DrawRound round;
    round.before = IdentityCounter::value();
    {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t, per_thread, &start, &drawn] {
                std::vector<int>& mine = drawn[static_cast<std::size_t>(t)];
                start.arrive_and_wait();
                for (int i = 0; i < per_thread; ++i) {
                    mine[static_cast<std::size_t>(i)] = construct_one(t + i);
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    round.after = IdentityCounter::value();
    for (const std::vector<int>& mine : drawn) {
        round.numbers.insert(round.numbers.end(), mine.begin(), mine.end());
    }
    std::sort(round.numbers.begin(), round.numbers.end());
    return round;
}

} // namespace ztdb_test

#endif
