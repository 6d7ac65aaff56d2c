/// @file
/// ZtArray<T, ZtAllocator<T>>: the framework's growable array, one contiguous block of slots
/// with a capacity and a count, two virtual operations that change them, an append with a
/// fixed growth policy, and bound checks that report to kor_assertion_handler instead of
/// stopping. ZtConstArraySTLIter<T>, the record that walks an array's slots, stands here too,
/// with the range checks of the walks built on it.
#ifndef ZTARRAY_I_H
#define ZTARRAY_I_H

#include "ztallocator_i.h"
#include "ztdb_export.h"
#include "ztdbcheck_i.h"

#include <ztstring_i.h>

#include <cstdint>
#include <utility>

namespace ztdb_internal {

/// Both growth policies change from doubling to steps of kGrowthStep slots once the count
/// after the change reaches kLinearGrowthFrom.
constexpr std::uint64_t kLinearGrowthFrom = 64000;
constexpr std::uint64_t kGrowthStep = 4096;

/// Capacity of the new block when append finds `count` elements in a full block: it grows
/// from the count.
constexpr std::uint64_t append_growth_capacity(std::uint64_t count) noexcept {
    if (count + 1 >= kLinearGrowthFrom) {
        // Saturates rather than wrapping to a small block that the elements would overflow;
        // the allocator refuses such a capacity.
        return count <= UINT64_MAX - kGrowthStep ? count + kGrowthStep : UINT64_MAX;
    }
    return count > 0 ? 2 * count : 1;
}

/// Capacity that appending elements one at a time reaches from a block of `capacity`
/// slots by the time the array holds `new_count` elements; `capacity` itself when it
/// holds them already. Append grows only a full block, and a full block's count is its
/// capacity, so the steps are append_growth_capacity from the capacity on, whatever the
/// count was: computed here without the blocks between (a few doublings, then the
/// steps of kGrowthStep counted at once). Saturates at UINT64_MAX as append does.
constexpr std::uint64_t append_reach_capacity(std::uint64_t capacity,
                                              std::uint64_t new_count) noexcept {
    std::uint64_t grown = capacity;
    while (grown < new_count && grown + 1 < kLinearGrowthFrom) {
        grown = append_growth_capacity(grown);
    }
    if (grown >= new_count) {
        return grown;
    }
    const std::uint64_t missing = new_count - grown;
    const std::uint64_t steps = missing / kGrowthStep + (missing % kGrowthStep != 0 ? 1 : 0);
    return steps <= (UINT64_MAX - grown) / kGrowthStep ? grown + steps * kGrowthStep : UINT64_MAX;
}

/// Capacity of the new block when set_size asks for `new_count` > `capacity` elements: it
/// grows from the capacity. Throws std::bad_array_new_length when no 64-bit capacity
/// reaches `new_count` by the policy.
inline std::uint64_t resize_growth_capacity(std::uint64_t capacity, std::uint64_t new_count) {
    if (new_count >= kLinearGrowthFrom) {
        const std::uint64_t missing = new_count - capacity;
        const std::uint64_t steps = missing / kGrowthStep + (missing % kGrowthStep != 0 ? 1 : 0);
        if (steps > (UINT64_MAX - capacity) / kGrowthStep) {
            throw std::bad_array_new_length();
        }
        return capacity + steps * kGrowthStep;
    }
    std::uint64_t grown = capacity;
    do {
        grown = grown > 0 ? 2 * grown : 1;
    } while (grown < new_count);
    return grown;
}

/// Marks arithmetic that wraps on purpose, for the unsigned-overflow sanitizer.
#if defined(__clang__)
#define ZTDB_MODULAR_ARITHMETIC __attribute__((no_sanitize("unsigned-integer-overflow")))
#else
#define ZTDB_MODULAR_ARITHMETIC
#endif

/// Uninitialised addresses of a walk, compared and moved as integers so that a position
/// outside the block, or on no block at all, is a plain value and never undefined.
template <class T>
inline std::uintptr_t address_of(const T* slot) noexcept {
    return reinterpret_cast<std::uintptr_t>(slot);
}

/// `slot` moved by `n` slots, forward or, with `back`, backward, in modular arithmetic.
template <class T>
ZTDB_MODULAR_ARITHMETIC inline const T* slot_moved(const T* slot, std::int64_t n,
                                                   bool back) noexcept {
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(n) * sizeof(T);
    return reinterpret_cast<const T*>(back ? address_of(slot) - bytes : address_of(slot) + bytes);
}

/// How far `position` stands after `origin`, in bytes, negative before it. Taken in modular
/// arithmetic and read as signed, so that a position moved before a block at address 0 (an
/// array with no block) or past the top of the address space still compares the right way.
template <class T>
ZTDB_MODULAR_ARITHMETIC inline std::intptr_t offset_from(const T* origin,
                                                         const T* position) noexcept {
    return static_cast<std::intptr_t>(address_of(position) - address_of(origin));
}

} // namespace ztdb_internal

