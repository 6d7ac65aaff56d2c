#include "ztcriticalkorregion_i.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

ZtCriticalKorRegion::State ZtCriticalKorRegion::state_{{free_}, {0}, 0};

namespace {

// How often the spinning waiter looks at the word before it parks: enough to outlast a
// holder that only draws a number, even with a few threads taking turns before it, few
// enough that a holder that stays inside costs next to nothing.
constexpr int spin_limit = 200;

// How often a leave that found threads parked looks for a new holder before it wakes
// one: a few hundred nanoseconds, against the microseconds of waking a thread.
constexpr int wake_delay = 25;

// Whether a waiter is spinning; a hint only, so relaxed. One waiter spins at a time: it
// fills the gap while the holder is outside or busy waking a parked thread; more spinners
// would only take the cache line from the holder again and again. On a line of its own,
// apart from the state.
alignas(64) std::atomic<bool> spinner_present{false};

inline void relax_processor() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

int* futex_word(std::atomic<unsigned int>& word) noexcept {
    static_assert(sizeof(std::atomic<unsigned int>) == sizeof(int) &&
                      std::atomic<unsigned int>::is_always_lock_free,
                  "the kernel waits on the atomic word itself");
    return reinterpret_cast<int*>(&word);
}

} // namespace

void ZtCriticalKorRegion::wait_and_enter() noexcept {
    // What the word becomes when this thread takes the region: once it has slept, others
    // may still be parked, and its leave must wake one of them.
    unsigned int taken = held_;
    for (;;) {
        // Spin first, unless another waiter already does: a holder that only draws a
        // number leaves within nanoseconds, and parking costs system calls. Only a plain
        // read repeats, so that the spinner does not take the cache line from the holder.
        if (!spinner_present.load(std::memory_order_relaxed) &&
            !spinner_present.exchange(true, std::memory_order_relaxed)) {
            for (int spin = 0; spin < spin_limit; ++spin) {
                unsigned int seen = state_.word.load(std::memory_order_relaxed);
                if (seen == free_ &&
                    state_.word.compare_exchange_weak(seen, taken, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
                    spinner_present.store(false, std::memory_order_relaxed);
                    return;
                }
                relax_processor();
            }
            spinner_present.store(false, std::memory_order_relaxed);
        }
        // Park. Whoever finds the word free takes it marked as having waiters, since
        // others may still be parked. The kernel sleeps only while the word still carries
        // the mark, so a leave between the mark and the sleep is not missed. After any
        // return, a wake-up or not, the thread spins again before it marks the word anew.
        if (state_.word.exchange(held_with_waiters_, std::memory_order_acquire) == free_) {
            return;
        }
        syscall(SYS_futex, futex_word(state_.word), FUTEX_WAIT_PRIVATE,
                static_cast<int>(held_with_waiters_), nullptr, nullptr, 0);
        taken = held_with_waiters_;
    }
}

void ZtCriticalKorRegion::wake_one() noexcept {
    // When another thread has taken the region already, the wake-up is its to do. A
    // parked thread is woken only when the region stays free for a moment, so that the
    // holders do not pay a system call per leave: under micro-contention the spinning
    // waiter or a newly arriving thread nearly always takes it within that moment.
    //
    // Whether another thread has taken the region since it was left; if so, the mark that
    // threads are parked goes back on the word, so that that thread's leave wakes one.
    const auto pass_wake_up_on = []() noexcept {
        unsigned int seen = state_.word.load(std::memory_order_relaxed);
        while (seen != free_) {
            if (seen == held_with_waiters_ ||
                state_.word.compare_exchange_weak(seen, held_with_waiters_,
                                                  std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    };
    for (int look = 0; look <= wake_delay; ++look) {
        if (pass_wake_up_on()) {
            return;
        }
        relax_processor();
    }
    syscall(SYS_futex, futex_word(state_.word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// What the core's out-of-line constructor and destructor do (ztcriticalkorregioncompat.cpp).
struct ZtCriticalKorRegionOutOfLine {
    static void enter() noexcept { ZtCriticalKorRegion::enter(); }
    static void leave() noexcept { ZtCriticalKorRegion::leave(); }
};

void ztcore_region_enter_out_of_line() noexcept {
    ZtCriticalKorRegionOutOfLine::enter();
}

void ztcore_region_leave_out_of_line() noexcept {
    ZtCriticalKorRegionOutOfLine::leave();
}
