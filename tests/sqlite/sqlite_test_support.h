// Helpers shared by the SQLite module's tests: a temporary folder, a second connection to
// a database file, and a snapshot of a table's visible state.
#ifndef ZTDB_TESTS_SQLITE_TEST_SUPPORT_H
#define ZTDB_TESTS_SQLITE_TEST_SUPPORT_H

#include <ztdbsqliteitemkey_i.h>
#include <ztdbsqliteobj_i.h>
#include <ztdbsqlitetable_i.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <temp_files.h>

#include <string>
#include <vector>

namespace sqlite_test {

using test_files::TempDir;
using test_files::write_file;

// A plain SQLite connection of its own, as another program would hold.
class OtherConnection {
public:
    explicit OtherConnection(const std::string& path, bool create = false) {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
        }
    }
    ~OtherConnection() { sqlite3_close_v2(db_); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
        }
        sqlite3_free(error);
    }
    long long count(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        long long value = -1;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3* db_ = nullptr;
};

// What a caller can see of a table: its slots (key id or -1 for empty, and name), its
// active index and its offset.
struct TableState {
    std::vector<long long> ids;
    std::vector<std::string> names;
    unsigned int active = 0;
    unsigned int offset = 0;
    bool operator==(const TableState& other) const {
        return ids == other.ids && names == other.names && active == other.active &&
               offset == other.offset;
    }
};

inline TableState state_of(const ZtDbSqliteTable& table) {
    TableState state;
    for (unsigned int i = 0; i < table.size(); ++i) {
        const ZtDbSqliteItemKey* key = ZtDbSqliteItemKey::cast(table.get_itemkey_by_index(i));
        state.ids.push_back(key != nullptr ? key->id() : -1);
        ZtString name;
        table.get_name_by_index(i, name);
        state.names.push_back(name.c_str());
    }
    state.active = table.get_active_entry_index();
    state.offset = table.get_variable_table_offset();
    return state;
}

inline std::vector<std::string> names_of(const ZtDbSqliteTable& table) {
    return state_of(table).names;
}

} // namespace sqlite_test

#endif
