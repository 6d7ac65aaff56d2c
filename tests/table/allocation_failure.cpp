// The replaced operator new and delete of the table tests. They live in a file of their own
// so that no other code is compiled next to them: inlined into a caller, the pairing of
// malloc and free would look mismatched to the compiler (-Wmismatched-new-delete).
#include "allocation_failure.h"

#include <cstdlib>
#include <new>

namespace {
std::size_t size_to_fail = 0;
} // namespace

void* operator new(std::size_t size) {
    if (size != 0 && size == size_to_fail) {
        size_to_fail = 0;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}

// Kept out of line as well: inlined into allocation_failure_available below, next to an
// operator new call, free() would look mismatched.
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace ztdb_test {

void fail_allocation_of_size(std::size_t size) noexcept {
    size_to_fail = size;
}

bool allocation_failure_available() {
    size_to_fail = 12345;
    try {
        ::operator delete(::operator new(12345));
    } catch (const std::bad_alloc&) {
        return true;
    }
    size_to_fail = 0;
    return false;
}

} // namespace ztdb_test
