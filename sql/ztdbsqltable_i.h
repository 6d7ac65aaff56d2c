/// @file
/// ZtDbSqlTable: a resizable object table over any ZtDbSqlObj, the one table class of every
/// SQL engine. The table is an item of the database, found by its name among the top items;
/// its entries are that item's children, loaded into the slots in their stored order.
/// Lookups and listings ask the engine once per call, not once per entry, and answer as the
/// base table does. One creation policy for every engine: loading never writes; a missing
/// table loads as empty and is created by the first append (at once in a database nothing
/// outlives).
#ifndef ZTDBSQLTABLE_I_H
#define ZTDBSQLTABLE_I_H

#include "ztdbsql_export.h"
#include "ztdbsqlentry_i.h"
#include "ztdbsqlobj_i.h"

#include <ztdbobjecttable_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class ZtDbSqlObj;

/// The resizable object table of every SQL engine, over any ZtDbSqlObj.
class ZTDBSQL_EXPORT ZtDbSqlTable : public ZtDbObjectTable {
public:
    /// Called for every slot in index order: its index, its key (null for an empty slot)
    /// and the entry's name (empty for an empty slot or a missing item), `bytes` long and
    /// valid during the call only.
    using SlotVisitor = std::function<void(std::uint64_t index, const ZtDbItemKey* key,
                                           const char* name, std::size_t bytes)>;

    /// An empty, resizable table named `name` over `db_obj`, which stays the caller's and
    /// must outlive the table. Nothing is asked of the database until load_entries().
    ZtDbSqlTable(ZtDbSqlObj* db_obj, const ZtString& name);
    ~ZtDbSqlTable() override;

    ZtDbSqlTable(const ZtDbSqlTable&) = delete;
    ZtDbSqlTable& operator=(const ZtDbSqlTable&) = delete;

    /// Finds the table's item by name, then fills the slots with the keys of its entries in
    /// their stored order, replacing what the table held. A table that does not exist yet
    /// (exists() false) loads as empty; it is created by the first append, and in a
    /// transient database at once. Empty slots are not stored, so they do not come
    /// back. The active entry is reset. On failure the table is unchanged; last_result()
    /// and the database object's last_error() say why.
    bool load_entries() override;
    /// Finds the table's item as load_entries() does, and empties the slots instead of
    /// loading them: for a caller that asks the database about the entries itself (their
    /// count, a name's index, a streamed listing) and loads the slots only when it needs
    /// them. Holds nothing per entry. Answers and fails as load_entries().
    bool open_entries();
    /// ZtDbSqlEntry::type_id().
    const ZtString* get_entry_type() const override;

    /// Appends copies of `entries` as new last entries, all or nothing, creating the table
    /// first when it does not exist (in the same transaction); sent at once where the
    /// engine can (ZtDbSqlObj::append_entries). On failure the table is unchanged and the
    /// database object says why.
    bool append_entries(const std::vector<ZtDbSqlEntry>& entries);
    /// The table's version as the engine keeps it (ZtDbSqlObj::table_version), 0 while the
    /// table does not exist.
    ZtResult version(std::int64_t& version) const;

    /// Whether the table's item exists in the database (as of the last load or change).
    bool exists() const noexcept { return table_key_ != nullptr; }

    /// Creates the table's item first when it does not exist, in one transaction with the
    /// entry; otherwise as the base table.
    bool append_entry(const ZtObject& object) override;
    /// Refused (false, DUPLICATE, the name kept) when another table of the database has it;
    /// otherwise as the base table. Check and rename run in one transaction.
    bool set_name(const ZtString& name) override;
    bool set_name(const char* name) override;
    /// resize(0) deletes every entry with one statement inside one transaction when the
    /// slots hold exactly the table's stored entries in order (as after load_entries()),
    /// and entry by entry as the base table otherwise; other counts as the base table.
    /// The slots are empty afterwards either way. Entry by entry, a refusal that ended the
    /// transaction around them (SQLite rolls it back on an interrupt) stops the resize there,
    /// so that no entry after it is changed outside that transaction. Always false: read
    /// size().
    bool resize(std::uint64_t count) override;
    /// The lowest index whose entry has the name, found through the name index.
    unsigned int get_index_by_name(const ZtString& name) const override;
    using ZtDbObjectTable::get_index_by_name;
    /// The names of the valid entries in index order, read with one streamed query; false,
    /// with `names` untouched, without a database object or when a read fails
    /// (last_read()).
    bool list_by_name(ZtArray<ZtString>& names) const override;
    /// The base table's dump, line for line, with every name read in one streamed query
    /// (and at level 3 each object on its own). A failed read ends the dump early;
    /// last_read() tells.
    void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const override;

    /// Visits every slot (see SlotVisitor) reading the names with one streamed query, and
    /// one lookup per entry only where the slots and the stored order differ. Ends at the
    /// first failed read and answers it; a missing item is an empty name, not a failure.
    ZtResult visit_slots(const SlotVisitor& visit) const;

    /// Drops the slots from `index` on, destroying their keys without asking the database:
    /// for forgetting entries whose creation a rolled-back transaction has undone.
    void discard_from(std::uint64_t index);

    /// The answer of the last load_entries().
    const ZtResult& last_result() const noexcept { return last_result_; }

    /// The table's version (ZtDbSqlObj::table_version) around the last load_entries():
    /// read just before and just after the listing of its entries, in the listing's round
    /// trip where the driver can.
    struct LoadVersion {
        std::int64_t version = 0; ///< read before the listing; 0 for a missing table
        bool steady = true;       ///< false when another client's change landed in between
        /// What moves the entries, as of that version (ZtDbSqlObj::Prefix); not known where
        /// the driver cannot tell or a change came between the reads.
        ZtDbSqlObj::Prefix prefix;
    };
    /// What the last successful load_entries() or open_entries() read (see LoadVersion;
    /// an open reads the version once, with the table's item where the driver can).
    const LoadVersion& load_version() const noexcept { return load_version_; }
    /// The answer of the last lookup, listing or dump; the database object's last_error()
    /// has the message.
    const ZtResult& last_read() const noexcept { return last_read_; }

    /// The type stored for table items.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    bool load(bool with_slots);
    bool read_prefix_at_version(const ZtDbItemKey* table, LoadVersion& read);
    bool rename_table(const ZtString& name);
    template <typename Change>
    bool in_transaction(Change change);

    static const ZtString class_name_;
    ZtDbSqlObj* sql_ = nullptr;
    ZtResult last_result_;
    mutable ZtResult last_read_;
    LoadVersion load_version_;
};

#endif
