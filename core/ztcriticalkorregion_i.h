/// @file
/// ZtCriticalKorRegion: the single process-wide critical region, entered for the lifetime
/// of an object. It is recursive, so a thread already inside may enter again.
#ifndef ZTCRITICALKORREGION_I_H
#define ZTCRITICALKORREGION_I_H

#include "ztcore_export.h"

#include <atomic>
#include <cstdint>

#if !defined(__has_builtin)
#define ZTCORE_NO_THREAD_POINTER_BUILTIN
#elif !__has_builtin(__builtin_thread_pointer)
#define ZTCORE_NO_THREAD_POINTER_BUILTIN
#endif
#ifdef ZTCORE_NO_THREAD_POINTER_BUILTIN
#include <pthread.h>
#endif

/// The single process-wide critical region, entered for the lifetime of an object.
class ZTCORE_EXPORT ZtCriticalKorRegion {
public:
    /// Enters the region; blocks while another thread is inside. A thread already inside
    /// enters again at once and must leave as often as it entered.
    ///
    /// Entering and leaving are inline, so that a caller in any library pays one
    /// compare-and-swap to enter and one exchange to leave, and calls into the core only
    /// when another thread holds the region (to wait) or waits for it (to wake one up).
    /// The core still exports an out-of-line constructor and destructor with the same
    /// meaning for callers built when they were not inline; both kinds may be mixed.
    ///
    /// Always inlined, also without optimisation: a copy of them compiled into the core
    /// would take the exported symbols' names.
    __attribute__((always_inline)) ZtCriticalKorRegion() noexcept { enter(); }
    /// Leaves the region; the last leave of the owning thread lets one waiter in.
    __attribute__((always_inline)) ~ZtCriticalKorRegion() { leave(); }

    ZtCriticalKorRegion(const ZtCriticalKorRegion&) = delete;
    ZtCriticalKorRegion& operator=(const ZtCriticalKorRegion&) = delete;

private:
    /// The region's lock word: free, held, or held with threads parked on it.
    enum : unsigned int { free_ = 0, held_ = 1, held_with_waiters_ = 2 };

    /// The one lock of the process, constant-initialised, so that it is ready before any
    /// static constructor of any library can enter it. A cache line of its own, so that
    /// no neighbour's writes take the line from the holder.
    struct alignas(64) State {
        std::atomic<unsigned int> word;
        // The owning thread's token, 0 while free. Only the owner stores its own token,
        // so a thread that reads its token back is the owner.
        std::atomic<std::uintptr_t> owner;
        // How often the owner entered beyond the first; touched only by the owner.
        unsigned int depth;
    };
    static State state_;

    /// A number that differs between threads alive at the same time and is never 0.
    static std::uintptr_t thread_token() noexcept {
#ifdef ZTCORE_NO_THREAD_POINTER_BUILTIN
        return reinterpret_cast<std::uintptr_t>(pthread_self());
#else
        return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#endif
    }

    static void enter() noexcept {
        const std::uintptr_t self = thread_token();
        if (state_.owner.load(std::memory_order_relaxed) == self) {
            ++state_.depth;
            return;
        }
        unsigned int expected = free_;
        if (!state_.word.compare_exchange_strong(expected, held_, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
            wait_and_enter();
        }
        state_.owner.store(self, std::memory_order_relaxed);
    }

    static void leave() noexcept {
        if (state_.depth != 0) {
            --state_.depth;
            return;
        }
        state_.owner.store(0, std::memory_order_relaxed);
        if (state_.word.exchange(free_, std::memory_order_release) == held_with_waiters_) {
            wake_one();
        }
    }

    /// Spins briefly for the region, then parks the thread in the kernel until it is let
    /// in; returns with the region held. Never throws.
    static void wait_and_enter() noexcept;
    /// Wakes one parked thread, after the region was left while threads waited.
    static void wake_one() noexcept;

    /// The core's out-of-line constructor and destructor.
    friend struct ZtCriticalKorRegionOutOfLine;
};

#endif
