/// @file
/// ZtDynIterator<T>: the framework's abstract iterator over items of type T. The database
/// layer defines and exports the instance for item keys.
#ifndef ZTDYNITERATOR_I_H
#define ZTDYNITERATOR_I_H

#include "ztdb_export.h"

#include <cstdint>

/// What first(), next() and current_item() return stays the iterator's: it is good until the
/// iterator moves again or is destroyed, and is never destroyed by the caller (clone an item
/// key to keep it). A derived iterator that overrides first() or current_item() hides their
/// const forms; it brings them back with `using ZtDbIterator::first;` and
/// `using ZtDbIterator::current_item;` (clang warns otherwise).
template <class T>
class ZtDynIterator {
public:
    /// Makes the iterator; there is nothing to set.
    ZtDynIterator() noexcept = default;
    /// Makes a new iterator; nothing is read from `other`.
    ZtDynIterator(const ZtDynIterator& other) noexcept;
    /// Changes nothing and returns this iterator.
    ZtDynIterator& operator=(const ZtDynIterator& other) noexcept;
    /// Does nothing; a derived iterator frees what it holds.
    virtual ~ZtDynIterator();

    /// Moves to the first item and returns it, or null when there is none. The item stays
    /// the iterator's.
    virtual T* first() = 0;
    /// What first() returns, asked through the virtual table: it rewinds the iterator as
    /// first() does, const as it is.
    virtual const T* first() const;
    /// Moves to the next item and returns it, or null past the last. The item stays the
    /// iterator's; the one returned before may be gone.
    virtual T* next() = 0;
    /// Whether the iterator has gone past the last item.
    virtual bool is_done() const = 0;
    /// The number of items the iteration visits.
    virtual std::uint64_t n_items() const = 0;
    /// The item the iterator stands on, or null. It stays the iterator's.
    virtual T* current_item() = 0;
    /// What current_item() returns, asked through the virtual table.
    virtual const T* current_item() const;
};

#include "ztdyniterator_t.h"

#endif