/// The record of a walk over one array's slots. Valid while the array keeps the block and
/// count it was made from.
template <class T>
struct ZtConstArraySTLIter {
    const T* current = nullptr; ///< the slot the walk stands on
    const T* begin = nullptr;   ///< the first slot of the block
    const T* end = nullptr;     ///< one past the last element

    /// Moves `current` `n` slots on (back for negative n). Never dereferences.
    void move_forward(std::int64_t n) noexcept {
        current = ztdb_internal::slot_moved(current, n, false);
    }
    /// Moves `current` `n` slots back (on for negative n). Never dereferences.
    void move_back(std::int64_t n) noexcept {
        current = ztdb_internal::slot_moved(current, n, true);
    }

    /// The range checks of the walks: each reports when a hook is installed and the
    /// position or range is not what the operation needs, and changes nothing.

    /// Both records must walk the same range.
    void check_same_range(const ZtConstArraySTLIter& other) const noexcept {
        (void)ZTDB_REPORT_IF(begin != other.begin || end != other.end);
    }
    /// A read needs `current` on an element, from begin to end - 1.
    bool is_readable() const noexcept {
        using ztdb_internal::offset_from;
        return offset_from(begin, current) >= 0 && offset_from(end, current) < 0;
    }
    /// With a hook installed, reports a position that is_readable() refuses, and answers it.
    bool refuses_read() const noexcept { return ZTDB_REPORT_IF(!is_readable()); }
    /// A step forward may reach end but not pass it.
    void check_not_past_end() const noexcept {
        (void)ZTDB_REPORT_IF(ztdb_internal::offset_from(end, current) > 0);
    }
    /// A step back must start from begin or later.
    void check_not_before_begin() const noexcept {
        (void)ZTDB_REPORT_IF(ztdb_internal::offset_from(begin, current) < 0);
    }
    /// A jump must land from begin to end, both included.
    void check_within() const noexcept {
        using ztdb_internal::offset_from;
        (void)ZTDB_REPORT_IF(offset_from(begin, current) < 0 || offset_from(end, current) > 0);
    }
};

/// A growable array of `T` in one block, with checked access through the assertion hook.
template <class T, class Allocator = ZtAllocator<T>>
class ZtArray {
public:
    /// No block, capacity 0, count 0.
    ZtArray() noexcept = default;
    /// An element-by-element copy of `other`, as assignment makes.
    ZtArray(const ZtArray& other);
    /// Gives the block back. Pointer elements are not followed.
    virtual ~ZtArray();

    /// Makes the count `new_count`. Beyond the capacity, a larger block is made through
    /// set_capacity (virtual), keeping the elements when `keep`; the added elements read as
    /// T(). Within the capacity the elements below `new_count` stay and dropped slots reset
    /// to T(). Throws std::bad_array_new_length when no block can hold `new_count`.
    virtual void set_size(std::uint64_t new_count, bool keep);
    /// Replaces the block by one of exactly `new_capacity` slots, holding the elements when
    /// `keep` and T() everywhere otherwise; the count stays. A capacity below the count is
    /// reported (when a hook is installed) and refused. On a throw nothing has changed.
    virtual void set_capacity(std::uint64_t new_capacity, bool keep);

    /// Makes this array an element-by-element copy of `other`; pointers are copied, not
    /// what they point to.
    ZtArray& operator=(const ZtArray& other);

    /// Makes room for `more` elements after the last one, so that the next `more` appends
    /// allocate nothing: when fewer slots are free, set_capacity (virtual) replaces the block
    /// by one of exactly count() + `more` slots, keeping the elements. For callers that know
    /// how many elements come (a load, a bulk append, a resize), which thus grow the block
    /// once instead of by append's steps; append's own policy is unchanged. Called for a
    /// few elements at a time, it would copy the block each time: a caller that does not
    /// know the total lets append grow it. Throws std::bad_array_new_length, before
    /// anything changes, when no block can hold count() + `more` slots.
    void reserve_more(std::uint64_t more);
    /// Room for a batch of `more` elements when the total is not known: like reserve_more,
    /// but a block that must grow gets room for as many elements again as it holds (at
    /// least `more` beyond them), so that batch after batch the block is copied a
    /// logarithmic number of times, where exact room per batch would copy it once per
    /// batch. At most three times the count in slots while the old block is copied. Throws
    /// as reserve_more; on a throw nothing has changed.
    void reserve_batch(std::uint64_t more);

