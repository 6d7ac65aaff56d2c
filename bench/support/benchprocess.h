// Programs the benchmarks run as a person would: a program run to its end (the shell with
// `-c`, sqlite3, psql), timed on the wall clock, and a program held open and fed one line
// at a time, each answered by one line (the shell reading commands from a pipe), so that a
// command's own cost can be timed apart from starting the program.
#ifndef BENCHPROCESS_H
#define BENCHPROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

/// What one run of a program to its end took.
struct ProgramRun {
    double seconds = -1; ///< wall time; negative when it did not end with status 0
    long peak_kb = 0;    ///< the child's peak resident size
};

/// Starts `argv` (argv[0] looked up on PATH) with standard input from `input` and output and
/// error thrown away; the child's process id, or -1.
inline pid_t spawn_program(const std::vector<std::string>& argv, const char* input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& word : words) {
        args.push_back(word.data());
    }
    args.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

/// Whether `child` ended with status 0; its resource use in `usage`.
inline bool ended_well(pid_t child, struct rusage& usage) {
    int status = 0;
    return child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

/// Runs `argv` with standard input from `input` and output and error thrown away, and
/// waits for it.
inline ProgramRun run_program(const std::vector<std::string>& argv,
                              const char* input = "/dev/null") {
    ProgramRun run;
    const auto start = std::chrono::steady_clock::now();
    struct rusage usage {};
    const bool ok = ended_well(spawn_program(argv, input), usage);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    run.peak_kb = usage.ru_maxrss;
    if (ok) {
        run.seconds = took.count();
    }
    return run;
}

/// One program of many run at once: its arguments and the file its input comes from.
struct ProgramInput {
    std::vector<std::string> argv;
    std::string input;
};

/// Runs every program at once and waits for them all; the wall time from the first start
/// to the last end, negative when one did not end with status 0.
inline double run_programs_at_once(const std::vector<ProgramInput>& programs) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (const ProgramInput& program : programs) {
        children.push_back(spawn_program(program.argv, program.input.c_str()));
    }
    bool ok = true;
    for (const pid_t child : children) {
        struct rusage usage {};
        ok = ended_well(child, usage) && ok;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return ok ? took.count() : -1;
}

/// A program held open with its standard input and output on pipes (standard error joins
/// the output), asked one line at a time. Ends it, closing its input, when destroyed.
class Conversation {
public:
    explicit Conversation(const std::vector<std::string>& argv) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        std::vector<std::string> words = argv;
        std::vector<char*> args;
        for (std::string& word : words) {
            args.push_back(word.data());
        }
        args.push_back(nullptr);
        if (posix_spawnp(&child_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            child_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~Conversation() {
        if (to_ >= 0) {
            close(to_);
        }
        if (child_ > 0) {
            int status = 0;
            waitpid(child_, &status, 0);
        }
        if (from_ >= 0) {
            close(from_);
        }
    }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    bool running() const noexcept { return child_ > 0; }

    /// Sends `line` and waits up to `timeout_ms` for one line of answer, without its line
    /// end. False when the program ended, did not answer in time, or could not be written.
    bool ask(const std::string& line, std::string& answer, int timeout_ms = 30000) {
        const std::string sent = line + "\n";
        if (child_ <= 0 ||
            write(to_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
            return false;
        }
        answer.clear();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                answer = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            struct pollfd ready = {from_, POLLIN, 0};
            if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t got = read(from_, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    pid_t child_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string pending_;
};

} // namespace bench

#endif
