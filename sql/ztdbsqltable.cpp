#include "ztdbsqltable_i.h"

#include "ztdbsqlentry_i.h"
#include "ztdbsqlitemkey_i.h"
#include "ztdbsqlobj_i.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

const ZtString ZtDbSqlTable::class_name_("ZtDbSqlTable");

ZtDbSqlTable::ZtDbSqlTable(ZtDbSqlObj* db_obj, const ZtString& name)
    : ZtDbObjectTable(db_obj, name), sql_(db_obj) {
    resizable_ = true;
}

ZtDbSqlTable::~ZtDbSqlTable() = default;

// Runs `change` in a transaction of its own (a savepoint inside the caller's), committed
// when it answers true and rolled back otherwise, keeping the reason of the refusal.
template <typename Change>
bool ZtDbSqlTable::in_transaction(Change change) {
    if (!sql_->begin_transaction().ok()) {
        return false;
    }
    if (!change() || !sql_->commit_transaction().ok()) {
        sql_->undo_transaction();
        return false;
    }
    return true;
}

bool ZtDbSqlTable::load_entries() {
    return load(true);
}

bool ZtDbSqlTable::open_entries() {
    return load(false);
}

bool ZtDbSqlTable::load(bool with_slots) {
    if (sql_ == nullptr) {
        last_result_.set_code(ZtResult::FAILED);
        return false;
    }
    std::unique_ptr<ZtDbItemKey> table_key;
    const ZtDbItemKey* parent = table_key_;
    // The kept key may name an item that a rollback has taken back, or under a name that
    // a rollback has restored.
    std::vector<std::int64_t> ids;
    LoadVersion read;
    bool listed = false;       // ids and read hold the table's entries
    bool have_version = false; // read.version is read (an open without the entries)
    using Around = ZtDbSqlObj::Around;
    if (parent != nullptr) {
        // Read with its version and its entries in one statement where the driver can.
        ZtDbSqlObj::TableLoad found;
        last_result_ = sql_->read_table_item(parent, found, with_slots);
        if (last_result_.ok()) {
            name_ = found.name.c_str();
            ids.swap(found.ids);
            read.version = found.version;
            read.steady = found.steady;
            read.prefix = found.prefix;
            listed = with_slots;
            have_version = true;
        } else if (last_result_.code() == ZtResult::NOT_FOUND) {
            parent = nullptr;
        } else if (last_result_.code() != ZtResult::NOT_SUPPORTED) {
            return false; // a failed read: the table is left as it was
        }
    }
    if (parent != nullptr && !have_version) {
        // Without the entries, the version goes with the item's read.
        if (!with_slots && sql_->defer_version_read(parent, Around::BEFORE_NEXT).ok()) {
            have_version = true;
        }
        ZtString stored_name;
        last_result_ = sql_->table_name_of(parent, stored_name);
        if (have_version) {
            const ZtDbSqlError kept = sql_->last_failure();
            have_version =
                sql_->deferred_version(Around::BEFORE_NEXT, read.version).ok() && last_result_.ok();
            if (!last_result_.ok()) {
                sql_->refuse(kept.result.code(), kept.message); // the item's read says why
            }
        }
        if (last_result_.ok()) {
            name_ = stored_name;
        } else if (last_result_.code() == ZtResult::NOT_FOUND) {
            parent = nullptr;
        } else {
            return false; // a failed read: the table is left as it was
        }
    }
    if (parent == nullptr && with_slots && !sql_->is_transient()) {
        // Found and listed at once, where the driver can, with the version of that moment.
        ZtDbSqlObj::TableLoad found;
        last_result_ = sql_->load_table(name_, found);
        if (last_result_.ok()) {
            table_key = std::make_unique<ZtDbSqlItemKey>(found.table);
            parent = table_key.get();
            ids.swap(found.ids);
            read.version = found.version;
            read.steady = found.steady;
            read.prefix = found.prefix;
            listed = true;
        } else if (last_result_.code() != ZtResult::NOT_FOUND) {
            return false;
        }
    } else if (parent == nullptr && !sql_->is_transient()) {
        // Found with its version, in one statement where the driver can.
        std::int64_t id = 0;
        last_result_ = sql_->find_table_version(name_, id, read.version, read.prefix);
        if (last_result_.ok()) {
            table_key = std::make_unique<ZtDbSqlItemKey>(id);
            parent = table_key.get();
            have_version = true;
        } else if (last_result_.code() != ZtResult::NOT_FOUND) {
            return false;
        }
    } else if (parent == nullptr) {
        ZtDbItemKey* found = nullptr;
        last_result_ = sql_->find_table(name_, found);
        table_key.reset(found);
        if (last_result_.code() == ZtResult::NOT_FOUND && sql_->is_transient()) {
            // Nothing outlives an in-memory database, so the table may as well be there.
            last_result_ = sql_->find_or_create_table(name_, found);
            table_key.reset(found);
        }
        if (!last_result_.ok() && last_result_.code() != ZtResult::NOT_FOUND) {
            return false;
        }
        parent = table_key.get();
    }
    if (parent == nullptr) {
        // Not there yet: an empty table, made by the first append.
        load_version_ = LoadVersion();
        discard_from(0);
        delete table_key_;
        table_key_ = nullptr;
        active_index_ = NO_INDEX;
        last_result_ = ZtResult();
        return true;
    }
    if (!with_slots) {
        if (!have_version && !(last_result_ = sql_->table_version(parent, read.version)).ok()) {
            return false;
        }
        if (!read.prefix.known && !read_prefix_at_version(parent, read)) {
            return false;
        }
        discard_from(0);
        if (table_key) {
            delete table_key_;
            table_key_ = table_key.release();
        }
        active_index_ = NO_INDEX;
        load_version_ = read;
        return true;
    }
    if (!listed) {
        // The version is read on both sides of the listing, in its round trip where the
        // driver can: equal, they show that the entries are those of that version.
        last_result_ = sql_->list_with_version(parent, ids, read.version, read.steady);
        if (last_result_.code() == ZtResult::NOT_FOUND) {
            // The table's item went in between: a caller loading again finds what is there.
            last_result_ = ZtResult();
            read.steady = false;
        }
        if (!last_result_.ok()) {
            return false;
        }
        if (!read_prefix_at_version(parent, read)) {
            return false;
        }
    }

    // Build the new slots aside, so that the table changes only once all keys exist.
    ZtArray<ZtDbItemKey*, ZtAllocator<ZtDbItemKey*>> slots;
    slots.reserve_more(ids.size()); // one block for them all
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
        auto key = std::make_unique<ZtDbSqlItemKey>(id);
        slots.append(key.get());
        key.release();
    }
    owner.keep = true;

    entries_.swap(slots);
    for (std::uint64_t i = 0; i < slots.count(); ++i) {
        delete slots.data()[i];
    }
    if (table_key) {
        delete table_key_;
        table_key_ = table_key.release();
    }
    active_index_ = NO_INDEX;
    load_version_ = read;
    return true;
}

