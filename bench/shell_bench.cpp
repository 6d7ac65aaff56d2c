// The shell's commands on a large file database, each run as a person runs it
// (ztdb-shell FILE -c COMMAND, a process of its own, its start included), beside the sqlite3
// command-line tool answering the same question on the same file with one query of its own,
// also a process of its own. load-file runs beside the tool's inserts of the same rows into
// the same schema in one transaction. Each benchmark reports the peak memory of its process
// (peak_kb). The entry count is ZTDB_BENCH_SHELL_ENTRIES (1,000,000 by default) and is part
// of every benchmark's name, so that runs at several counts land in one report.
#include "support/benchconfig.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// 1,000,000 unless ZTDB_BENCH_SHELL_ENTRIES says otherwise (the CI smoke run uses few).
long entry_count() {
    const char* text = std::getenv("ZTDB_BENCH_SHELL_ENTRIES");
    const long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? n : 1000000;
}

std::string entry_name(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "entry%07ld", i);
    return name;
}

const char* const kPayload = "the payload of an entry";

// The sqlite3 tool: ZTDB_SQLITE3 when set, else the one found on the PATH.
std::string sqlite3_tool() {
    const char* text = std::getenv("ZTDB_SQLITE3");
    return text != nullptr && *text != '\0' ? text : "sqlite3";
}

