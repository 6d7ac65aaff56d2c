// Appending entries to a file database through the SQLite module's table, against the same
// rows inserted with raw prepared statements, each in one transaction; and the shell's
// load-file of a file of lines against the sqlite3 tool's .import of the same file, and
// against the same lines read and inserted with a prepared statement in one transaction.
// The entries have names in no order (support/benchnames.h); the loads run once more with
// names in index order, the best case. Every peer writes into a file whose schema the
// module wrote, on the module's own connection where it runs in this process.
#include "support/benchconfig.h"
#include "support/benchfiles.h"
#include "support/benchnames.h"
#include "support/benchsqlite.h"
#include "support/benchsteps.h"

#include <ztdbsqliteobj_i.h>

#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench::Order;

constexpr int kRows = 100000;

// The table the shell opens when told none.
const char* const kShellTable = "main";

// The module's own INSERT, the new row after its last sibling, prepared on `db`.
sqlite3_stmt* prepare_insert(sqlite3* db) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v3(db,
                       "INSERT INTO ztdb_items(parent, name, type, payload, position) "
                       "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(position), -1) + 1 "
                       "FROM ztdb_items WHERE parent IS ?1))",
                       -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
    return insert;
}

// One row through the prepared insert; the type is the tag the module stores its entries
// under.
bool insert_row(sqlite3_stmt* insert, std::int64_t table_id, const char* name, int name_bytes,
                const char* payload, int payload_bytes) {
    return sqlite3_bind_int64(insert, 1, table_id) == SQLITE_OK &&
           sqlite3_bind_text(insert, 2, name, name_bytes, SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_bind_text(insert, 3, "ZtDbSqliteEntry", -1, SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_bind_text(insert, 4, payload, payload_bytes, SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
}

// Runs `insert_all` with a prepared insert inside BEGIN IMMEDIATE ... COMMIT on `db`.
template <class InsertAll>
bool in_one_transaction(sqlite3* db, InsertAll&& insert_all, std::string& error) {
    bool inserted = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = inserted ? prepare_insert(db) : nullptr;
    inserted = inserted && insert != nullptr && insert_all(insert);
    sqlite3_finalize(insert);
    inserted = inserted && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!inserted) {
        error = sqlite3_errmsg(db);
    }
    return inserted;
}

// `entries`, one insert each.
bool insert_rows(sqlite3_stmt* insert, std::int64_t table_id, const bench::Rows& entries) {
    for (const auto& [name, payload] : entries) {
        if (!insert_row(insert, table_id, name.c_str(), -1, payload.c_str(), -1)) {
            return false;
        }
    }
    return true;
}

// The lines NAME<tab>PAYLOAD of `in`, one insert each.
bool insert_lines(sqlite3_stmt* insert, std::int64_t table_id, std::istream& in) {
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos ||
            !insert_row(insert, table_id, line.data(), static_cast<int>(tab), line.data() + tab + 1,
                        static_cast<int>(line.size() - tab - 1))) {
            return false;
        }
    }
    return true;
}

void BM_SqliteTableAppend(benchmark::State& state) {
    const bench::ScratchDatabase file;
    bench::run_table_appends<ZtDbSqliteObj>(
        state, bench::entry_rows(kRows), "bench", [&](ZtDbSqliteObj& db, std::string& error) {
            file.remove();
            error = db.open(ZtString(file.path().c_str())).ok() ? "" : db.last_error().c_str();
            return error.empty();
        });
}

// The same rows on the module's own connection to a file the module made with the table.
void BM_SqliteRawInsert(benchmark::State& state) {
    const bench::ScratchDatabase file;
    const bench::Rows& entries = bench::entry_rows(kRows);
    std::unique_ptr<ZtDbSqliteObj> db;
    std::int64_t table_id = -1;
    bench::run_steps(
        state, kRows,
        {[&](std::string& error) {
             file.remove();
             db = std::make_unique<ZtDbSqliteObj>();
             table_id = bench::open_module_file(*db, file.path(), "bench", error);
             return table_id >= 0;
         },
         [&](std::string& error) {
             return in_one_transaction(
                 db->native_handle(),
                 [&](sqlite3_stmt* insert) { return insert_rows(insert, table_id, entries); },
                 error);
         },
         [&](std::string&) {
             db.reset();
             return true;
         }});
}

