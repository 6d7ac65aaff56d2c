// The object table: construction, assignment, the simple queries, the lookups and listings,
// and the entry changes.
#include "ztdbobjecttable_i.h"

#include <ztdbitemkey_i.h>
#include <ztdbobj_i.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

using KeyOwner = std::unique_ptr<ZtDbItemKey>;

// Clones of a table's entry keys, held until they are handed over; on a throw, the clones
// made so far are destroyed.
class ClonedEntries {
public:
    // Delegates to the default constructor so that the object is complete before the first
    // clone: a throwing clone then runs the destructor, which destroys the clones made.
    explicit ClonedEntries(const ZtArray<ZtDbItemKey*>& source) : ClonedEntries() {
        const std::uint64_t count = source.count();
        keys_.set_size(count, false);
        for (std::uint64_t i = 0; i < count; ++i) {
            if (const ZtDbItemKey* key = source.data()[i]) {
                keys_.data()[i] = key->clone();
            }
        }
    }
    ClonedEntries(const ClonedEntries&) = delete;
    ClonedEntries& operator=(const ClonedEntries&) = delete;
    ~ClonedEntries() {
        for (std::uint64_t i = 0; i < keys_.count(); ++i) {
            delete keys_.data()[i];
        }
    }

    // Exchanges the clones for the keys of `entries`, which this object then holds and
    // destroys.
    void swap_into(ZtArray<ZtDbItemKey*>& entries) noexcept { keys_.swap(entries); }

private:
    ClonedEntries() = default;

    ZtArray<ZtDbItemKey*> keys_;
};

// Destroys the keys in `entries` and the table key, leaving empty slots.
void destroy_keys(ZtArray<ZtDbItemKey*>& entries, ZtDbItemKey*& table_key) noexcept {
    for (std::uint64_t i = 0; i < entries.count(); ++i) {
        delete entries.data()[i];
        entries.data()[i] = nullptr;
    }
    delete table_key;
    table_key = nullptr;
}

// Tells the database object of the table's stored name when there is a table key to name.
bool pass_name_on(ZtDbObj* db_obj, const ZtDbItemKey* table_key, const ZtString& name) {
    if (table_key == nullptr || db_obj == nullptr) {
        return true;
    }
    return db_obj->set_name(table_key, name).ok();
}

} // namespace

ZtDbObjectTable::ZtDbObjectTable() = default;

ZtDbObjectTable::ZtDbObjectTable(ZtDbObj* db_obj) : db_obj_(db_obj) {}

ZtDbObjectTable::ZtDbObjectTable(ZtDbObj* db_obj, const ZtString& name)
    : name_(name), db_obj_(db_obj) {}

ZtDbObjectTable::ZtDbObjectTable(const ZtDbObjectTable& other) : ZtObjectTable(other) {}

ZtDbObjectTable::~ZtDbObjectTable() {
    destroy_keys(entries_, table_key_);
}

ZtDbObjectTable& ZtDbObjectTable::operator=(const ZtDbObjectTable& other) {
    if (&other == this) {
        return *this;
    }
    // Everything that can throw comes first.
    ZtString name(other.name_);
    KeyOwner table_key(other.table_key_ != nullptr ? other.table_key_->clone() : nullptr);
    ClonedEntries entries(other.entries_);

    entries.swap_into(entries_); // `entries` now holds this table's former keys
    delete table_key_;
    table_key_ = table_key.release();
    name_ = std::move(name);
    db_obj_ = other.db_obj_;
    variable_table_offset_ = other.variable_table_offset_;
    active_index_ = other.active_index_;
    resizable_ = other.resizable_;
    return *this;
}

// Simple queries.

std::uint64_t ZtDbObjectTable::size() const {
    return entries_.count();
}

bool ZtDbObjectTable::is_index_valid(unsigned int index) const {
    return index < entries_.count();
}

bool ZtDbObjectTable::is_entry_valid(unsigned int index) const {
    return index < entries_.count() && entries_.data()[index] != nullptr;
}

bool ZtDbObjectTable::is_resizable() const {
    return resizable_;
}

ZtDbItemKey* ZtDbObjectTable::get_table_key() const {
    return table_key_;
}

