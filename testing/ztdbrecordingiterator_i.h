/// @file
/// ZtDbRecordingIterator: the iterator a recording database object hands out from
/// create_iterator, over its items in id order, so that a table that loads itself by walking
/// its database object can be tested without a database.
#ifndef ZTDBRECORDINGITERATOR_I_H
#define ZTDBRECORDINGITERATOR_I_H

#include "ztdbrecordingitemkey_i.h"
#include "ztdbrecordingledger_i.h"

#include <ztdbfilter_i.h>
#include <ztdbiterator_i.h>
#include <ztdbobj_i.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/// The items visited are those that exist when the iterator is made (or given a filter) and
/// that the filter accepts. The key it stands on is its own, counted in the ledger while it
/// lives: each step destroys the previous one, so a table clones the keys it keeps.
class ZtDbRecordingIterator : public ZtDbIterator {
public:
    /// An iterator over `ids` of `db_obj`, which must outlive it, with keys counted in
    /// `ledger`; `parent` (null: the top) is kept as a clone.
    ZtDbRecordingIterator(const ZtDbObj& db_obj, std::vector<int> ids,
                          std::shared_ptr<ZtDbRecordingLedger> ledger, const ZtDbItemKey* parent,
                          const ZtDbFilter* filter)
        : db_obj_(&db_obj), all_ids_(std::move(ids)), ledger_(std::move(ledger)),
          parent_(parent != nullptr ? parent->clone() : nullptr) {
        (void)ZtDbRecordingIterator::set_filter(filter);
    }
    ZtDbRecordingIterator(const ZtDbRecordingIterator&) = delete;
    ZtDbRecordingIterator& operator=(const ZtDbRecordingIterator&) = delete;
    ~ZtDbRecordingIterator() override = default;

    const char* module_name() const override { return "ztdb_testing"; }

    using ZtDbIterator::current_item;
    using ZtDbIterator::first;

    ZtDbItemKey* first() override {
        position_ = 0;
        return stand();
    }
    ZtDbItemKey* next() override {
        if (position_ < ids_.size()) {
            ++position_;
        }
        return stand();
    }
    bool is_done() const override { return position_ >= ids_.size(); }
    std::uint64_t n_items() const override { return ids_.size(); }
    ZtDbItemKey* current_item() override { return current_.get(); }

    /// Keeps the items of the database object that `filter` accepts (null: all) and goes
    /// back before the first; the filter stays the caller's. Always true.
    bool set_filter(const ZtDbFilter* filter) override {
        ids_.clear();
        for (const int id : all_ids_) {
            const ZtDbRecordingItemKey key(id, ledger_);
            if (filter == nullptr || filter->accept(*db_obj_, &key)) {
                ids_.push_back(id);
            }
        }
        position_ = 0;
        current_.reset();
        return true;
    }
    const ZtDbItemKey* get_parent_key() const override { return parent_.get(); }
    const ZtDbObj* get_db_obj() const override { return db_obj_; }

private:
    /// Makes the key of the item at position_, destroying the previous one; null past the end.
    ZtDbItemKey* stand() {
        current_.reset();
        if (position_ < ids_.size()) {
            current_ = std::make_unique<ZtDbRecordingItemKey>(ids_[position_], ledger_);
        }
        return current_.get();
    }

    const ZtDbObj* db_obj_;
    std::vector<int> all_ids_;
    std::vector<int> ids_;
    std::shared_ptr<ZtDbRecordingLedger> ledger_;
    std::unique_ptr<ZtDbItemKey> parent_;
    std::unique_ptr<ZtDbItemKey> current_;
    std::size_t position_ = 0;
};

#endif