// --- Loading a file of lines -----------------------------------------------------------------

// The shell: `ztdb-shell FILE -c 'load-file SOURCE'` on a new file, a process of its own.
void BM_SqliteShellLoadFile(benchmark::State& state, Order order) {
    const bench::ScratchDatabase file;
    bench::run_steps(state, kRows,
                     {[&](std::string&) {
                          file.remove();
                          return true;
                      },
                      bench::program_step({ZTDB_SHELL_PATH, file.path(), "-c",
                                           "load-file " + bench::entry_lines_file(kRows, order)},
                                          "ztdb-shell load-file failed"),
                      {}});
}

// The sqlite3 tool on a file the module made with its table: the module's connection
// settings, then .import of the same file in one transaction into a view of (name, payload)
// whose trigger inserts each line as the module's statement does, after the last sibling.
void BM_SqliteImport(benchmark::State& state, Order order) {
    const bench::ScratchDatabase file;
    std::unique_ptr<bench::ScratchText> script;
    bench::run_steps(
        state, kRows,
        {[&](std::string& error) {
             file.remove();
             const std::int64_t table = bench::make_module_file(file.path(), kShellTable, error);
             const std::string id = std::to_string(table);
             script.reset(); // its file goes before the next one is written in its place
             script = std::make_unique<bench::ScratchText>(
                 ".sql", "PRAGMA foreign_keys = ON;\n"
                         "PRAGMA synchronous = NORMAL;\n"
                         "CREATE TEMP VIEW lines(name, payload) AS"
                         " SELECT name, payload FROM ztdb_items;\n"
                         "CREATE TEMP TRIGGER line_in INSTEAD OF INSERT ON lines"
                         " BEGIN INSERT INTO ztdb_items(parent, name, type, payload, position)"
                         " VALUES (" +
                             id +
                             ", NEW.name, 'ZtDbSqliteEntry', NEW.payload,"
                             " (SELECT COALESCE(MAX(position), -1) + 1"
                             " FROM ztdb_items WHERE parent IS " +
                             id +
                             ")); END;\n"
                             "BEGIN;\n"
                             ".mode tabs\n"
                             ".bail on\n"
                             ".import " +
                             bench::entry_lines_file(kRows, order) +
                             " lines\n"
                             "COMMIT;\n");
             return table >= 0;
         },
         bench::program_step({"sqlite3", "-bail", file.path()},
                             "sqlite3 .import failed (is the sqlite3 tool installed?)",
                             bench::scratch_path(".sql")),
         {}});
}

// In this process: the module opens a new file and makes its table (its schema, as the
// shell's load does), then on its connection the same file is read line by line, each line
// split at its tab and inserted with the module's statement, prepared once, in one
// transaction.
void BM_SqlitePreparedLoad(benchmark::State& state) {
    const bench::ScratchDatabase file;
    const std::string& source = bench::entry_lines_file(kRows);
    bench::run_steps(state, kRows,
                     {[&](std::string&) {
                          file.remove();
                          return true;
                      },
                      [&](std::string& error) {
                          ZtDbSqliteObj db;
                          const std::int64_t table_id =
                              bench::open_module_file(db, file.path(), kShellTable, error);
                          std::ifstream in(source, std::ios::binary);
                          return table_id >= 0 && in_one_transaction(
                                                      db.native_handle(),
                                                      [&](sqlite3_stmt* insert) {
                                                          return insert_lines(insert, table_id, in);
                                                      },
                                                      error);
                      },
                      {}});
}

// Timed on the CPU clock, which callgrind's counts of instructions stand beside.
ZTDB_BENCHMARK(BM_SqliteTableAppend)->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_SqliteRawInsert)->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool registered = [] {
    bench::register_wall_clock({{"BM_SqlitePreparedLoad", BM_SqlitePreparedLoad}});
    bench::register_wall_clock(
        {{"BM_SqliteShellLoadFile", BM_SqliteShellLoadFile}, {"BM_SqliteImport", BM_SqliteImport}});
    return true;
}();

} // namespace
