// What the database benchmarks ask of the SQL layer: a table made the module's way, so that
// the peers write into the schema the driver itself wrote instead of a copy of it that
// could drift from the driver's; and the library's side of the append pairs.
#ifndef BENCHSQL_H
#define BENCHSQL_H

#include "benchnames.h"
#include "benchsteps.h"

#include <ztdbitemkey_i.h>
#include <ztdbsqlentry_i.h>
#include <ztdbsqlitemkey_i.h>
#include <ztdbsqlobj_i.h>
#include <ztdbsqltable_i.h>
#include <ztstring_i.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bench {

/// Finds or makes the table `name` on the open `db` through the SQL layer (the driver
/// writes its schema first where the database has none) and answers the id of its item;
/// -1, with `error` saying why, when that fails.
inline std::int64_t module_table(ZtDbSqlObj& db, const char* name, std::string& error) {
    ZtDbItemKey* made = nullptr;
    const ZtResult result = db.find_or_create_table(ZtString(name), made);
    const std::unique_ptr<ZtDbItemKey> key(made);
    const ZtDbSqlItemKey* table = ZtDbSqlItemKey::cast(key.get());
    if (!result.ok() || table == nullptr) {
        error = std::string("cannot make the table: ") + db.last_error().c_str();
        return -1;
    }
    return table->id();
}

/// The library's side of an append pair on the driver `Database`: per iteration, outside
/// the timing, `open` opens a new database object on a fresh database and the table `name`
/// is loaded over it; timed, every row of `rows` is appended with append_entry in one
/// transaction of the database object; then, outside the timing again, the table drops its
/// keys and the database object closes (the rows stay).
template <class Database>
void run_table_appends(benchmark::State& state, const Rows& rows, const char* name,
                       const std::function<bool(Database& db, std::string& error)>& open) {
    std::unique_ptr<Database> db;
    std::unique_ptr<ZtDbSqlTable> table;
    run_steps(state, static_cast<std::int64_t>(rows.size()),
              {[&](std::string& error) {
                   db = std::make_unique<Database>();
                   table = std::make_unique<ZtDbSqlTable>(db.get(), ZtString(name));
                   if (!open(*db, error)) {
                       return false;
                   }
                   error = db->last_error().c_str();
                   return table->load_entries();
               },
               [&](std::string& error) {
                   bool appended = db->begin_transaction().ok();
                   for (const auto& [entry_name, payload] : rows) {
                       appended = appended &&
                                  table->append_entry(ZtDbSqlEntry(ZtString(entry_name.c_str()),
                                                                   ZtString(payload.c_str())));
                   }
                   appended = appended && db->commit_transaction().ok();
                   if (!appended) {
                       error = db->last_error().c_str();
                   }
                   return appended;
               },
               [&](std::string&) {
                   table.reset();
                   db.reset();
                   return true;
               }});
}

} // namespace bench

#endif