// Name.

ZtString& ZtDbObjectTable::get_name() {
    return name_;
}

const ZtString& ZtDbObjectTable::get_name() const {
    return name_;
}

bool ZtDbObjectTable::set_name(const ZtString& name) {
    name_ = name;
    return pass_name_on(db_obj_, table_key_, name_);
}

bool ZtDbObjectTable::set_name(const char* name) {
    name_ = name;
    return pass_name_on(db_obj_, table_key_, name_);
}

// Active entry and variable-table offset.

unsigned int ZtDbObjectTable::get_active_entry_index() const {
    return active_index_;
}

bool ZtDbObjectTable::set_active_entry(unsigned int index) {
    if (index >= entries_.count() || index == NO_INDEX) {
        return false;
    }
    active_index_ = index;
    return true;
}

bool ZtDbObjectTable::reset_active_entry() {
    active_index_ = NO_INDEX;
    return true;
}

unsigned int ZtDbObjectTable::get_variable_table_offset() const {
    return variable_table_offset_;
}

bool ZtDbObjectTable::set_variable_table_offset(unsigned int offset) {
    if (offset > entries_.count()) {
        return false;
    }
    variable_table_offset_ = offset;
    return true;
}

// Lookups and listings. Every scan walks the slots in index order and passes over empty
// ones without asking anything.

unsigned int ZtDbObjectTable::get_index_by_name(const char* name) const {
    const ZtString wanted(name);
    return get_index_by_name(wanted);
}

unsigned int ZtDbObjectTable::get_index_by_name(const ZtString& name) const {
    if (db_obj_ == nullptr) {
        return NO_INDEX;
    }
    for (std::uint64_t i = 0; i < entries_.count(); ++i) {
        const ZtDbItemKey* key = entries_.data()[i];
        if (key != nullptr && db_obj_->get_name(key) == name) {
            return static_cast<unsigned int>(i);
        }
    }
    return NO_INDEX;
}

unsigned int ZtDbObjectTable::get_index_by_itemkey(const ZtDbItemKey* key) const {
    if (key == nullptr) {
        return NO_INDEX;
    }
    for (std::uint64_t i = 0; i < entries_.count(); ++i) {
        const ZtDbItemKey* stored = entries_.data()[i];
        if (stored != nullptr && stored->same_key(key)) {
            return static_cast<unsigned int>(i);
        }
    }
    return NO_INDEX;
}

const ZtDbItemKey* ZtDbObjectTable::get_itemkey_by_index(unsigned int index) const {
    if (index >= entries_.count()) {
        return nullptr;
    }
    return entries_.data()[index];
}

bool ZtDbObjectTable::get_name_by_index(unsigned int index, ZtString& name) const {
    if (index < entries_.count() && db_obj_ != nullptr) {
        if (const ZtDbItemKey* key = entries_.data()[index]) {
            name = db_obj_->get_name(key);
            return true;
        }
    }
    name = "";
    return false;
}

bool ZtDbObjectTable::get_entry(unsigned int index, ZtObject*& object) const {
    object = nullptr;
    if (index >= entries_.count() || db_obj_ == nullptr) {
        return false;
    }
    const ZtDbItemKey* key = entries_.data()[index];
    if (key == nullptr) {
        return false;
    }
    return db_obj_->get_object(key, object).ok();
}

bool ZtDbObjectTable::list_by_name(ZtArray<ZtString>& names) const {
    if (db_obj_ == nullptr) {
        return false;
    }
    names.set_size(0, false);
    names.set_capacity(0, false);
    for (std::uint64_t i = 0; i < entries_.count(); ++i) {
        if (const ZtDbItemKey* key = entries_.data()[i]) {
            names.append(db_obj_->get_name(key));
        }
    }
    return true;
}

void ZtDbObjectTable::list_by_valid_indices(ZtArray<unsigned int>& indices) const {
    indices.set_size(0, false);
    indices.set_capacity(0, false);
    for (std::uint64_t i = 0; i < entries_.count(); ++i) {
        if (entries_.data()[i] != nullptr) {
            indices.append(static_cast<unsigned int>(i));
        }
    }
}