    /// Adds a copy of `value` as the last element. A full block grows by the append policy:
    /// doubling from the count below 64000 elements, then 4096 slots at a time. `value` may
    /// be an element of this array. On a throw nothing has changed.
    void append(const T& value) {
        if (count_ < capacity_) {
            items_[count_] = value;
            ++count_;
            return;
        }
        append_to_full_block(value);
    }

    /// The element at `index`. An index at or beyond the count is reported when a hook is
    /// installed, and then answers a scratch place that belongs to no element.
    T& operator[](std::uint64_t index) {
        if (ZTDB_REPORT_IF(index >= count_)) {
            return scratch_slot();
        }
        return items_[index];
    }
    /// The element at `index`. An index at or beyond the count is reported when a hook is
    /// installed, and then answers a T() that belongs to no array.
    const T& operator[](std::uint64_t index) const {
        if (ZTDB_REPORT_IF(index >= count_)) {
            return default_value();
        }
        return items_[index];
    }

    /// Drops the last element and resets its slot to T(). On an empty array it is reported
    /// when a hook is installed, and nothing changes.
    void remove_last() {
        if (ZTDB_CHECK_FAILS(count_ == 0)) {
            return;
        }
        --count_;
        items_[count_] = T();
    }

    /// Exchanges blocks, capacities and counts with `other`.
    void swap(ZtArray& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(capacity_, other.capacity_);
        std::swap(count_, other.count_);
    }

    /// The number of elements.
    std::uint64_t count() const noexcept { return count_; }
    /// The number of slots in the block.
    std::uint64_t capacity() const noexcept { return capacity_; }
    ///@{
    /// The block, null when the capacity is 0.
    T* data() noexcept { return items_; }
    const T* data() const noexcept { return items_; }
    ///@}
    /// A walk over the elements, standing on the first slot.
    ZtConstArraySTLIter<T> stl_begin() const noexcept { return {items_, items_, items_ + count_}; }
    /// A walk over the elements, standing one past the last.
    ZtConstArraySTLIter<T> stl_end() const noexcept {
        return {items_ + count_, items_, items_ + count_};
    }

private:
    void append_to_full_block(const T& value);
    /// Reports a capacity below the count, and answers whether it was one.
    bool refuses_capacity(std::uint64_t new_capacity) const noexcept {
        return ZTDB_CHECK_FAILS(new_capacity < count_);
    }
    static T& scratch_slot();
    static const T& default_value();
    void destroy_block() noexcept;

    Allocator allocator_;
    T* items_ = nullptr;
    std::uint64_t capacity_ = 0;
    std::uint64_t count_ = 0;
};

///@{
/// The elements as a range, for range-for loops and the standard algorithms:
/// `for (const ZtString& name : names)`. Free functions, found by argument-dependent lookup,
/// so that the library's exported array instances gain no symbol. The pointers stay good
/// until the array changes its block (set_size, set_capacity, append) or goes.
template <class T, class Allocator>
T* begin(ZtArray<T, Allocator>& array) noexcept {
    return array.data();
}
template <class T, class Allocator>
T* end(ZtArray<T, Allocator>& array) noexcept {
    return array.data() + array.count();
}
template <class T, class Allocator>
const T* begin(const ZtArray<T, Allocator>& array) noexcept {
    return array.data();
}
template <class T, class Allocator>
const T* end(const ZtArray<T, Allocator>& array) noexcept {
    return array.data() + array.count();
}
///@}

#include "ztarray_t.h"

class ZtDbItemKey;

/// The instances the object table uses are built and exported by the library.
extern template class ZTDB_EXPORT ZtArray<ZtDbItemKey*, ZtAllocator<ZtDbItemKey*>>;
extern template class ZTDB_EXPORT ZtArray<unsigned int, ZtAllocator<unsigned int>>;
extern template class ZTDB_EXPORT ZtArray<ZtString, ZtAllocator<ZtString>>;

#endif
