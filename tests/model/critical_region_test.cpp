// The core's critical region: a thread inside may enter again, other threads wait until it
// has left as often as it entered, and they wait parked rather than spinning. The inline
// entry and the core's exported out-of-line constructor and destructor are one lock.
#include "model_test_classes.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ztdb_test::IdentityCounter;
using ztdb_test::TestItemKey;

// Runs `body` on a thread of its own and waits a bounded time for it: a region that cannot
// be entered twice deadlocks the body, which must fail this test rather than hang the suite.
// The stuck thread holds the region, so nothing after it could run: the process ends.
void run_bounded(const std::function<void()>& body, std::chrono::seconds limit = 20s) {
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "the body did not finish within %lld s: deadlocked in the region\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The exported out-of-line constructor and destructor, as a caller built when they were
// not inline reaches them.
struct OutOfLineRegion {
    // The type the core defines them with: taking the object's address.
    using Member = void (*)(ZtCriticalKorRegion*) noexcept;
    Member construct = nullptr;
    Member destruct = nullptr;

    OutOfLineRegion() {
        // Any loaded object that defines them will do; the core is linked in.
        construct = reinterpret_cast<Member>(dlsym(RTLD_DEFAULT, "_ZN19ZtCriticalKorRegionC1Ev"));
        destruct = reinterpret_cast<Member>(dlsym(RTLD_DEFAULT, "_ZN19ZtCriticalKorRegionD1Ev"));
    }
};

TEST(CriticalRegion, EntersAgainOnTheThreadInside) {
    run_bounded([] {
        const ZtCriticalKorRegion outer;
        {
            const ZtCriticalKorRegion inner;
            const ZtCriticalKorRegion innermost;
        }
        // A construction inside the region enters it once more, and the draw still gives
        // consecutive numbers.
        const int before = IdentityCounter::value();
        const TestItemKey first;
        const TestItemKey second;
        EXPECT_EQ(first.identity(), before);
        EXPECT_EQ(second.identity(), before + 1);
    });
}

TEST(CriticalRegion, OtherThreadsWaitUntilEveryEntryHasLeft) {
    run_bounded([] {
        std::atomic<bool> inside_other{false};
        std::thread other;
        {
            const ZtCriticalKorRegion outer;
            {
                const ZtCriticalKorRegion inner;
                other = std::thread([&inside_other] {
                    const ZtCriticalKorRegion region;
                    inside_other = true;
                });
                std::this_thread::sleep_for(50ms);
            }
            // One entry left: the region is still held.
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(inside_other.load()) << "entered while another thread was inside";
        }
        other.join();
        EXPECT_TRUE(inside_other.load());
    });
}

constexpr int waiters = 4;
constexpr std::chrono::milliseconds hold{600};

TEST(CriticalRegion, WaitersDoNotSpinWhileTheRegionIsHeld) {
    run_bounded([] {
        std::atomic<int> arrived{0};
        std::atomic<int> entered{0};
        std::vector<std::thread> threads;
        double cpu = 0;
        double wall = 0;
        {
            const ZtCriticalKorRegion held;
            for (int i = 0; i < waiters; ++i) {
                threads.emplace_back([&arrived, &entered] {
                    ++arrived;
                    const ZtCriticalKorRegion region;
                    ++entered;
                });
            }
            while (arrived.load() < waiters) {
                std::this_thread::yield();
            }
            // Past any first spin, every waiter is parked or about to be.
            std::this_thread::sleep_for(100ms);
            const double cpu_start = process_cpu_seconds();
            const auto wall_start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(hold);
            cpu = process_cpu_seconds() - cpu_start;
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start)
                       .count();
            EXPECT_EQ(entered.load(), 0) << "a waiter entered while the region was held";
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(entered.load(), waiters);
        // Spinning waiters would burn about `waiters` cores for the whole hold; parked ones
        // next to nothing. A quarter of one core leaves room for a loaded machine and a
        // sanitizer's own threads.
        EXPECT_LT(cpu, 0.25 * wall) << cpu << " s of processor time in " << wall << " s while "
                                    << waiters << " threads waited";
    });
}

TEST(CriticalRegion, OutOfLineEntryIsTheSameLockAsTheInlineOne) {
    const OutOfLineRegion out_of_line;
    ASSERT_NE(out_of_line.construct, nullptr);
    ASSERT_NE(out_of_line.destruct, nullptr);
    run_bounded([&out_of_line] {
        alignas(ZtCriticalKorRegion) unsigned char storage[sizeof(ZtCriticalKorRegion)];
        auto* const region = reinterpret_cast<ZtCriticalKorRegion*>(storage);
        std::atomic<bool> inside_other{false};
        out_of_line.construct(region);
        std::thread other([&inside_other] {
            const ZtCriticalKorRegion region;
            inside_other = true;
        });
        {
            // Recursion across both kinds: inline entry inside an out-of-line one.
            const ZtCriticalKorRegion inner;
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(inside_other.load()) << "inline entry while held through the old symbols";
        out_of_line.destruct(region);
        other.join();
        EXPECT_TRUE(inside_other.load());

        // And the other way round: held inline, the out-of-line entry waits.
        std::atomic<bool> inside_old{false};
        std::thread old_caller;
        {
            const ZtCriticalKorRegion held;
            old_caller = std::thread([&out_of_line, &inside_old] {
                alignas(ZtCriticalKorRegion) unsigned char storage[sizeof(ZtCriticalKorRegion)];
                auto* const mine = reinterpret_cast<ZtCriticalKorRegion*>(storage);
                out_of_line.construct(mine);
                inside_old = true;
                out_of_line.destruct(mine);
            });
            std::this_thread::sleep_for(100ms);
            EXPECT_FALSE(inside_old.load()) << "out-of-line entry while held inline";
        }
        old_caller.join();
        EXPECT_TRUE(inside_old.load());
    });
}

// Many threads, each entering twice around a plain increment: the region excludes them
// all, so no increment is lost (the thread sanitizer checks the same from the other side).
constexpr int threads = 8;
constexpr int rounds = 20000;

TEST(CriticalRegion, ExcludesEveryOtherThreadAcrossNestedEntries) {
    run_bounded([] {
        long long shared = 0;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&shared] {
                for (int i = 0; i < rounds; ++i) {
                    const ZtCriticalKorRegion outer;
                    const ZtCriticalKorRegion inner;
                    const long long seen = shared;
                    shared = seen + 1;
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        EXPECT_EQ(shared, static_cast<long long>(threads) * rounds);
    });
}

} // namespace
