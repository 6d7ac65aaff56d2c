// ZtDbSqliteTable: a resizable object table over a ZtDbSqliteObj. The table is an item of
// the database, found by its name among the top items; its entries are that item's
// children, loaded into the slots in their stored order.
#ifndef ZTDBSQLITETABLE_I_H
#define ZTDBSQLITETABLE_I_H

#include "ztdbsqlite_export.h"

#include <ztdbobjecttable_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <cstdint>

class ZtDbSqliteObj;

class ZTDBSQLITE_EXPORT ZtDbSqliteTable : public ZtDbObjectTable {
public:
    // An empty, resizable table named `name` over `db_obj`, which stays the caller's and
    // must outlive the table. Nothing is asked of the database until load_entries().
    ZtDbSqliteTable(ZtDbSqliteObj* db_obj, const ZtString& name);
    ~ZtDbSqliteTable() override;

    ZtDbSqliteTable(const ZtDbSqliteTable&) = delete;
    ZtDbSqliteTable& operator=(const ZtDbSqliteTable&) = delete;

    // Finds the table's item by name, creating it when there is none, then fills the slots
    // with the keys of its entries in their stored order, replacing what the table held.
    // Empty slots are not stored, so they do not come back. The active entry is reset.
    // On failure the table is unchanged; last_result() and the database object's
    // last_error() say why.
    bool load_entries() override;
    // ZtDbSqliteEntry::type_id().
    const ZtString* get_entry_type() const override;

    // Drops the slots from `index` on, destroying their keys without asking the database:
    // for forgetting entries whose creation a rolled-back transaction has undone.
    void discard_from(std::uint64_t index);

    // The answer of the last load_entries().
    const ZtResult& last_result() const noexcept { return last_result_; }

    // The type stored for table items.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    ZtDbSqliteObj* sqlite_ = nullptr;
    ZtResult last_result_;
};

#endif
