// ZtDbPgTable: a resizable object table over a ZtDbPgObj. The table is an item of the
// database, found by its name among the top items; its entries are that item's children,
// loaded into the slots in their stored order. Lookups by name and the name listing run
// as one query each instead of one per entry.
#ifndef ZTDBPGTABLE_I_H
#define ZTDBPGTABLE_I_H

#include "ztdbpg_export.h"

#include <ztdbobjecttable_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <cstdint>
#include <vector>

class ZtDbPgEntry;
class ZtDbPgObj;

class ZTDBPG_EXPORT ZtDbPgTable : public ZtDbObjectTable {
public:
    // An empty, resizable table named `name` over `db_obj`, which stays the caller's and
    // must outlive the table. Nothing is asked of the server until load_entries().
    ZtDbPgTable(ZtDbPgObj* db_obj, const ZtString& name);
    ~ZtDbPgTable() override;

    ZtDbPgTable(const ZtDbPgTable&) = delete;
    ZtDbPgTable& operator=(const ZtDbPgTable&) = delete;

    // Finds the table's item by name, creating it when there is none (unless
    // set_create_on_load(false): then a missing table is NOT_FOUND), then fills the slots
    // with the keys of its entries in their stored order, replacing what the table held.
    // Empty slots are not stored, so they do not come back. The active entry is reset.
    // On failure the table is unchanged; last_result() and the database object's
    // last_error() say why.
    bool load_entries() override;
    // ZtDbPgEntry::type_id().
    const ZtString* get_entry_type() const override;
    // The lowest index whose entry is named `name`, asking the server once; NO_INDEX when
    // none is or the server cannot answer (last_error() tells which).
    unsigned int get_index_by_name(const ZtString& name) const override;
    using ZtDbObjectTable::get_index_by_name;
    // The names of the valid entries in index order, read in one query; false, with
    // `names` untouched, when the server cannot answer.
    bool list_by_name(ZtArray<ZtString>& names) const override;

    // Appends copies of `entries` as new last entries, sent to the server in batches
    // (ZtDbPgObj::append_entries): much faster than one append_entry per entry. All or
    // nothing; on failure the table is unchanged and the database object says why.
    bool append_entries(const std::vector<ZtDbPgEntry>& entries);

    // As the base table, but a name the database refuses (another table has it) is not
    // kept: the table goes on naming the item it was loaded from.
    bool set_name(const ZtString& name) override;
    bool set_name(const char* name) override;

    // Whether load_entries() creates a missing table (the default) or answers NOT_FOUND.
    void set_create_on_load(bool create) noexcept { create_on_load_ = create; }
    // Drops the slots from `index` on, destroying their keys without asking the server:
    // for forgetting entries whose creation a rolled-back transaction has undone.
    void discard_from(std::uint64_t index);

    // The answer of the last load_entries().
    const ZtResult& last_result() const noexcept { return last_result_; }

    // The type stored for table items.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    ZtDbPgObj* pg_ = nullptr;
    ZtResult last_result_;
    bool create_on_load_ = true;
};

#endif
