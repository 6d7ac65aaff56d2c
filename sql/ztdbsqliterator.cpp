/*
 * Turns a list of row ids into owned keys once, then moves an index over them, so later changes to
 * the stored rows do not alter the walk. Moves skip keys the filter refuses, and an index equal to
 * the number of keys means the end.
 */
#include "ztdbsqliterator_i.h"

#include "ztdbsqlobj_i.h"

#include <ztdbfilter_i.h>

ZtDbSqlIterator::ZtDbSqlIterator(const ZtDbSqlObj& db_obj, const ZtDbItemKey* parent,
                                 std::vector<std::int64_t> ids)
    : db_obj_(db_obj) {
    if (const ZtDbSqlItemKey* key = ZtDbSqlItemKey::cast(parent)) {
        // The parent's id is copied into an own key, so the caller's key need not outlive the
        // constructor.
        parent_ = std::make_unique<ZtDbSqlItemKey>(key->id());
    }
    keys_.reserve(ids.size());
    for (std::int64_t id : ids) {
        keys_.push_back(std::make_unique<ZtDbSqlItemKey>(id));
    }
    position_ = 0;
}

ZtDbSqlIterator::~ZtDbSqlIterator() = default;

bool ZtDbSqlIterator::accepted(std::size_t index) const {
    return filter_ == nullptr || filter_->accept(db_obj_, keys_[index].get());
}

std::size_t ZtDbSqlIterator::skip_to_accepted(std::size_t index) const {
    while (index < keys_.size() && !accepted(index)) {
        ++index;
    }
    return index;
}

ZtDbItemKey* ZtDbSqlIterator::first() {
    position_ = skip_to_accepted(0);
    return current_item();
}

// At the end the position stays put and null is returned again.
ZtDbItemKey* ZtDbSqlIterator::next() {
    if (position_ < keys_.size()) {
        position_ = skip_to_accepted(position_ + 1);
    }
    return current_item();
}

bool ZtDbSqlIterator::is_done() const {
    return position_ >= keys_.size();
}

// Runs the filter over all the keys on each call and leaves the position alone.
std::uint64_t ZtDbSqlIterator::n_items() const {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        n += accepted(i) ? 1 : 0;
    }
    return n;
}

ZtDbItemKey* ZtDbSqlIterator::current_item() {
    return position_ < keys_.size() ? keys_[position_].get() : nullptr;
}

bool ZtDbSqlIterator::set_filter(const ZtDbFilter* filter) {
    filter_ = filter;
    position_ = skip_to_accepted(0);
    return true;
}

const ZtDbItemKey* ZtDbSqlIterator::get_parent_key() const {
    return parent_.get();
}

const ZtDbObj* ZtDbSqlIterator::get_db_obj() const {
    return &db_obj_;
}

const char* ZtDbSqlIterator::module_name() const {
    return "ztdbsql";
}
