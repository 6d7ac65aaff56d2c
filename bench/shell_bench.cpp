// The shell's commands on a large file database, each run as a person runs it
// (ztdb-shell FILE -c COMMAND, a process of its own, its start included), beside the sqlite3
// command-line tool answering the same question on the same file with one query of its own,
// also a process of its own. load-file runs beside the tool's inserts of the same rows into
// the same schema in one transaction. Each benchmark reports the peak memory of its process
// (peak_kb). The entry count is ZTDB_BENCH_SHELL_ENTRIES (1,000,000 by default) and is part
// of every benchmark's name, so that runs at several counts land in one report. The entries
// have names in no order (support/benchnames.h); the loads run once more with names in
// index order, the best case. The module itself makes every file the tool fills, with its
// schema and its table, so that the tool writes the driver's layout and not a copy of it.
#include "support/benchconfig.h"
#include "support/benchfiles.h"
#include "support/benchnames.h"
#include "support/benchprocess.h"
#include "support/benchsqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Order;

// 1,000,000 unless ZTDB_BENCH_SHELL_ENTRIES says otherwise (the CI smoke run uses few).
long entry_count() {
    const char* text = std::getenv("ZTDB_BENCH_SHELL_ENTRIES");
    const long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? n : 1000000;
}

// The sqlite3 tool: ZTDB_SQLITE3 when set, else the one found on the PATH.
std::string sqlite3_tool() {
    const char* text = std::getenv("ZTDB_SQLITE3");
    return text != nullptr && *text != '\0' ? text : "sqlite3";
}

// Runs `argv` with standard input from `input` (empty: none); answers the wall time in
// seconds, negative unless it ended with status 0, and sets its peak memory.
double run_program(const std::vector<std::string>& argv, const std::string& input, long& peak_kb) {
    const bench::ProgramRun run =
        bench::run_program(argv, input.empty() ? "/dev/null" : input.c_str());
    peak_kb = run.peak_kb;
    return run.seconds;
}

double run_shell(const std::string& path, const std::string& command, long& peak_kb) {
    return run_program({ZTDB_SHELL_PATH, path, "-c", command}, "", peak_kb);
}

double run_sqlite3(const std::string& path, const std::string& sql, long& peak_kb) {
    return run_program({sqlite3_tool(), path, sql}, "", peak_kb);
}

// The table the shell opens when told none.
const char* const kShellTable = "main";

// The table's item, as the module finds it, for the tool's queries.
const char* const kTable = "(SELECT id FROM ztdb_items WHERE parent IS NULL AND "
                           "type = 'ZtDbSqliteTable' AND name = 'main')";

// The rows of one order as the load-file source and as the tool's insert script (each row
// into the table's item `table_id`, at its position), written into `base` + ".tsv" and
// ".sql"; and the tool's fastest load of the source, its script in `base` + "-import.sql":
// .import into a temporary table, then one INSERT ... SELECT into the module's table, its
// indexes and triggers, each line at its position.
struct LoadFiles {
    std::string source;
    std::string script;
    std::string import;

    LoadFiles(const std::string& base, Order order, std::int64_t table_id)
        : source(base + ".tsv"), script(base + ".sql"), import(base + "-import.sql") {
        std::ofstream(import) << "PRAGMA foreign_keys = ON;\n"
                                 "PRAGMA synchronous = NORMAL;\n"
                                 "CREATE TEMP TABLE lines(name TEXT, payload TEXT);\n"
                                 ".mode tabs\n"
                                 ".bail on\n"
                                 ".import "
                              << source
                              << " lines\n"
                                 "INSERT INTO ztdb_items(parent, name, type, payload, position) "
                                 "SELECT "
                              << table_id
                              << ", name, 'ZtDbSqliteEntry', payload, rowid - 1 FROM lines "
                                 "ORDER BY rowid;\n";
        std::ofstream lines(source);
        std::ofstream inserts(script);
        inserts << "PRAGMA synchronous = NORMAL;\nBEGIN;\n";
        for (long i = 0; i < entry_count(); ++i) {
            const std::string name = bench::entry_name(static_cast<std::uint64_t>(i), order);
            const std::string payload = bench::entry_payload(static_cast<std::uint64_t>(i));
            lines << name << '\t' << payload << '\n';
            inserts << "INSERT INTO ztdb_items(parent,name,type,payload,position) VALUES("
                    << table_id << ",'" << name << "','ZtDbSqliteEntry','" << payload << "'," << i
                    << ");\n";
        }
        inserts << "COMMIT;\n";
    }
    ~LoadFiles() {
        std::error_code ignored;
        std::filesystem::remove(source, ignored);
        std::filesystem::remove(script, ignored);
        std::filesystem::remove(import, ignored);
    }
    LoadFiles(const LoadFiles&) = delete;
    LoadFiles& operator=(const LoadFiles&) = delete;
};