bool ZtDbSqlTable::read_prefix_at_version(const ZtDbItemKey* table, LoadVersion& read) {
    // Of the moment the version was read only when the version reads the same after it:
    // otherwise it stays unknown, and every change counts as one that may move entries.
    ZtDbSqlObj::Prefix prefix;
    last_result_ = sql_->read_prefix(table, prefix);
    std::int64_t after = 0;
    if (last_result_.ok() && prefix.known) {
        last_result_ = sql_->table_version(table, after);
    }
    if (!last_result_.ok()) {
        return false;
    }
    read.prefix = prefix.known && after == read.version ? prefix : ZtDbSqlObj::Prefix();
    return true;
}

const ZtString* ZtDbSqlTable::get_entry_type() const {
    return ZtDbSqlEntry::type_id();
}

bool ZtDbSqlTable::append_entries(const std::vector<ZtDbSqlEntry>& entries) {
    if (sql_ == nullptr || !is_resizable()) {
        return false;
    }
    std::vector<const ZtDbSqlEntry*> pointers;
    pointers.reserve(entries.size());
    for (const ZtDbSqlEntry& entry : entries) {
        pointers.push_back(&entry);
    }
    // Room for every key first, so that nothing can fail once the engine has them. A load
    // sends its entries batch after batch: the slots double when a batch does not fit, as
    // exact room per batch would copy them all at every batch.
    reserve_entry_batch(entries.size());
    std::vector<std::int64_t> ids;
    ZtDbItemKey* created = nullptr;
    // Inside the caller's transaction a refusal fails it, as any other change's would: a
    // transaction of the table's own only where the table is made with its entries.
    const bool ok = table_key_ != nullptr
                        ? sql_->append_entries(pointers, table_key_, ids).ok()
                        : in_transaction([&] {
                              if (!sql_->find_or_create_table(name_, created).ok()) {
                                  return false;
                              }
                              table_key_ = created;
                              return sql_->append_entries(pointers, table_key_, ids).ok();
                          });
    if (!ok) {
        if (created != nullptr && table_key_ == created) {
            table_key_ = nullptr;
        }
        delete created;
        return false;
    }
    for (std::int64_t id : ids) {
        adopt_entry(std::make_unique<ZtDbSqlItemKey>(id));
    }
    return true;
}