// Runs `argv` (the program found on the PATH when it names no folder), its standard input
// from `input` (or /dev/null) and its output thrown away; answers the wall time in seconds,
// or a negative value when it did not end with status 0, and its peak memory.
double run_program(std::vector<std::string> argv, const std::string& input, long& peak_kb) {
    // Spawned, not forked, so that the child's peak memory is its own alone.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                     input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> pointers;
    for (std::string& word : argv) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned =
        posix_spawnp(&child, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    if (spawned != 0 || wait4(child, &status, 0, &usage) != child) {
        return -1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    peak_kb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

double run_shell(const std::string& path, const std::string& command, long& peak_kb) {
    return run_program({ZTDB_SHELL_PATH, path, "-c", command}, "", peak_kb);
}

double run_sqlite3(const std::string& path, const std::string& sql, long& peak_kb) {
    return run_program({sqlite3_tool(), path, sql}, "", peak_kb);
}

// The table's item, as the module finds it, for the tool's queries.
const char* const kTable = "(SELECT id FROM ztdb_items WHERE parent IS NULL AND "
                           "type = 'ZtDbSqliteTable' AND name = 'main')";

// The files of one run: the load-file source, the same rows as the tool's insert script,
// and the database both make, made once per process.
class LargeDatabase {
public:
    static const LargeDatabase& get() {
        static const LargeDatabase database;
        return database;
    }
    const std::string& path() const noexcept { return path_; }
    const std::string& source() const noexcept { return source_; }
    const std::string& script() const noexcept { return script_; }
    bool ok() const noexcept { return ok_; }
    bool have_sqlite3() const noexcept { return have_sqlite3_; }
    // A scratch copy for commands that change the file.
    const std::string& copy() const {
        std::filesystem::copy_file(path_, copy_, std::filesystem::copy_options::overwrite_existing);
        return copy_;
    }
    // A scratch path with no database there, for the loads.
    const std::string& fresh() const {
        remove_database(fresh_);
        return fresh_;
    }
    ~LargeDatabase() {
        for (const std::string& file : {path_, copy_, fresh_}) {
            remove_database(file);
        }
        std::error_code ignored;
        std::filesystem::remove(source_, ignored);
        std::filesystem::remove(script_, ignored);
    }
    LargeDatabase(const LargeDatabase&) = delete;
    LargeDatabase& operator=(const LargeDatabase&) = delete;

private:
    LargeDatabase() {
        const char* folder = std::getenv("ZTDB_BENCH_SHELL_DIR");
        const std::filesystem::path base_folder = folder != nullptr && *folder != '\0'
                                                      ? std::filesystem::path(folder)
                                                      : std::filesystem::temp_directory_path();
        const std::string base =
            (base_folder / ("ztdb-shell-bench-" + std::to_string(getpid()))).string();
        path_ = base + ".db";
        copy_ = base + "-copy.db";
        fresh_ = base + "-fresh.db";
        source_ = base + ".tsv";
        script_ = base + ".sql";
        {
            std::ofstream source(source_);
            std::ofstream script(script_);
            // The module's own layout and settings for a file it makes, and its rows.
            script << "PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\n"
                      "CREATE TABLE ztdb_items( id INTEGER PRIMARY KEY, parent INTEGER NULL "
                      "REFERENCES ztdb_items(id) ON DELETE CASCADE, name TEXT NOT NULL, type "
                      "TEXT NOT NULL, payload TEXT NOT NULL DEFAULT '', position INTEGER NOT "
                      "NULL);\n"
                      "CREATE INDEX ztdb_items_by_parent ON ztdb_items(parent, position);\n"
                      "CREATE INDEX ztdb_items_by_name ON ztdb_items(name);\n"
                      "BEGIN;\nINSERT INTO ztdb_items VALUES(1,NULL,'main','ZtDbSqliteTable','',"
                      "0);\n";
            for (long i = 0; i < entry_count(); ++i) {
                const std::string name = entry_name(i);
                source << name << '\t' << kPayload << '\n';
                script << "INSERT INTO ztdb_items(parent,name,type,payload,position) VALUES(1,'"
                       << name << "','ZtDbSqliteEntry','" << kPayload << "'," << i << ");\n";
            }
            script << "COMMIT;\n";
        }
        long ignored = 0;
        have_sqlite3_ = run_program({sqlite3_tool(), "-version"}, "", ignored) >= 0;
        // The tool makes it faster; the shell makes the same file when there is no tool.
        ok_ = have_sqlite3_ ? run_program({sqlite3_tool(), path_}, script_, ignored) >= 0
                            : run_shell(path_, "load-file " + source_, ignored) >= 0;
    }

    static void remove_database(const std::string& file) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::error_code ignored;
            std::filesystem::remove(file + suffix, ignored);
        }
    }

    std::string path_;
    std::string copy_;
    std::string fresh_;
    std::string source_;
    std::string script_;
    bool ok_ = false;
    bool have_sqlite3_ = false;
};

enum class Program { Shell, Sqlite3 };
enum class File { Database, Copy, Fresh, Memory };

// Runs `what` (a shell command or an SQL text, or with `script` the tool's insert script
// on its standard input) once per iteration on the file `file` names.
void run_timed(benchmark::State& state, Program program, const std::string& what, File file,
               bool script = false) {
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
    const std::string memory = ":memory:";
    for (auto _ : state) {
        const std::string& path = file == File::Copy     ? database.copy()
                                  : file == File::Fresh  ? database.fresh()
                                  : file == File::Memory ? memory
                                                         : database.path();
        long peak_kb = 0;
        double seconds = -1;
        if (program == Program::Shell) {
            seconds = run_shell(path, what, peak_kb);
        } else if (script) {
            seconds = run_program({sqlite3_tool(), path}, database.script(), peak_kb);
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
    return entry_name(entry_count() - 1);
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
    run_timed(state, Program::Shell, "load-file " + LargeDatabase::get().source(), File::Fresh);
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
    run_timed(state, Program::Sqlite3, "the insert script", File::Fresh, true);
}

// Registered under names that carry the entry count, e.g. BM_ShellCount/1000000.
[[maybe_unused]] const bool registered = [] {
    using Function = void (*)(benchmark::State&);
    const std::pair<const char*, Function> benchmarks[] = {
        {"BM_ShellCount", BM_ShellCount},
        {"BM_ShellFind", BM_ShellFind},
        {"BM_ShellWalk", BM_ShellWalk},
        {"BM_ShellNames", BM_ShellNames},
        {"BM_ShellDump2", BM_ShellDump2},
        {"BM_ShellResize0", BM_ShellResize0},
        {"BM_ShellGrow", BM_ShellGrow},
        {"BM_ShellLoadFile", BM_ShellLoadFile},
        {"BM_Sqlite3Count", BM_Sqlite3Count},
        {"BM_Sqlite3Rank", BM_Sqlite3Rank},
        {"BM_Sqlite3Lookup", BM_Sqlite3Lookup},
        {"BM_Sqlite3ListKeysAndNames", BM_Sqlite3ListKeysAndNames},
        {"BM_Sqlite3ListNames", BM_Sqlite3ListNames},
        {"BM_Sqlite3Delete", BM_Sqlite3Delete},
        {"BM_Sqlite3Insert", BM_Sqlite3Insert},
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
