// Helpers shared by the SQLite module's tests: a temporary folder, a second connection to
// a database file, and a snapshot of a table's visible state.
#ifndef ZTDB_TESTS_SQLITE_TEST_SUPPORT_H
#define ZTDB_TESTS_SQLITE_TEST_SUPPORT_H

#include <ztdbsqlitemkey_i.h>
#include <ztdbsqliteobj_i.h>
#include <ztdbsqltable_i.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <process_runner.h>
#include <temp_files.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <grp.h>
#include <unistd.h>

namespace sqlite_test {

using test_files::read_file;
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

inline TableState state_of(const ZtDbSqlTable& table) {
    TableState state;
    for (unsigned int i = 0; i < table.size(); ++i) {
        const ZtDbSqlItemKey* key = ZtDbSqlItemKey::cast(table.get_itemkey_by_index(i));
        state.ids.push_back(key != nullptr ? key->id() : -1);
        ZtString name;
        table.get_name_by_index(i, name);
        state.names.push_back(name.c_str());
    }
    state.active = table.get_active_entry_index();
    state.offset = table.get_variable_table_offset();
    return state;
}

inline std::vector<std::string> names_of(const ZtDbSqlTable& table) {
    return state_of(table).names;
}

// Every file of a folder with its bytes: what a read must leave exactly as it was.
inline std::map<std::string, std::string> folder_contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

// The uid and gid of the unprivileged user that tests run the shell and the module as.
constexpr unsigned kNobody = 65534;

// Runs `body` in a child process as the unprivileged user (or in this process when the
// tests do not run as root) and fails the test when the body failed. The child reports
// its failures on the shared standard output.
template <typename Body>
void as_unprivileged_user(Body body) {
    if (geteuid() != 0) {
        body();
        return;
    }
    test_process::Process child(test_process::Command::call([&] {
                                    const bool dropped = setgroups(0, nullptr) == 0 &&
                                                         setgid(kNobody) == 0 &&
                                                         setuid(kNobody) == 0;
                                    if (dropped) {
                                        body();
                                    }
                                    return !dropped ? 3 : testing::Test::HasFailure() ? 1 : 0;
                                }).inherit_output());
    const int status = child.wait(60);
    ASSERT_NE(status, -1) << "the unprivileged part ended by a signal";
    EXPECT_NE(status, 3) << "cannot switch to the unprivileged user";
    EXPECT_EQ(status, 0) << "the unprivileged part failed (see above)";
}

} // namespace sqlite_test

#endif
