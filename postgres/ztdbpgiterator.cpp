/*
 * Walks a list of item ids fixed at construction and shows those the filter accepts. The position
 * is an index into the keys, and the end is the index equal to their number. Every move goes
 * through skip_to_accepted(), so the position rests on an accepted key or on the end.
 */
#include "ztdbpgiterator_i.h"

#include "ztdbpgobj_i.h"

#include <ztdbfilter_i.h>

ZtDbPgIterator::ZtDbPgIterator(const ZtDbPgObj& db_obj, const ZtDbItemKey* parent,
                               std::vector<std::int64_t> ids)
    : db_obj_(db_obj) {
    // Copied by id, so the caller's key may go away; null stands for the top level.
    if (const ZtDbPgItemKey* key = ZtDbPgItemKey::cast(parent)) {
        parent_ = std::make_unique<ZtDbPgItemKey>(key->id());
    }
    keys_.reserve(ids.size());
    for (std::int64_t id : ids) {
        keys_.push_back(std::make_unique<ZtDbPgItemKey>(id));
    }
    position_ = 0;
}

ZtDbPgIterator::~ZtDbPgIterator() = default;

bool ZtDbPgIterator::accepted(std::size_t index) const {
    return filter_ == nullptr || filter_->accept(db_obj_, keys_[index].get());
}

// With five keys of which 1 and 3 are accepted, first() stops at 1, next() at 3, and the next one
// at 5, the end.
std::size_t ZtDbPgIterator::skip_to_accepted(std::size_t index) const {
    while (index < keys_.size() && !accepted(index)) {
        ++index;
    }
    return index;
}

ZtDbItemKey* ZtDbPgIterator::first() {
    position_ = skip_to_accepted(0);
    return current_item();
}

ZtDbItemKey* ZtDbPgIterator::next() {
    if (position_ < keys_.size()) {
        position_ = skip_to_accepted(position_ + 1);
    }
    return current_item();
}

bool ZtDbPgIterator::is_done() const {
    return position_ >= keys_.size();
}

// Asks the filter about every key at each call, without moving the position.
std::uint64_t ZtDbPgIterator::n_items() const {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        n += accepted(i) ? 1 : 0;
    }
    return n;
}

ZtDbItemKey* ZtDbPgIterator::current_item() {
    return position_ < keys_.size() ? keys_[position_].get() : nullptr;
}

// Keeps the pointer, not a copy, so the filter must outlive its use here. The iteration starts
// over.
bool ZtDbPgIterator::set_filter(const ZtDbFilter* filter) {
    filter_ = filter;
    position_ = skip_to_accepted(0);
    return true;
}

const ZtDbItemKey* ZtDbPgIterator::get_parent_key() const {
    return parent_.get();
}

const ZtDbObj* ZtDbPgIterator::get_db_obj() const {
    return &db_obj_;
}

const char* ZtDbPgIterator::module_name() const {
    return "ztdbpg";
}
