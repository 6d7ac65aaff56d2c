/// @file
/// ZtAllocator<T>: the stateless allocator of the framework's arrays. Blocks come from the
/// global operator new and go back to the global operator delete.
#ifndef ZTALLOCATOR_I_H
#define ZTALLOCATOR_I_H

#include "ztdb_export.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

/// The stateless allocator of the framework's arrays.
template <class T>
class ZtAllocator {
public:
    /// The element type.
    using value_type = T;

    /// The largest number of slots whose size in bytes the address space can hold.
    static constexpr std::uint64_t max_slots() noexcept {
        return static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
    }

    /// Uninitialised room for `n` slots (n > 0). Throws std::bad_array_new_length when the
    /// size in bytes does not fit, and whatever operator new throws.
    T* allocate(std::uint64_t n) {
        if (n > max_slots()) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(::operator new(static_cast<std::size_t>(n) * sizeof(T)));
    }

    /// Gives back a block of `n` slots from allocate(); its elements are already destroyed.
    void deallocate(T* block, std::uint64_t n) noexcept {
        (void)n;
        ::operator delete(block);
    }
};

#endif
