// Database files made by the SQLite module itself, for the peers that write the same rows
// another way (raw statements, the sqlite3 tool): the driver writes its schema, its file
// settings (the write-ahead log) and the table's item, as the shell's first change does,
// and the peers add their rows to that.
#ifndef BENCHSQLITE_H
#define BENCHSQLITE_H

#include "benchsql.h"

#include <ztdbsqliteobj_i.h>

#include <cstdint>
#include <string>

namespace bench {

/// Opens (creating) the file at `path` through the module and makes the table `table` in
/// it; answers the id of the table's item, or -1 with `error` saying why. `db` stays open
/// on the file, with the module's connection settings, for a peer's raw statements
/// (native_handle()).
inline std::int64_t open_module_file(ZtDbSqliteObj& db, const std::string& path, const char* table,
                                     std::string& error) {
    if (!db.open(ZtString(path.c_str())).ok()) {
        error = db.last_error().c_str();
        return -1;
    }
    return module_table(db, table, error);
}

/// The same, closing the file again: a file for a program to add its rows to.
inline std::int64_t make_module_file(const std::string& path, const char* table,
                                     std::string& error) {
    ZtDbSqliteObj db;
    return open_module_file(db, path, table, error);
}

} // namespace bench

#endif
