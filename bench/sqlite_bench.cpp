// Appending entries to a file database through the SQLite module's table, against the same
// rows inserted with raw prepared statements, each in one transaction.
#include "support/benchconfig.h"

#include <ztdbsqlentry_i.h>
#include <ztdbsqliteobj_i.h>
#include <ztdbsqltable_i.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int kRows = 100000;

// A database file of this process's own, removed with its log before and after each use.
class ScratchFile {
public:
    ScratchFile()
        : path_((std::filesystem::temp_directory_path() /
                 ("ztdb-bench-" + std::to_string(::getpid()) + ".db"))
                    .string()) {
        remove();
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { remove(); }

    const std::string& path() const noexcept { return path_; }
    void remove() const {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::error_code ignored;
            std::filesystem::remove(path_ + suffix, ignored);
        }
    }

private:
    std::string path_;
};

std::string row_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "entry%06d", i);
    return name;
}

const char* const kPayload = "the payload of an entry";

void BM_SqliteTableAppend(benchmark::State& state) {
    const ScratchFile file;
    for (auto _ : state) {
        state.PauseTiming();
        file.remove();
        auto db = std::make_unique<ZtDbSqliteObj>();
        if (!db->open(ZtString(file.path().c_str())).ok()) {
            state.SkipWithError(db->last_error().c_str());
            break;
        }
        auto table = std::make_unique<ZtDbSqlTable>(db.get(), ZtString("bench"));
        table->load_entries();
        state.ResumeTiming();

        bool appended = db->begin_transaction().ok();
        for (int i = 0; i < kRows && appended; ++i) {
            appended = table->append_entry(
                ZtDbSqlEntry(ZtString(row_name(i).c_str()), ZtString(kPayload)));
        }
        appended = appended && db->commit_transaction().ok();

        state.PauseTiming();
        if (!appended) {
            state.SkipWithError(db->last_error().c_str());
            break;
        }
        // Closing is not part of appending: the table drops its keys, the rows stay.
        table.reset();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The connection set up as the module sets up its own, and the table item it would make.
bool open_raw(const std::string& path, sqlite3*& db) {
    const char* const setup =
        "PRAGMA foreign_keys = ON;"
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
        "CREATE TABLE IF NOT EXISTS ztdb_items("
        " id INTEGER PRIMARY KEY,"
        " parent INTEGER NULL REFERENCES ztdb_items(id) ON DELETE CASCADE,"
        " name TEXT NOT NULL,"
        " type TEXT NOT NULL,"
        " payload TEXT NOT NULL DEFAULT '',"
        " position INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS ztdb_items_by_parent ON ztdb_items(parent, position);"
        "CREATE INDEX IF NOT EXISTS ztdb_items_by_name ON ztdb_items(name);"
        "INSERT INTO ztdb_items(parent, name, type, payload, position)"
        " VALUES (NULL, 'bench', 'ZtDbSqliteTable', '', 0);";
    return sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
           sqlite3_exec(db, setup, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void BM_SqliteRawInsert(benchmark::State& state) {
    const ScratchFile file;
    for (auto _ : state) {
        state.PauseTiming();
        file.remove();
        sqlite3* db = nullptr;
        if (!open_raw(file.path(), db)) {
            state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_close(db);
            break;
        }
        const std::int64_t table_id = sqlite3_last_insert_rowid(db);
        state.ResumeTiming();

        // The module's own statement: the new row goes after its last sibling.
        sqlite3_stmt* insert = nullptr;
        bool inserted =
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v3(db,
                               "INSERT INTO ztdb_items(parent, name, type, payload, position) "
                               "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(position), -1) + 1 "
                               "FROM ztdb_items WHERE parent IS ?1))",
                               -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr) == SQLITE_OK;
        for (int i = 0; i < kRows && inserted; ++i) {
            const std::string name = row_name(i);
            inserted =
                sqlite3_bind_int64(insert, 1, table_id) == SQLITE_OK &&
                sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_STATIC) == SQLITE_OK &&
                sqlite3_bind_text(insert, 3, "ZtDbSqliteEntry", -1, SQLITE_STATIC) == SQLITE_OK &&
                sqlite3_bind_text(insert, 4, kPayload, -1, SQLITE_STATIC) == SQLITE_OK &&
                sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
            benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
        }
        sqlite3_finalize(insert);
        inserted = inserted && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;

        state.PauseTiming();
        if (!inserted) {
            state.SkipWithError(sqlite3_errmsg(db));
        }
        sqlite3_close(db);
        state.ResumeTiming();
        if (!inserted) {
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

ZTDB_BENCHMARK(BM_SqliteTableAppend)->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_SqliteRawInsert)->Unit(benchmark::kMillisecond);
