/// @file
/// ZtConstDbObjectTableIterator: a read-only walk over one table's slots in index order,
/// empty slots included, carrying an entry index along. Misuse is reported to
/// kor_assertion_handler; nothing is refused.
#ifndef ZTCONSTDBOBJECTTABLEITERATOR_I_H
#define ZTCONSTDBOBJECTTABLEITERATOR_I_H

#include "ztarray_i.h"
#include "ztdb_export.h"

#include <cstdint>

class ZtDbItemKey;

/// A read-only walk over one table's slots in index order, empty slots included, carrying
/// an entry index along.
class ZTDB_EXPORT ZtConstDbObjectTableIterator {
public:
    /// Stands nowhere: all three positions null, index 0.
    ZtConstDbObjectTableIterator() noexcept = default;
    /// Takes the three positions of `iter`; the index starts at 0 wherever `current` stands.
    explicit ZtConstDbObjectTableIterator(const ZtConstArraySTLIter<ZtDbItemKey*>& iter) noexcept
        : iter_(iter) {}
    ///@{
    /// Both copy all four members, the index included.
    ZtConstDbObjectTableIterator(const ZtConstDbObjectTableIterator& other) noexcept = default;
    ZtConstDbObjectTableIterator&
    operator=(const ZtConstDbObjectTableIterator& other) noexcept = default;
    ///@}

    ///@{
    /// Whether both stand on the same slot; the index plays no part. Iterators over
    /// different ranges are reported first.
    bool operator==(const ZtConstDbObjectTableIterator& other) const noexcept {
        iter_.check_same_range(other.iter_);
        return iter_.current == other.iter_.current;
    }
    bool operator!=(const ZtConstDbObjectTableIterator& other) const noexcept {
        iter_.check_same_range(other.iter_);
        return iter_.current != other.iter_.current;
    }
    ///@}

    /// The key in the slot, null for an empty slot. With a hook installed, a position outside
    /// the slots is reported and answers null, and nothing outside the table's block is read;
    /// with none, the position is not tested, as for every other range test.
    const ZtDbItemKey* operator*() const noexcept {
        if (iter_.refuses_read()) {
            return nullptr;
        }
        return *iter_.current;
    }

    /// One slot on, index + 1; a step past the end is reported.
    ZtConstDbObjectTableIterator& operator++() noexcept {
        iter_.move_forward(1);
        ++table_index_;
        iter_.check_not_past_end();
        return *this;
    }
    /// One slot back, index - 1 (wrapping below 0); a step from before the first slot is
    /// reported, a step from the first slot itself is not.
    ZTDB_MODULAR_ARITHMETIC ZtConstDbObjectTableIterator& operator--() noexcept {
        iter_.check_not_before_begin();
        iter_.move_back(1);
        --table_index_;
        return *this;
    }
    /// `n` slots on (back for negative n); landing outside first slot to end is reported.
    ZTDB_MODULAR_ARITHMETIC ZtConstDbObjectTableIterator& operator+=(std::int64_t n) noexcept {
        iter_.move_forward(n);
        table_index_ = static_cast<unsigned int>(table_index_ + static_cast<std::uint64_t>(n));
        iter_.check_within();
        return *this;
    }
    /// `n` slots back (on for negative n); landing outside first slot to end is reported.
    ZTDB_MODULAR_ARITHMETIC ZtConstDbObjectTableIterator& operator-=(std::int64_t n) noexcept {
        iter_.move_back(n);
        table_index_ = static_cast<unsigned int>(table_index_ - static_cast<std::uint64_t>(n));
        iter_.check_within();
        return *this;
    }

    /// The entry index carried along: the slot number for an iterator from begin().
    unsigned int current_table_index() const noexcept { return table_index_; }

private:
    ZtConstArraySTLIter<ZtDbItemKey*> iter_;
    unsigned int table_index_ = 0;
};

#endif
