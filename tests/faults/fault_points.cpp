// The countdown and the replaced global allocation operators of the fault tests. The
// operators count the blocks alive and fail at the chosen point by throwing std::bad_alloc.
#include "fault_points.h"

#include <cstdlib>
#include <new>

namespace {

bool armed = false;
bool fired = false;
long remaining = 0;
// Constant initialization makes these variables usable by allocations that run before main. This
// count is not reset by arm, so only differences between two readings tell of leaks.
long live = 0;

void* allocate(std::size_t size) {
    if (faults::fail_here()) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory, so at least one byte is
    // requested.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    ++live;
    return block;
}

void release(void* block) noexcept {
    if (block != nullptr) {
        --live;
        std::free(block);
    }
}

} // namespace

namespace faults {

void arm(long points) noexcept {
    remaining = points;
    fired = false;
    armed = true;
}

bool disarm() noexcept {
    armed = false;
    return fired;
}

bool fail_here() noexcept {
    if (!armed) {
        return false;
    }
    // Armed with 2, the first two calls see 2 and 1 and pass; the third sees 0 and fails.
    // Disarming then lets the cleanup after the fault allocate freely.
    if (remaining-- > 0) {
        return false;
    }
    armed = false;
    fired = true;
    return true;
}

long live_allocations() noexcept {
    return live;
}

} // namespace faults

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// An injected fault surfaces here as a null result, so disarm() can answer true although nothing
// was thrown to the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
// Called by the language when a constructor throws inside a nothrow new expression, which keeps
// the count balanced.
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