ZtResult ZtDbSqlTable::version(std::int64_t& version) const {
    version = 0;
    if (sql_ == nullptr) {
        return ZtResult(ZtResult::FAILED);
    }
    std::unique_ptr<ZtDbItemKey> found;
    const ZtDbItemKey* key = table_key_;
    if (key == nullptr) {
        ZtDbItemKey* table_key = nullptr;
        const ZtResult result = sql_->find_table(name_, table_key);
        found.reset(table_key);
        if (result.code() == ZtResult::NOT_FOUND) {
            return ZtResult(); // a table not made yet stands at 0, as a new one does
        }
        if (!result.ok()) {
            return result;
        }
        key = found.get();
    }
    return sql_->table_version(key, version);
}

void ZtDbSqlTable::discard_from(std::uint64_t index) {
    drop_entries_from(index);
}

bool ZtDbSqlTable::append_entry(const ZtObject& object) {
    if (table_key_ != nullptr || sql_ == nullptr || !is_resizable()) {
        return ZtDbObjectTable::append_entry(object);
    }
    const std::uint64_t before = entries_.count();
    ZtDbItemKey* created = nullptr;
    const bool ok = in_transaction([&] {
        if (!sql_->find_or_create_table(name_, created).ok()) {
            return false;
        }
        table_key_ = created;
        return ZtDbObjectTable::append_entry(object);
    });
    if (!ok) {
        // The rollback took the new table item and its entry back.
        discard_from(before);
        if (table_key_ == created) {
            table_key_ = nullptr;
        }
        delete created;
    }
    return ok;
}

bool ZtDbSqlTable::rename_table(const ZtString& name) {
    if (sql_ == nullptr) {
        return ZtDbObjectTable::set_name(name);
    }
    return in_transaction([&] {
        ZtDbItemKey* found = nullptr;
        const ZtResult taken = sql_->find_table(name, found);
        const std::unique_ptr<ZtDbItemKey> owner(found);
        if (taken.ok() && (table_key_ == nullptr || !found->same_key(table_key_))) {
            sql_->refuse(ZtResult::DUPLICATE,
                         std::string("a table named \"") + name.c_str() + "\" already exists");
            return false;
        }
        if (!taken.ok() && taken.code() != ZtResult::NOT_FOUND) {
            return false;
        }
        const ZtString old_name = name_;
        if (!ZtDbObjectTable::set_name(name)) {
            name_ = old_name;
            return false;
        }
        return true;
    });
}

bool ZtDbSqlTable::set_name(const ZtString& name) {
    return rename_table(name);
}

bool ZtDbSqlTable::set_name(const char* name) {
    return rename_table(ZtString(name));
}

bool ZtDbSqlTable::resize(std::uint64_t count) {
    // Entry by entry, a refusal leaves the rest to go on, as in the base table, unless it
    // ended the transaction the entries go in (SQLite rolls it back on an interrupt, a full
    // disk or a trigger's ROLLBACK): each change after it would be committed on its own, the
    // entries before it back, so the table stops there.
    // An interrupt stops it too, whether or not the engine ended the transaction.
    const auto ended = [this](int depth) {
        return (depth > 0 && sql_->transaction_depth() < depth) || sql_->interrupt_requested();
    };
    if (sql_ != nullptr && count != 0 && count < entries_.count()) {
        const int depth = sql_->transaction_depth();
        for (std::uint64_t i = entries_.count(); i-- > count;) {
            if (!erase_entry(static_cast<unsigned int>(i)) && ended(depth)) {
                break;
            }
        }
        return false;
    }
    if (count != 0 || sql_ == nullptr || table_key_ == nullptr || entries_.count() == 0 ||
        (active_index_ != NO_INDEX && !reset_active_entry())) {
        return ZtDbObjectTable::resize(count);
    }
    // One statement holds only when the slots hold exactly the stored children in their
    // order; otherwise entries outside the slots would go too, so each goes on its own.
    std::vector<std::int64_t> expected;
    expected.reserve(entries_.count());
    bool row_keys = true;
    for (std::uint64_t i = 0; i < entries_.count() && row_keys; ++i) {
        if (const ZtDbItemKey* slot = entries_.data()[i]) {
            const ZtDbSqlItemKey* key = ZtDbSqlItemKey::cast(slot);
            row_keys = key != nullptr;
            expected.push_back(key != nullptr ? key->id() : 0);
        }
    }
    bool in_step = false;
    std::uint64_t deleted = 0;
    const ZtResult result =
        row_keys ? sql_->delete_children(table_key_, expected, in_step, deleted) : ZtResult();
    if (result.ok() && !in_step) {
        in_transaction([&] {
            const int own = sql_->transaction_depth();
            for (std::uint64_t i = 0; i < entries_.count(); ++i) {
                if (!delete_entry(static_cast<unsigned int>(i)) && ended(own)) {
                    return false;
                }
            }
            return true;
        });
    }
    // The slots go whatever the database answered, as with the base table; what a refusal
    // kept in the database comes back on reload.
    discard_from(0);
    return false;
}