std::uint64_t ZtDbObjectTable::n_valid_entries() const {
    const ZtDbItemKey* const* slots = entries_.data();
    return static_cast<std::uint64_t>(std::count_if(
        slots, slots + entries_.count(), [](const ZtDbItemKey* key) { return key != nullptr; }));
}

// Entry changes. The table changes its slots only after the database object's ok().

bool ZtDbObjectTable::append_entry(const ZtObject& object) {
    if (!is_resizable() || db_obj_ == nullptr) {
        return false;
    }
    ZtDbItemKey* handed_back = nullptr;
    const ZtResult result = db_obj_->append_object(object, handed_back, table_key_);
    // Owned from here, so that a refusal or a throw while the array grows destroys it.
    KeyOwner new_key(handed_back);
    if (!result.ok() || new_key == nullptr) {
        return false;
    }
    entries_.append(new_key.get());
    new_key.release();
    return true;
}

bool ZtDbObjectTable::delete_entry(unsigned int index) {
    if (db_obj_ == nullptr || index >= entries_.count()) {
        return false;
    }
    if (index == active_index_ && !reset_active_entry()) {
        return false;
    }
    ZtDbItemKey*& slot = entries_.data()[index];
    if (slot == nullptr) {
        return true;
    }
    if (!db_obj_->delete_object(slot).ok()) {
        return false;
    }
    delete slot;
    slot = nullptr;
    return true;
}

bool ZtDbObjectTable::erase_entry(unsigned int index) {
    if (!ZtDbObjectTable::delete_entry(index)) {
        return false;
    }
    ZtDbItemKey** slots = entries_.data();
    std::copy(slots + index + 1, slots + entries_.count(), slots + index);
    entries_.remove_last();
    if (active_index_ != NO_INDEX && active_index_ > index) {
        --active_index_;
    }
    return true;
}

bool ZtDbObjectTable::remove_entry(unsigned int index) {
    return erase_entry(index);
}

bool ZtDbObjectTable::rename_entry(unsigned int index, const ZtString& name) {
    if (index >= entries_.count() || db_obj_ == nullptr) {
        return false;
    }
    const ZtDbItemKey* key = entries_.data()[index];
    return key != nullptr && db_obj_->set_name(key, name).ok();
}

bool ZtDbObjectTable::replace_entry(unsigned int index, const ZtObject& object) {
    if (index >= entries_.count() || db_obj_ == nullptr) {
        return false;
    }
    const ZtDbItemKey* key = entries_.data()[index];
    return key != nullptr && db_obj_->replace_object(key, object).ok();
}

bool ZtDbObjectTable::resize(std::uint64_t count) {
    const std::uint64_t slots = entries_.count();
    if (count == 0) {
        for (std::uint64_t i = 0; i < entries_.count(); ++i) {
            delete_entry(static_cast<unsigned int>(i));
        }
        // The keys whose deletion failed are still the table's: destroy them as the
        // destructor would, since the slots are cleared now.
        for (std::uint64_t i = 0; i < entries_.count(); ++i) {
            delete entries_.data()[i];
            entries_.data()[i] = nullptr;
        }
        entries_.set_size(0, true);
    } else if (count < slots) {
        for (std::uint64_t i = slots; i-- > count;) {
            erase_entry(static_cast<unsigned int>(i));
        }
    } else if (count > slots) {
        // The capacity that appending the empty slots one at a time would reach, in one
        // block: the appends themselves would copy the block at every step of the policy,
        // a cost that grows with the square of the count. A capacity no block can have
        // throws here, before anything changes, as the append that needed it would. The
        // slots added read as empty (the block's spare slots are null).
        const std::uint64_t capacity =
            ztdb_internal::append_reach_capacity(entries_.capacity(), count);
        if (capacity > entries_.capacity()) {
            entries_.set_capacity(capacity, true);
        }
        entries_.set_size(count, true);
    }
    return false;
}

// Walks.

ZtConstDbObjectTableIterator ZtDbObjectTable::begin() const {
    return ZtConstDbObjectTableIterator(entries_.stl_begin());
}

ZtConstDbObjectTableIterator ZtDbObjectTable::end() const {
    return ZtConstDbObjectTableIterator(entries_.stl_end());
}
