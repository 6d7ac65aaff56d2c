/// @file
/// Bodies of ZtArray<T, Allocator>; included at the end of ztarray_i.h.
#ifndef ZTARRAY_T_H
#define ZTARRAY_T_H

#ifndef ZTARRAY_I_H
#error "ztarray_t.h holds template bodies only: include <ztarray_i.h> instead"
#else

#include <memory>

namespace ztdb_internal {

/// A new block being filled: it owns the slots constructed so far and, unless committed,
/// destroys them and gives the block back, so that a throw while filling leaves the array
/// as it was.
template <class T, class Allocator>
class NewBlock {
public:
    NewBlock(Allocator& allocator, std::uint64_t capacity)
        : allocator_(allocator), slots_(capacity > 0 ? allocator.allocate(capacity) : nullptr),
          capacity_(capacity) {}
    NewBlock(const NewBlock&) = delete;
    NewBlock& operator=(const NewBlock&) = delete;
    ~NewBlock() {
        if (slots_ != nullptr) {
            std::destroy_n(slots_, constructed_);
            allocator_.deallocate(slots_, capacity_);
        }
    }

    T* slots() const noexcept { return slots_; }

    /// Copy-constructs the next `n` slots from `source`.
    void copy(const T* source, std::uint64_t n) {
        // The slots copied lie in a block that allocate() bounded; saying so keeps GCC's
        // object-size analysis at -O2 from warning about copies no block can hold.
        if (n > ZtAllocator<T>::max_slots()) {
            __builtin_unreachable();
        }
        std::uninitialized_copy_n(source, n, slots_ + constructed_);
        constructed_ += n;
    }
    /// Copy-constructs the remaining slots from one T().
    void fill_rest() {
        const T empty{};
        std::uninitialized_fill_n(slots_ + constructed_, capacity_ - constructed_, empty);
        constructed_ = capacity_;
    }
    /// Hands the filled block over.
    T* commit() noexcept {
        T* slots = slots_;
        slots_ = nullptr;
        return slots;
    }

private:
    Allocator& allocator_;
    T* slots_;
    std::uint64_t capacity_;
    std::uint64_t constructed_ = 0;
};

} // namespace ztdb_internal

template <class T, class Allocator>
ZtArray<T, Allocator>::ZtArray(const ZtArray& other) : ZtArray() {
    *this = other;
}

template <class T, class Allocator>
ZtArray<T, Allocator>::~ZtArray() {
    destroy_block();
    items_ = nullptr;
    capacity_ = 0;
    count_ = 0;
}

template <class T, class Allocator>
void ZtArray<T, Allocator>::destroy_block() noexcept {
    if (items_ != nullptr) {
        // Every slot below the capacity holds a constructed element.
        std::destroy_n(items_, capacity_);
        allocator_.deallocate(items_, capacity_);
    }
}

template <class T, class Allocator>
void ZtArray<T, Allocator>::set_size(std::uint64_t new_count, bool keep) {
    if (new_count > capacity_) {
        set_capacity(ztdb_internal::resize_growth_capacity(capacity_, new_count), keep);
        // A derived set_capacity that did not grow the block must not leave the count
        // beyond it.
        if (new_count <= capacity_) {
            count_ = new_count;
        }
        return;
    }
    for (std::uint64_t i = new_count; i < count_; ++i) {
        items_[i] = T();
    }
    count_ = new_count;
}

template <class T, class Allocator>
void ZtArray<T, Allocator>::set_capacity(std::uint64_t new_capacity, bool keep) {
    if (refuses_capacity(new_capacity)) {
        return;
    }
    ztdb_internal::NewBlock<T, Allocator> block(allocator_, new_capacity);
    if (new_capacity > 0) {
        if (keep) {
            block.copy(items_, count_);
        }
        block.fill_rest();
    }
    destroy_block();
    items_ = block.commit();
    capacity_ = new_capacity;
}

template <class T, class Allocator>
ZtArray<T, Allocator>& ZtArray<T, Allocator>::operator=(const ZtArray& other) {
    if (&other == this) {
        return *this;
    }
    set_size(other.count_, false);
    for (std::uint64_t i = 0; i < count_; ++i) {
        (*this)[i] = other[i];
    }
    return *this;
}

template <class T, class Allocator>
void ZtArray<T, Allocator>::append_to_full_block(const T& value) {
    const std::uint64_t new_capacity = ztdb_internal::append_growth_capacity(count_);
    ztdb_internal::NewBlock<T, Allocator> block(allocator_, new_capacity);
    block.copy(items_, count_);
    block.fill_rest();
    // The old block still exists here, so `value` may be one of its elements.
    block.slots()[count_] = value;
    destroy_block();
    items_ = block.commit();
    capacity_ = new_capacity;
    ++count_;
}

template <class T, class Allocator>
T& ZtArray<T, Allocator>::scratch_slot() {
    // One per thread, so that misuse on two threads does not race; reset at each use so
    // that it never carries a value over.
    static thread_local T scratch{};
    scratch = T();
    return scratch;
}

template <class T, class Allocator>
const T& ZtArray<T, Allocator>::default_value() {
    static const T value{};
    return value;
}

#endif // ZTARRAY_I_H

#endif
