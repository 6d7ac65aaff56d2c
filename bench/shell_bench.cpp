// The shell's reads and its emptying of a large file database, each run as a person runs
// it (ztdb-shell FILE -c COMMAND, a process of its own), beside opening the same file and
// counting it: the ratio is what the command costs over opening and loading the table.
// Each benchmark also reports the peak memory of the shell process (peak_kb).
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

// Runs the shell on `path` with `command`, its output thrown away; answers the wall time
// in seconds, or a negative value when it did not end with status 0, and its peak memory.
double run_shell(const std::string& path, const std::string& command, long& peak_kb) {
    // Spawned, not forked, so that the child's peak memory is the shell's alone.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string shell = ZTDB_SHELL_PATH;
    std::string file = path;
    std::string option = "-c";
    std::string commands = command;
    char* const argv[] = {shell.data(), file.data(), option.data(), commands.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, shell.c_str(), &actions, nullptr, argv, environ);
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

// The database of entry_count() entries, made once per process by the shell itself.
class LargeDatabase {
public:
    static const LargeDatabase& get() {
        static const LargeDatabase database;
        return database;
    }
    const std::string& path() const noexcept { return path_; }
    bool ok() const noexcept { return ok_; }
    // A scratch copy for commands that change the file.
    const std::string& copy() const {
        std::filesystem::copy_file(path_, copy_, std::filesystem::copy_options::overwrite_existing);
        return copy_;
    }
    ~LargeDatabase() {
        for (const std::string& file : {path_, copy_, source_}) {
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::error_code ignored;
                std::filesystem::remove(file + suffix, ignored);
            }
        }
    }
    LargeDatabase(const LargeDatabase&) = delete;
    LargeDatabase& operator=(const LargeDatabase&) = delete;

private:
    LargeDatabase() {
        const std::string base = (std::filesystem::temp_directory_path() /
                                  ("ztdb-shell-bench-" + std::to_string(getpid())))
                                     .string();
        path_ = base + ".db";
        copy_ = base + "-copy.db";
        source_ = base + ".tsv";
        {
            std::ofstream source(source_);
            for (long i = 0; i < entry_count(); ++i) {
                source << entry_name(i) << "\tthe payload of an entry\n";
            }
        }
        long ignored = 0;
        ok_ = run_shell(path_, "load-file " + source_, ignored) >= 0;
    }

    std::string path_;
    std::string copy_;
    std::string source_;
    bool ok_ = false;
};

void run_command(benchmark::State& state, const std::string& command, bool on_copy) {
    const LargeDatabase& database = LargeDatabase::get();
    if (!database.ok()) {
        state.SkipWithError("cannot make the database");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        const std::string& path = on_copy ? database.copy() : database.path();
        long peak_kb = 0;
        const double seconds = run_shell(path, command, peak_kb);
        if (seconds < 0) {
            state.SkipWithError(("ztdb-shell -c '" + command + "' failed").c_str());
            break;
        }
        state.SetIterationTime(seconds);
        peak = std::max(peak, peak_kb);
    }
    state.counters["peak_kb"] = static_cast<double>(peak);
}

void BM_ShellCount(benchmark::State& state) {
    run_command(state, "count", false);
}
void BM_ShellFind(benchmark::State& state) {
    run_command(state, "find " + entry_name(entry_count() - 1), false);
}
void BM_ShellWalk(benchmark::State& state) {
    run_command(state, "walk", false);
}
void BM_ShellNames(benchmark::State& state) {
    run_command(state, "names", false);
}
void BM_ShellDump2(benchmark::State& state) {
    run_command(state, "dump 2", false);
}
void BM_ShellResize0(benchmark::State& state) {
    run_command(state, "resize 0", true);
}

} // namespace

ZTDB_BENCHMARK(BM_ShellCount)->UseManualTime()->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_ShellFind)->UseManualTime()->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_ShellWalk)->UseManualTime()->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_ShellNames)->UseManualTime()->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_ShellDump2)->UseManualTime()->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_ShellResize0)->UseManualTime()->Unit(benchmark::kMillisecond);