// The files of one run: the load-file sources, the same rows as the tool's insert scripts,
// and the database the commands read, made once per process (the ordered best case's
// files only when a benchmark asks for them).
class LargeDatabase {
public:
    static const LargeDatabase& get() {
        static const LargeDatabase database;
        return database;
    }
    const std::string& path() const noexcept { return path_; }
    const LoadFiles& files(Order order) const {
        std::unique_ptr<LoadFiles>& made = order == Order::Ordered ? ordered_ : unordered_;
        if (made == nullptr) {
            made = std::make_unique<LoadFiles>(base_ + "-" + bench::order_label(order), order,
                                               table_id_);
        }
        return *made;
    }
    bool ok() const noexcept { return ok_; }
    bool have_sqlite3() const noexcept { return have_sqlite3_; }
    // A scratch copy for commands that change the file, written through to the disk: else
    // the first commit's checkpoint, which syncs the file, writes the whole copy out and the
    // command pays for the copy.
    const std::string& copy() const {
        std::filesystem::copy_file(path_, copy_, std::filesystem::copy_options::overwrite_existing);
        const int fd = open(copy_.c_str(), O_RDONLY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
        return copy_;
    }
    // A scratch path with no database there, for the shell's loads.
    const std::string& fresh() const {
        bench::remove_database(fresh_);
        return fresh_;
    }
    // A scratch path with a database the module made, holding its schema and its empty
    // table, for the tool's inserts; empty when it cannot be made.
    std::string fresh_module_file() const {
        std::string error;
        return bench::make_module_file(fresh(), kShellTable, error) == table_id_ ? fresh_
                                                                                 : std::string();
    }
    ~LargeDatabase() {
        for (const std::string& file : {path_, copy_, fresh_}) {
            bench::remove_database(file);
        }
    }
    LargeDatabase(const LargeDatabase&) = delete;
    LargeDatabase& operator=(const LargeDatabase&) = delete;

private:
    LargeDatabase() {
        const char* folder = std::getenv("ZTDB_BENCH_SHELL_DIR");
        const std::filesystem::path base_folder = folder != nullptr && *folder != '\0'
                                                      ? std::filesystem::path(folder)
                                                      : std::filesystem::temp_directory_path();
        base_ = (base_folder / ("ztdb-shell-bench-" + std::to_string(getpid()))).string();
        path_ = base_ + ".db";
        copy_ = base_ + "-copy.db";
        fresh_ = base_ + "-fresh.db";
        std::string error;
        bench::remove_database(path_);
        table_id_ = bench::make_module_file(path_, kShellTable, error);
        long ignored = 0;
        have_sqlite3_ = run_program({sqlite3_tool(), "-version"}, "", ignored) >= 0;
        const LoadFiles& load = files(Order::Unordered);
        // The tool fills the module's file faster; without the tool the shell loads it.
        ok_ = table_id_ >= 0 &&
              (have_sqlite3_ ? run_program({sqlite3_tool(), path_}, load.import, ignored) >= 0
                             : run_shell(path_, "load-file " + load.source, ignored) >= 0);
    }

    std::string base_;
    std::string path_;
    std::string copy_;
    std::string fresh_;
    std::int64_t table_id_ = -1;
    mutable std::unique_ptr<LoadFiles> unordered_;
    mutable std::unique_ptr<LoadFiles> ordered_;
    bool ok_ = false;
    bool have_sqlite3_ = false;
};

enum class Program { Shell, Sqlite3 };
// The file a command runs on: the database, a fresh copy of it, a path with no database (the
// shell's load), one with the module's empty table (the tool's inserts), or none.
enum class File { Database, Copy, Fresh, Memory };

// Runs `what` (a shell command or an SQL text; for the tool with an `input`, only what the
// error says) once per iteration on the file `file` names, with standard input from
// `input` when given.
void run_timed(benchmark::State& state, Program program, const std::string& what, File file,
               const std::string& input = "") {
    const LargeDatabase& database = LargeDatabase::get();
    if (!database.ok()) {
        state.SkipWithError("cannot make the database");
        return;
    }
    if (program == Program::Sqlite3 && !database.have_sqlite3()) {
        state.SkipWithError("no sqlite3 tool (Debian: sqlite3)");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        const std::string path = file == File::Copy          ? database.copy()
                                 : file == File::Memory      ? std::string(":memory:")
                                 : file == File::Database    ? database.path()
                                 : program == Program::Shell ? database.fresh()
                                                             : database.fresh_module_file();
        long peak_kb = 0;
        double seconds = -1;
        if (path.empty()) {
            seconds = -1;
        } else if (program == Program::Shell) {
            seconds = run_shell(path, what, peak_kb);
        } else if (!input.empty()) {
            seconds = run_program({sqlite3_tool(), path}, input, peak_kb);
        } else {
            seconds = run_sqlite3(path, what, peak_kb);
        }
        if (seconds < 0) {
            state.SkipWithError(("'" + what + "' failed").c_str());
            break;
        }
        state.SetIterationTime(seconds);
        peak = std::max(peak, peak_kb);
    }
    state.counters["peak_kb"] = static_cast<double>(peak);
    state.counters["entries"] = static_cast<double>(entry_count());
}

std::string last_name() {
    return bench::entry_name(static_cast<std::uint64_t>(entry_count() - 1));
}

// The shell's commands.
void BM_ShellCount(benchmark::State& state) {
    run_timed(state, Program::Shell, "count", File::Database);
}
void BM_ShellFind(benchmark::State& state) {
    run_timed(state, Program::Shell, "find " + last_name(), File::Database);
}
void BM_ShellWalk(benchmark::State& state) {
    run_timed(state, Program::Shell, "walk", File::Database);
}
void BM_ShellNames(benchmark::State& state) {
    run_timed(state, Program::Shell, "names", File::Database);
}
// A command by index and a one-entry change by index, the entry in the middle of the table.
void BM_ShellShow(benchmark::State& state) {
    run_timed(state, Program::Shell, "show " + std::to_string(entry_count() / 2), File::Database);
}
void BM_ShellRename(benchmark::State& state) {
    run_timed(state, Program::Shell, "rename " + std::to_string(entry_count() / 2) + " x",
              File::Copy);
}
// The shell's start: a count of an empty table in memory.
void BM_ShellStart(benchmark::State& state) {
    run_timed(state, Program::Shell, "count", File::Memory);
}
void BM_ShellDump2(benchmark::State& state) {
    run_timed(state, Program::Shell, "dump 2", File::Database);
}
void BM_ShellResize0(benchmark::State& state) {
    run_timed(state, Program::Shell, "resize 0", File::Copy);
}
// Growing an in-memory table by as many empty slots as the file has entries.
void BM_ShellGrow(benchmark::State& state) {
    run_timed(state, Program::Shell, "resize " + std::to_string(entry_count()), File::Memory);
}
void BM_ShellLoadFile(benchmark::State& state) {
    run_timed(state, Program::Shell,
              "load-file " + LargeDatabase::get().files(Order::Unordered).source, File::Fresh);
}
// The best case: names in index order, which the name index takes at its end.
void BM_ShellLoadFileOrderedBestCase(benchmark::State& state) {
    run_timed(state, Program::Shell,
              "load-file " + LargeDatabase::get().files(Order::Ordered).source, File::Fresh);
}

// The same questions asked of the sqlite3 tool.
void BM_Sqlite3Count(benchmark::State& state) {
    run_timed(state, Program::Sqlite3,
              std::string("SELECT count(*) FROM ztdb_items WHERE parent = ") + kTable,
              File::Database);
}
// The index of the first entry with the name: the entries before it, counted.
void BM_Sqlite3Rank(benchmark::State& state) {
    run_timed(state, Program::Sqlite3,
              std::string("SELECT count(*) FROM ztdb_items WHERE parent = ") + kTable +
                  " AND position < (SELECT position FROM ztdb_items INDEXED BY "
                  "ztdb_items_by_name WHERE name = '" +
                  last_name() + "' AND parent = " + kTable + " ORDER BY position, id LIMIT 1)",
              File::Database);
}
// The lookup alone, which says where the entry is stored but not its index.
void BM_Sqlite3Lookup(benchmark::State& state) {
    run_timed(state, Program::Sqlite3,
              "SELECT id FROM ztdb_items WHERE name = '" + last_name() + "'", File::Database);
}
void BM_Sqlite3ListKeysAndNames(benchmark::State& state) {
    run_timed(state, Program::Sqlite3,
              std::string("SELECT id, name FROM ztdb_items WHERE parent = ") + kTable +
                  " ORDER BY position, id",
              File::Database);
}
void BM_Sqlite3ListNames(benchmark::State& state) {
    run_timed(state, Program::Sqlite3,
              std::string("SELECT name FROM ztdb_items WHERE parent = ") + kTable +
                  " ORDER BY position, id",
              File::Database);
}
void BM_Sqlite3Delete(benchmark::State& state) {
    run_timed(state, Program::Sqlite3,
              std::string("DELETE FROM ztdb_items WHERE parent = ") + kTable, File::Copy);
}
void BM_Sqlite3Insert(benchmark::State& state) {
    run_timed(state, Program::Sqlite3, "the insert script", File::Fresh,
              LargeDatabase::get().files(Order::Unordered).script);
}
// The tool's fastest load of the load-file source into the same layout.
void BM_Sqlite3ImportSelect(benchmark::State& state) {
    run_timed(state, Program::Sqlite3, "the .import and INSERT ... SELECT script", File::Fresh,
              LargeDatabase::get().files(Order::Unordered).import);
}
void BM_Sqlite3ImportSelectOrderedBestCase(benchmark::State& state) {
    run_timed(state, Program::Sqlite3, "the .import and INSERT ... SELECT script in index order",
              File::Fresh, LargeDatabase::get().files(Order::Ordered).import);
}
// The tool's start: a query of no table.
void BM_Sqlite3Start(benchmark::State& state) {
    run_timed(state, Program::Sqlite3, "SELECT 1", File::Memory);
}
void BM_Sqlite3InsertOrderedBestCase(benchmark::State& state) {
    run_timed(state, Program::Sqlite3, "the insert script in index order", File::Fresh,
              LargeDatabase::get().files(Order::Ordered).script);
}

// Registered under names that carry the entry count, e.g. BM_ShellCount/1000000.
[[maybe_unused]] const bool registered = [] {
    using Function = void (*)(benchmark::State&);
    const std::pair<const char*, Function> benchmarks[] = {
        {"BM_ShellCount", BM_ShellCount},
        {"BM_ShellFind", BM_ShellFind},
        {"BM_ShellWalk", BM_ShellWalk},
        {"BM_ShellNames", BM_ShellNames},
        {"BM_ShellShow", BM_ShellShow},
        {"BM_ShellRename", BM_ShellRename},
        {"BM_ShellStart", BM_ShellStart},
        {"BM_ShellDump2", BM_ShellDump2},
        {"BM_ShellResize0", BM_ShellResize0},
        {"BM_ShellGrow", BM_ShellGrow},
        {"BM_ShellLoadFile", BM_ShellLoadFile},
        {"BM_ShellLoadFileOrderedBestCase", BM_ShellLoadFileOrderedBestCase},
        {"BM_Sqlite3Count", BM_Sqlite3Count},
        {"BM_Sqlite3Rank", BM_Sqlite3Rank},
        {"BM_Sqlite3Lookup", BM_Sqlite3Lookup},
        {"BM_Sqlite3ListKeysAndNames", BM_Sqlite3ListKeysAndNames},
        {"BM_Sqlite3ListNames", BM_Sqlite3ListNames},
        {"BM_Sqlite3Delete", BM_Sqlite3Delete},
        {"BM_Sqlite3Insert", BM_Sqlite3Insert},
        {"BM_Sqlite3InsertOrderedBestCase", BM_Sqlite3InsertOrderedBestCase},
        {"BM_Sqlite3ImportSelect", BM_Sqlite3ImportSelect},
        {"BM_Sqlite3ImportSelectOrderedBestCase", BM_Sqlite3ImportSelectOrderedBestCase},
        {"BM_Sqlite3Start", BM_Sqlite3Start},
    };
    for (const auto& [name, function] : benchmarks) {
        benchmark::RegisterBenchmark(
            (std::string(name) + "/" + std::to_string(entry_count())).c_str(), function)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Apply(::bench::configure);
    }
    return true;
}();

} // namespace
