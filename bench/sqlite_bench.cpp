// Appending entries to a file database through the SQLite module's table, against the same
// rows inserted with raw prepared statements, each in one transaction; and the shell's
// load-file of a file of lines against the sqlite3 tool's .import of the same file, and
// against the same lines read and inserted with a prepared statement in one transaction.
#include "support/benchconfig.h"
#include "support/benchprocess.h"

#include <ztdbsqlentry_i.h>
#include <ztdbsqliteobj_i.h>
#include <ztdbsqltable_i.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// --- Loading a file of lines -----------------------------------------------------------------

// A file of this process's own beside the scratch database, removed at the end.
class ScratchText {
public:
    ScratchText(const char* suffix, const std::string& text)
        : path_((std::filesystem::temp_directory_path() /
                 ("ztdb-bench-" + std::to_string(::getpid()) + suffix))
                    .string()) {
        std::ofstream(path_, std::ios::binary) << text;
    }
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;
    ~ScratchText() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// kRows lines NAME<tab>PAYLOAD, as load-file reads them.
const ScratchText& load_source() {
    static const ScratchText source(".tsv", [] {
        std::string text;
        for (int i = 0; i < kRows; ++i) {
            text += row_name(i) + '\t' + kPayload + '\n';
        }
        return text;
    }());
    return source;
}

// The shell: `ztdb-shell FILE -c 'load-file SOURCE'` on a new file, a process of its own.
void BM_SqliteShellLoadFile(benchmark::State& state) {
    const ScratchFile file;
    for (auto _ : state) {
        state.PauseTiming();
        file.remove();
        state.ResumeTiming();
        const bench::ProgramRun run = bench::run_program(
            {ZTDB_SHELL_PATH, file.path(), "-c", "load-file " + load_source().path()});
        if (run.seconds < 0) {
            state.SkipWithError("ztdb-shell load-file failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The sqlite3 tool on a new file: the module's schema and settings, then .import of the same
// file in one transaction into a view of (name, payload) whose trigger inserts each line
// as the module's statement does, after the last sibling.
void BM_SqliteImport(benchmark::State& state) {
    const ScratchFile file;
    static const ScratchText script(".sql", "PRAGMA foreign_keys = ON;\n"
                                            "PRAGMA journal_mode = WAL;\n"
                                            "PRAGMA synchronous = NORMAL;\n"
                                            "CREATE TABLE ztdb_items("
                                            " id INTEGER PRIMARY KEY,"
                                            " parent INTEGER NULL REFERENCES ztdb_items(id)"
                                            " ON DELETE CASCADE,"
                                            " name TEXT NOT NULL,"
                                            " type TEXT NOT NULL,"
                                            " payload TEXT NOT NULL DEFAULT '',"
                                            " position INTEGER NOT NULL);\n"
                                            "CREATE INDEX ztdb_items_by_parent"
                                            " ON ztdb_items(parent, position);\n"
                                            "CREATE INDEX ztdb_items_by_name ON ztdb_items(name);\n"
                                            "INSERT INTO ztdb_items(parent, name, type, position)"
                                            " VALUES (NULL, 'main', 'ZtDbSqliteTable', 0);\n"
                                            "CREATE TEMP VIEW lines(name, payload) AS"
                                            " SELECT name, payload FROM ztdb_items;\n"
                                            "CREATE TEMP TRIGGER line_in INSTEAD OF INSERT ON lines"
                                            " BEGIN INSERT INTO ztdb_items(parent, name, type,"
                                            " payload, position) VALUES (1, NEW.name,"
                                            " 'ZtDbSqliteEntry', NEW.payload,"
                                            " (SELECT COALESCE(MAX(position), -1) + 1"
                                            " FROM ztdb_items WHERE parent IS 1)); END;\n"
                                            "BEGIN;\n"
                                            ".mode tabs\n"
                                            ".bail on\n"
                                            ".import " +
                                                load_source().path() +
                                                " lines\n"
                                                "COMMIT;\n");
    for (auto _ : state) {
        state.PauseTiming();
        file.remove();
        state.ResumeTiming();
        const bench::ProgramRun run =
            bench::run_program({"sqlite3", "-bail", file.path()}, script.path().c_str());
        if (run.seconds < 0) {
            state.SkipWithError("sqlite3 .import failed (is the sqlite3 tool installed?)");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// In this process: the same file read line by line, each line split at its tab and inserted
// with the module's statement, prepared once, in one transaction on a new file set up as
// the module sets up its own.
void BM_SqlitePreparedLoad(benchmark::State& state) {
    const ScratchFile file;
    for (auto _ : state) {
        state.PauseTiming();
        file.remove();
        state.ResumeTiming();
        sqlite3* db = nullptr;
        bool inserted = open_raw(file.path(), db);
        const std::int64_t table_id = sqlite3_last_insert_rowid(db);
        sqlite3_stmt* insert = nullptr;
        inserted =
            inserted &&
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v3(db,
                               "INSERT INTO ztdb_items(parent, name, type, payload, position) "
                               "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(position), -1) + 1 "
                               "FROM ztdb_items WHERE parent IS ?1))",
                               -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr) == SQLITE_OK;
        std::ifstream in(load_source().path(), std::ios::binary);
        for (std::string line; inserted && std::getline(in, line);) {
            const std::size_t tab = line.find('\t');
            inserted =
                tab != std::string::npos && sqlite3_bind_int64(insert, 1, table_id) == SQLITE_OK &&
                sqlite3_bind_text(insert, 2, line.data(), static_cast<int>(tab), SQLITE_STATIC) ==
                    SQLITE_OK &&
                sqlite3_bind_text(insert, 3, "ZtDbSqliteEntry", -1, SQLITE_STATIC) == SQLITE_OK &&
                sqlite3_bind_text(insert, 4, line.data() + tab + 1,
                                  static_cast<int>(line.size() - tab - 1),
                                  SQLITE_STATIC) == SQLITE_OK &&
                sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
        }
        sqlite3_finalize(insert);
        inserted = inserted && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!inserted) {
            state.SkipWithError(sqlite3_errmsg(db));
        }
        sqlite3_close(db);
        if (!inserted) {
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

ZTDB_BENCHMARK(BM_SqliteTableAppend)->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_SqliteRawInsert)->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_SqliteShellLoadFile)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_SqliteImport)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_SqlitePreparedLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