unsigned int ZtDbSqlTable::get_index_by_name(const ZtString& name) const {
    if (entries_.count() == 0) {
        last_read_ = ZtResult();
        return NO_INDEX;
    }
    if (sql_ == nullptr || *name.c_str() == '\0') {
        // An empty name also matches an entry whose item is missing: ask per entry.
        last_read_ = ZtResult();
        return ZtDbObjectTable::get_index_by_name(name);
    }
    std::vector<std::int64_t> ids;
    last_read_ = table_key_ != nullptr ? sql_->ids_named(table_key_, name, ids) : ZtResult();
    if (!last_read_.ok() || ids.empty()) {
        return NO_INDEX;
    }
    std::sort(ids.begin(), ids.end());
    for (std::uint64_t i = 0; i < entries_.count(); ++i) {
        const ZtDbSqlItemKey* key = ZtDbSqlItemKey::cast(entries_.data()[i]);
        if (key != nullptr && std::binary_search(ids.begin(), ids.end(), key->id())) {
            return static_cast<unsigned int>(i);
        }
    }
    return NO_INDEX;
}

ZtResult ZtDbSqlTable::visit_slots(const SlotVisitor& visit) const {
    const std::uint64_t n = entries_.count();
    std::uint64_t next = 0;
    if (sql_ != nullptr && table_key_ != nullptr && n > 0) {
        last_read_ = sql_->for_each_child_name(
            table_key_, [&](std::int64_t id, const char* name, std::size_t bytes) {
                for (; next < n && entries_.data()[next] == nullptr; ++next) {
                    visit(next, nullptr, "", 0);
                }
                const ZtDbItemKey* slot = next < n ? entries_.data()[next] : nullptr;
                const ZtDbSqlItemKey* key = ZtDbSqlItemKey::cast(slot);
                if (key == nullptr || key->id() != id) {
                    return false; // out of step: the rest is asked per entry
                }
                visit(next++, slot, name, bytes);
                return true;
            });
        if (!last_read_.ok()) {
            return last_read_;
        }
    }
    ZtString name;
    for (; next < n; ++next) {
        const ZtDbItemKey* slot = entries_.data()[next];
        if (slot == nullptr || sql_ == nullptr) {
            visit(next, slot, "", 0);
            continue;
        }
        const ZtResult read = sql_->name_of(slot, name);
        if (!read.ok() && read.code() != ZtResult::NOT_FOUND) {
            last_read_ = read;
            return read;
        }
        visit(next, slot, name.c_str(), std::strlen(name.c_str()));
    }
    last_read_ = ZtResult();
    return last_read_;
}

bool ZtDbSqlTable::list_by_name(ZtArray<ZtString>& names) const {
    if (sql_ == nullptr) {
        return false;
    }
    ZtArray<ZtString> found;
    found.set_capacity(n_valid_entries(), false);
    const ZtResult read =
        visit_slots([&](std::uint64_t, const ZtDbItemKey* key, const char* name, std::size_t) {
            if (key != nullptr) {
                found.append(ZtString(name));
            }
        });
    if (!read.ok()) {
        return false;
    }
    names.swap(found);
    return true;
}

void ZtDbSqlTable::debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const {
    if (sql_ == nullptr) {
        last_read_ = ZtResult();
        ZtDbObjectTable::debug(journal, level, flag, indent);
        return;
    }
    // The base table's dump, line for line, with the names read in one query.
    const int field_indent = indent + Zt_DebugIndentStep();
    const int entry_indent = field_indent + Zt_DebugIndentStep();
    if (level <= 1) {
        last_read_ = ZtResult();
        return;
    }
    debug_header(journal, indent, field_indent);
    ZtResult object_read;
    const ZtResult names_read = visit_slots(
        [&](std::uint64_t index, const ZtDbItemKey* key, const char* name, std::size_t) {
            if (!object_read.ok()) {
                return; // a failed read ends the dump
            }
            Zt_DebugIndentation(journal, entry_indent);
            journal << index << ".   " << name << ztEndExpr;
            if (level != 3 || key == nullptr) {
                return;
            }
            ZtObject* object = nullptr;
            object_read = sql_->get_object(key, object);
            // The object is the table's to destroy, also when its dump throws.
            const std::unique_ptr<ZtObject> owner(object);
            if (object_read.code() == ZtResult::NOT_FOUND) {
                object_read = ZtResult(); // gone meanwhile: no object, as the base shows it
            }
            if (owner != nullptr) {
                owner->debug(journal, level, flag, entry_indent);
            }
        });
    last_read_ = names_read.ok() ? object_read : names_read;
}
