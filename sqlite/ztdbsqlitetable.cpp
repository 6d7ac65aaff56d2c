/*
 * Fills a table's slots with keys made from the child ids of its database item. New keys stay in
 * local owners until nothing more can fail, then move into the inherited members, so an early
 * return frees what was made. A later load reuses the table key that the first successful one
 * kept.
 */
#include "ztdbsqlitetable_i.h"

#include "ztdbsqliteentry_i.h"
#include "ztdbsqliteitemkey_i.h"
#include "ztdbsqliteobj_i.h"

#include <memory>
#include <vector>

const ZtString ZtDbSqliteTable::class_name_("ZtDbSqliteTable");

ZtDbSqliteTable::ZtDbSqliteTable(ZtDbSqliteObj* db_obj, const ZtString& name)
    : ZtDbObjectTable(db_obj, name), sqlite_(db_obj) {
    resizable_ = true;
}

ZtDbSqliteTable::~ZtDbSqliteTable() = default;

bool ZtDbSqliteTable::load_entries() {
    if (sqlite_ == nullptr) {
        last_result_.set_code(ZtResult::FAILED);
        return false;
    }
    std::unique_ptr<ZtDbItemKey> table_key;
    const ZtDbItemKey* parent = table_key_;
    if (parent == nullptr) {
        ZtDbItemKey* found = nullptr;
        last_result_ = sqlite_->find_or_create_table(name_, found);
        // Owned before the result is checked, so that a key handed back along with a failure is
        // destroyed too.
        table_key.reset(found);
        if (!last_result_.ok()) {
            return false;
        }
        parent = table_key.get();
    }
    std::vector<std::int64_t> ids;
    last_result_ = sqlite_->child_ids(parent, ids);
    if (!last_result_.ok()) {
        return false;
    }

    // Build the new slots aside, so that the table changes only once all keys exist.
    ZtArray<ZtDbItemKey*, ZtAllocator<ZtDbItemKey*>> slots;
    slots.set_capacity(ids.size(), false);
    struct Owner {
        ZtArray<ZtDbItemKey*, ZtAllocator<ZtDbItemKey*>>& slots;
        bool keep = false;
        ~Owner() {
            for (std::uint64_t i = 0; !keep && i < slots.count(); ++i) {
                delete slots.data()[i];
            }
        }
    } owner{slots};
    for (std::int64_t id : ids) {
        auto key = std::make_unique<ZtDbSqliteItemKey>(id);
        slots.append(key.get());
        key.release();
    }
    // After the swap `slots` holds the former keys, which the loop below deletes; a guard still
    // armed would delete them a second time.
    owner.keep = true;

    entries_.swap(slots);
    for (std::uint64_t i = 0; i < slots.count(); ++i) {
        delete slots.data()[i];
    }
    // Filled only when table_key_ was null, so no earlier key is overwritten.
    if (table_key) {
        table_key_ = table_key.release();
    }
    active_index_ = NO_INDEX;
    return true;
}

const ZtString* ZtDbSqliteTable::get_entry_type() const {
    return ZtDbSqliteEntry::type_id();
}

void ZtDbSqliteTable::discard_from(std::uint64_t index) {
    // With 5 slots and `index` 3, slots 4 and 3 go; an active index of 4 is then reset, while 2
    // stays.
    while (entries_.count() > index) {
        delete entries_.data()[entries_.count() - 1];
        entries_.remove_last();
    }
    if (active_index_ != NO_INDEX && active_index_ >= index) {
        active_index_ = NO_INDEX;
    }
}
