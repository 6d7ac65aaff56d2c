/*
 * Keeps an array of owned item keys in step with the children of one database item. load_entries
 * resolves the table's key, by name if none is held yet, and rebuilds the slots from the child
 * ids; the lookups and append_entries then work with that key and those slots. The slots hold ids,
 * not names, so names are asked of the server and matched back to slots by id. Only load_entries
 * sets last_result_; the other methods answer through their return value.
 */
#include "ztdbpgtable_i.h"

#include "ztdbpgentry_i.h"
#include "ztdbpgitemkey_i.h"
#include "ztdbpgobj_i.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

const ZtString ZtDbPgTable::class_name_("ZtDbPgTable");

ZtDbPgTable::ZtDbPgTable(ZtDbPgObj* db_obj, const ZtString& name)
    : ZtDbObjectTable(db_obj, name), pg_(db_obj) {
    resizable_ = true;
}

ZtDbPgTable::~ZtDbPgTable() = default;

bool ZtDbPgTable::load_entries() {
    if (pg_ == nullptr) {
        last_result_.set_code(ZtResult::FAILED);
        return false;
    }
    // Holds a newly found key until the whole load has succeeded, so that a failed child query
    // frees it and leaves table_key_ null.
    std::unique_ptr<ZtDbItemKey> table_key;
    const ZtDbItemKey* parent = table_key_;
    if (parent == nullptr) {
        ZtDbItemKey* found = nullptr;
        last_result_ = create_on_load_ ? pg_->find_or_create_table(name_, found)
                                       : pg_->find_table(name_, found);
        // Taken over before the result is checked, so that a key handed out along with an error is
        // still freed.
        table_key.reset(found);
        if (!last_result_.ok()) {
            return false;
        }
        parent = table_key.get();
    }
    std::vector<std::int64_t> ids;
    last_result_ = pg_->child_ids(parent, ids);
    if (!last_result_.ok()) {
        return false;
    }

    // Build the new slots aside, so that the table changes only once all keys exist.
    ZtArray<ZtDbItemKey*, ZtAllocator<ZtDbItemKey*>> slots;
    slots.set_capacity(ids.size(), false);
    // Deletes the keys gathered so far if an exception leaves the function before keep is set.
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
        auto key = std::make_unique<ZtDbPgItemKey>(id);
        // The array gets the pointer before the unique_ptr lets go of it, so a throwing append
        // cannot leak the key.
        slots.append(key.get());
        key.release();
    }
    // Must come before the swap: from then on slots holds the previous keys, which the loop below
    // deletes and the guard would delete again.
    owner.keep = true;

    entries_.swap(slots);
    for (std::uint64_t i = 0; i < slots.count(); ++i) {
        delete slots.data()[i];
    }
    if (table_key) {
        table_key_ = table_key.release();
    }
    active_index_ = NO_INDEX;
    return true;
}

const ZtString* ZtDbPgTable::get_entry_type() const {
    return ZtDbPgEntry::type_id();
}

unsigned int ZtDbPgTable::get_index_by_name(const ZtString& name) const {
    if (pg_ == nullptr || table_key_ == nullptr) {
        return ZtDbObjectTable::get_index_by_name(name);
    }
    std::vector<std::int64_t> ids;
    if (!pg_->ids_by_name(table_key_, name, ids).ok() || ids.empty()) {
        return NO_INDEX;
    }
    // Walking the slots on the outside makes the lowest index win whatever the order of the ids:
    // with slots 7, 4, 9 and ids 9, 4 the answer is 1.
    for (std::uint64_t i = 0; i < entries_.count(); ++i) {
        const ZtDbPgItemKey* key = ZtDbPgItemKey::cast(entries_.data()[i]);
        if (key == nullptr) {
            continue;
        }
        for (std::int64_t id : ids) {
            if (key->id() == id) {
                return static_cast<unsigned int>(i);
            }
        }
    }
    return NO_INDEX;
}

bool ZtDbPgTable::list_by_name(ZtArray<ZtString>& names) const {
    if (pg_ == nullptr || table_key_ == nullptr) {
        return ZtDbObjectTable::list_by_name(names);
    }
    std::vector<std::int64_t> ids;
    std::vector<std::string> stored;
    if (!pg_->child_names(table_key_, ids, stored).ok()) {
        return false;
    }
    // Pairs names with slots by id, since the slots may differ from the rows the server has now:
    // rows 4, 7 and slots 7, 4 give names from rows 1 and 0.
    std::unordered_map<std::int64_t, std::size_t> row_of;
    row_of.reserve(ids.size());
    for (std::size_t row = 0; row < ids.size(); ++row) {
        row_of.emplace(ids[row], row);
    }
    ZtArray<ZtString> listed;
    listed.set_capacity(n_valid_entries(), false);
    for (std::uint64_t i = 0; i < entries_.count(); ++i) {
        const ZtDbPgItemKey* key = ZtDbPgItemKey::cast(entries_.data()[i]);
        if (key == nullptr) {
            continue;
        }
        // An entry another client deleted has no name, as get_name answers for it.
        const auto found = row_of.find(key->id());
        listed.append(found != row_of.end() ? ZtString(stored[found->second].c_str()) : ZtString());
    }
    names.swap(listed);
    return true;
}

bool ZtDbPgTable::append_entries(const std::vector<ZtDbPgEntry>& entries) {
    if (pg_ == nullptr || !is_resizable()) {
        return false;
    }
    std::vector<const ZtDbPgEntry*> pointers;
    pointers.reserve(entries.size());
    for (const ZtDbPgEntry& entry : entries) {
        pointers.push_back(&entry);
    }
    // Room for every key first, so that nothing can fail once the server has them.
    if (entries_.capacity() < entries_.count() + entries.size()) {
        entries_.set_capacity(entries_.count() + entries.size(), true);
    }
    std::vector<std::int64_t> ids;
    if (!pg_->append_entries(pointers, table_key_, ids).ok()) {
        return false;
    }
    // The ids come back in the order of the entries given, so the new slots follow that order too.
    for (std::int64_t id : ids) {
        adopt_entry(std::make_unique<ZtDbPgItemKey>(id));
    }
    return true;
}

bool ZtDbPgTable::set_name(const ZtString& name) {
    const ZtString kept = name_;
    if (ZtDbObjectTable::set_name(name)) {
        return true;
    }
    // Keeping the refused name would make the next load find, or create, another table.
    name_ = kept;
    return false;
}

bool ZtDbPgTable::set_name(const char* name) {
    return set_name(ZtString(name));
}

void ZtDbPgTable::discard_from(std::uint64_t index) {
    // Removes from the end: with five slots and index 3, slots 4 and 3 go; an index at or past the
    // count removes nothing.
    while (entries_.count() > index) {
        delete entries_.data()[entries_.count() - 1];
        entries_.remove_last();
    }
    if (active_index_ != NO_INDEX && active_index_ >= index) {
        active_index_ = NO_INDEX;
    }
}
