/// @file
/// Programs a test runs as processes of their own: a command (a program and its arguments,
/// a /bin/sh line, or a function of the test run in a child), its standard input (bytes, a
/// file, or a pipe the test writes to as it goes), its environment and working folder, at a
/// pseudo-terminal if asked; its exit status and what it wrote on standard output and error.
/// Every wait is bounded: a program past its bound is killed with everything it started.
/// Also several programs at once, and a bounded poll for what another process makes true.
/// The bounds are those of a build without instrumentation; ZTDB_TEST_TIME_SCALE, in the
/// environment or defined for the build, stretches them (under valgrind, sanitizers).
/// Header-only, like the rest of ztdb::testing; links the C library's forkpty (-lutil).
#ifndef ZTDBPROCESS_I_H
#define ZTDBPROCESS_I_H

#include "ztdbtempfiles_i.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/// The scale of every bound when neither the environment nor the build gives one.
#ifndef ZTDB_TEST_TIME_SCALE
#define ZTDB_TEST_TIME_SCALE 1
#endif

/// The process's environment (POSIX), which a program is started with, changed as asked.
extern "C" char** environ;

/// Programs run as processes of their own (see the file's comment).
namespace ztdb_process {

/// The clock of every bound.
using Clock = std::chrono::steady_clock;

/// What to run and how, set by chained calls: `Command({program, arg}).input(script)`.
/// Without a call, standard input is /dev/null and standard output and error are collected.
class Command {
public:
    /// `argv[0]` is the program, looked for on PATH when it names no folder.
    explicit Command(std::vector<std::string> argv);
    /// `line` run by /bin/sh -c, for its pipes, redirections and limits.
    static Command sh(const std::string& line);
    /// `body` run in a child of this process (a fork without exec), its answer the exit
    /// status; what it prints with stdio is flushed before the child ends.
    static Command call(std::function<int()> body);

    /// Standard input: these bytes.
    Command& input(std::string bytes);
    /// Standard input opened from `path` (a FIFO, /dev/zero, a folder...).
    Command& input_from(std::string path);
    /// Standard input a pipe that Process::send writes to and Process::close_input ends.
    Command& live_input();
    /// Standard output into the file `path` (/dev/full, say), not collected.
    Command& out_to(std::string path);
    /// Standard error into the file `path`, not collected.
    Command& err_to(std::string path);
    /// Standard error into standard output, one stream in the order written.
    Command& err_to_out();
    /// Standard output and error left as this process's own (a child reporting its
    /// failures as this test does).
    Command& inherit_output();
    /// Changes to this process's environment: "NAME=VALUE" sets NAME, "NAME" removes it.
    Command& env(std::vector<std::string> changes);
    /// The working folder.
    Command& in_dir(std::string folder);
    /// At a pseudo-terminal of its own of 24 rows and `columns` columns: its standard input,
    /// output (unless out_to) and error; Process::terminal() is the other side.
    Command& terminal(unsigned short columns);

private:
    friend class Process;
    Command() = default;

    std::vector<std::string> argv_;
    std::function<int()> body_;
    bool has_input_ = false;
    std::string input_;
    std::string input_from_;
    bool live_input_ = false;
    std::string out_to_;
    std::string err_to_;
    bool err_to_out_ = false;
    bool inherit_output_ = false;
    std::vector<std::string> env_;
    std::string dir_;
    unsigned short columns_ = 0;
};

/// What a program left.
struct Result {
    int status = -1;        ///< exit status; -1 when a signal ended it, it ran past its bound
                            ///< or it did not start
    int signal = 0;         ///< the signal that ended it, or 0
    bool timed_out = false; ///< killed at its bound
    double seconds = 0;     ///< from its start to its end
    std::string out;        ///< standard output, when collected
    std::string err;        ///< standard error, when collected
};

/// A program started at construction; killed, with the process group it leads, if it is
/// still running when the object goes.
class Process {
public:
    /// Starts `command`; a program that cannot be started fails the test.
    explicit Process(const Command& command);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    /// The program's process.
    pid_t pid() const noexcept { return pid_; }

    /// Writes `text` to the live input; a write the program does not take fails the test.
    bool send(const std::string& text);
    /// send(line + "\n").
    bool send_line(const std::string& line);
    /// Sends `line` and waits (at most `seconds`) until the program has answered it: until
    /// its standard output or error has grown.
    bool ask(const std::string& line, double seconds = 5);
    /// Ends the live input: the program reads its end.
    void close_input();
    /// Sends the signal `number` to the program alone, while it runs.
    void signal(int number) const;

    /// Whether the program has ended, without waiting.
    bool ended();
    /// Waits for the end at most `seconds`; past that kills the program and what it started,
    /// and fails the test. Answers the exit status (-1 as in Result).
    int wait(double seconds);
    /// close_input(), then wait(seconds).
    int finish(double seconds);
    /// Sends `number` and waits at most `seconds`; then kills it, quietly.
    int stop(int number, double seconds);

    /// Standard output so far, when collected.
    std::string out() const;
    /// Standard error so far, when collected.
    std::string err() const;
    /// Waits (at most `seconds`) until standard output holds `text`.
    bool wait_for_output(const std::string& text, double seconds = 20) const;
    /// The other side of the program's pseudo-terminal, or -1.
    int terminal() const noexcept { return terminal_; }
    /// What the program left; its status is -1 while it runs.
    Result result() const;

private:
    friend std::vector<Result> run_all(const std::vector<Command>& commands, double seconds);

    void reap(int raw);
    void kill_group();
    // Whether the program ended by itself before `deadline`; if not, it is killed.
    bool end_by(Clock::time_point deadline);
    // wait() with its bound, `seconds` in the ci build, ending at `deadline`.
    int wait_until(Clock::time_point deadline, double seconds);

    std::unique_ptr<ztdb_files::TempDir> scratch_;
    std::string out_path_;
    std::string err_path_;
    pid_t pid_ = -1;
    int input_ = -1;
    int terminal_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    int signal_ = 0;
    bool timed_out_ = false;
    Clock::time_point start_;
    Clock::time_point end_;
};

/// Runs `command` to its end, killed past `seconds`.
Result run(const Command& command, double seconds);

/// Starts every command at once and waits for them all, killing any still running
/// `seconds` after the start.
std::vector<Result> run_all(const std::vector<Command>& commands, double seconds);

/// Asks `done` every `step` until it answers true (true) or `seconds` have passed (false).
bool poll_until(const std::function<bool()>& done, double seconds,
                std::chrono::milliseconds step = std::chrono::milliseconds(10));

namespace ztdb_testing_detail {

// The program `name` names: itself when it names a folder, else the first executable of
// that name on PATH (the name alone when there is none, so that exec fails with 127).
inline std::string program_path(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return name;
}

// This process's environment with `changes` made ("NAME=VALUE" sets, "NAME" removes).
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);
    }
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        variables.erase(std::remove_if(variables.begin(), variables.end(),
                                       [&](const std::string& variable) {
                                           return variable.compare(0, variable.find('='), name) ==
                                                  0;
                                       }),
                        variables.end());
        if (change.find('=') != std::string::npos) {
            variables.push_back(change);
        }
    }
    return variables;
}

inline std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    for (std::string& word : words) {
        result.push_back(word.data());
    }
    result.push_back(nullptr);
    return result;
}

// In the child, between fork and exec: only calls safe there. Opens `path` onto `fd`.
inline bool open_onto(const char* path, int flags, int fd) {
    const int opened = ::open(path, flags, 0600);
    if (opened < 0) {
        return false;
    }
    if (opened != fd) {
        if (dup2(opened, fd) < 0) {
            return false;
        }
        ::close(opened);
    }
    return true;
}

// How much longer than in the ci build every bound is in this build: the environment's
// ZTDB_TEST_TIME_SCALE when set (a run under valgrind, say), else the build's own.
inline double time_scale() {
    static const double scale = [] {
        const char* chosen = std::getenv("ZTDB_TEST_TIME_SCALE");
        const double asked = chosen != nullptr ? std::atof(chosen) : 0;
        return asked > 0 ? asked : static_cast<double>(ZTDB_TEST_TIME_SCALE);
    }();
    return scale;
}

// A bound of `seconds` in the ci build, in this build.
inline Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds * time_scale()));
}

inline double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace ztdb_testing_detail

inline Command::Command(std::vector<std::string> argv) : argv_(std::move(argv)) {}

inline Command Command::sh(const std::string& line) {
    return Command({"/bin/sh", "-c", line});
}

inline Command Command::call(std::function<int()> body) {
    Command command;
    command.body_ = std::move(body);
    return command;
}

inline Command& Command::input(std::string bytes) {
    has_input_ = true;
    input_ = std::move(bytes);
    return *this;
}
inline Command& Command::input_from(std::string path) {
    input_from_ = std::move(path);
    return *this;
}
inline Command& Command::live_input() {
    live_input_ = true;
    return *this;
}
inline Command& Command::out_to(std::string path) {
    out_to_ = std::move(path);
    return *this;
}
inline Command& Command::err_to(std::string path) {
    err_to_ = std::move(path);
    return *this;
}
inline Command& Command::err_to_out() {
    err_to_out_ = true;
    return *this;
}
inline Command& Command::inherit_output() {
    inherit_output_ = true;
    return *this;
}
inline Command& Command::env(std::vector<std::string> changes) {
    env_.insert(env_.end(), changes.begin(), changes.end());
    return *this;
}
inline Command& Command::in_dir(std::string folder) {
    dir_ = std::move(folder);
    return *this;
}
inline Command& Command::terminal(unsigned short columns) {
    columns_ = columns;
    return *this;
}

inline Process::Process(const Command& command)
    : scratch_(std::make_unique<ztdb_files::TempDir>()) {
    // Everything the child needs is made here: between fork and exec only the calls that
    // are safe in a child of a threaded process are made.
    std::string in_path = "/dev/null";
    if (!command.input_from_.empty()) {
        in_path = command.input_from_;
    } else if (command.has_input_) {
        in_path = scratch_->file("in");
        ztdb_files::write_file(in_path, command.input_);
    }
    // At a terminal what is not sent elsewhere goes to the terminal.
    const bool shared = command.inherit_output_ || command.columns_ > 0;
    const bool collect_out = command.out_to_.empty() && !shared;
    const bool collect_err = command.err_to_.empty() && !command.err_to_out_ && !shared;
    out_path_ = collect_out ? scratch_->file("out") : "";
    err_path_ = collect_err ? scratch_->file("err") : "";
    const std::string out_file = collect_out ? out_path_ : command.out_to_;
    const std::string err_file = collect_err ? err_path_ : command.err_to_;
    const bool body = static_cast<bool>(command.body_);
    std::vector<std::string> words = command.argv_;
    if (!body) {
        if (words.empty()) {
            ADD_FAILURE() << "a command without a program";
            return;
        }
        words[0] = ztdb_testing_detail::program_path(words[0]);
    }
    const std::string name = body ? std::string("a child of the test") : words[0];
    std::vector<char*> argv = ztdb_testing_detail::pointers(words);
    std::vector<std::string> variables = ztdb_testing_detail::environment_with(command.env_);
    std::vector<char*> envp = ztdb_testing_detail::pointers(variables);
    int pipe_fds[2] = {-1, -1};
    if (command.live_input_ && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe for the input of " << name;
        return;
    }

    start_ = Clock::now();
    if (command.columns_ > 0) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = command.columns_;
        pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
    } else {
        pid_ = fork();
    }
    if (pid_ == 0) {
        if (command.columns_ == 0) {
            setpgid(0, 0);
        }
        bool ready = true;
        if (command.live_input_) {
            ready = dup2(pipe_fds[0], STDIN_FILENO) >= 0;
        } else if (command.columns_ == 0) {
            ready = ztdb_testing_detail::open_onto(in_path.c_str(), O_RDONLY, STDIN_FILENO);
        }
        if (ready && !out_file.empty()) {
            ready = ztdb_testing_detail::open_onto(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                                   STDOUT_FILENO);
        }
        if (ready && command.err_to_out_) {
            ready = dup2(STDOUT_FILENO, STDERR_FILENO) >= 0;
        } else if (ready && !err_file.empty()) {
            ready = ztdb_testing_detail::open_onto(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                                   STDERR_FILENO);
        }
        if (ready && !command.dir_.empty()) {
            ready = chdir(command.dir_.c_str()) == 0;
        }
        if (!ready) {
            _exit(127);
        }
        environ = envp.data();
        if (body) {
            const int status = command.body_();
            std::fflush(nullptr);
            _exit(status);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pipe_fds[0] >= 0) {
        ::close(pipe_fds[0]);
        input_ = pipe_fds[1];
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start " << name;
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        return;
    }
    if (command.columns_ == 0) {
        setpgid(pid_, pid_); // also here, so that a kill of the group cannot come before it
    }
    if (terminal_ >= 0) {
        fcntl(terminal_, F_SETFD, FD_CLOEXEC); // not into programs started later
    }
}

inline Process::~Process() {
    close_input();
    if (pid_ > 0 && !reaped_) {
        kill_group();
        int raw = 0;
        waitpid(pid_, &raw, 0);
    }
    if (terminal_ >= 0) {
        ::close(terminal_);
    }
}

inline bool Process::send(const std::string& text) {
    if (input_ < 0) {
        ADD_FAILURE() << "no input to send " << text << " to";
        return false;
    }
    // A program that has ended makes the write fail with EPIPE, not kill this process.
    sigset_t pipe_signal;
    sigset_t before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(input_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (written < text.size()) {
        const timespec now{};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (written < text.size()) {
        ADD_FAILURE() << "the program did not take " << testing::PrintToString(text);
        return false;
    }
    return true;
}

inline bool Process::send_line(const std::string& line) {
    return send(line + "\n");
}

inline bool Process::ask(const std::string& line, double seconds) {
    const auto written = [&] { return out().size() + err().size(); };
    const std::size_t before = written();
    if (!send_line(line)) {
        return false;
    }
    if (!poll_until([&] { return written() > before; }, seconds)) {
        ADD_FAILURE() << "no answer to " << line;
        return false;
    }
    return true;
}

inline void Process::close_input() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

inline void Process::signal(int number) const {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, number);
    }
}

inline void Process::reap(int raw) {
    reaped_ = true;
    end_ = Clock::now();
    if (WIFEXITED(raw)) {
        status_ = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        signal_ = WTERMSIG(raw);
    }
}

inline void Process::kill_group() {
    // The group of a program on a terminal is its session's, which it leads too.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
}

inline bool Process::ended() {
    if (pid_ <= 0 || reaped_) {
        return true;
    }
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        reap(raw);
    }
    return reaped_;
}

inline bool Process::end_by(Clock::time_point deadline) {
    while (!ended()) {
        if (Clock::now() >= deadline) {
            kill_group();
            int raw = 0;
            waitpid(pid_, &raw, 0);
            reap(raw);
            timed_out_ = true;
            status_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline int Process::stop(int number, double seconds) {
    signal(number);
    end_by(ztdb_testing_detail::deadline_after(seconds));
    return status_;
}

inline int Process::wait_until(Clock::time_point deadline, double seconds) {
    if (pid_ > 0 && !end_by(deadline)) {
        ADD_FAILURE() << "a program ran past " << seconds << " s and was killed";
    }
    return pid_ > 0 ? status_ : -1;
}

inline int Process::wait(double seconds) {
    return wait_until(ztdb_testing_detail::deadline_after(seconds), seconds);
}

inline int Process::finish(double seconds) {
    close_input();
    return wait(seconds);
}

inline std::string Process::out() const {
    return out_path_.empty() ? std::string() : ztdb_files::read_file(out_path_);
}

inline std::string Process::err() const {
    return err_path_.empty() ? std::string() : ztdb_files::read_file(err_path_);
}

inline bool Process::wait_for_output(const std::string& text, double seconds) const {
    return poll_until([&] { return out().find(text) != std::string::npos; }, seconds);
}

inline Result Process::result() const {
    Result result;
    result.status = reaped_ ? status_ : -1;
    result.signal = signal_;
    result.timed_out = timed_out_;
    result.seconds = ztdb_testing_detail::seconds_between(start_, reaped_ ? end_ : Clock::now());
    result.out = out();
    result.err = err();
    return result;
}

inline Result run(const Command& command, double seconds) {
    Process process(command);
    process.wait(seconds);
    return process.result();
}

inline std::vector<Result> run_all(const std::vector<Command>& commands, double seconds) {
    const Clock::time_point deadline = ztdb_testing_detail::deadline_after(seconds);
    std::vector<std::unique_ptr<Process>> processes;
    for (const Command& command : commands) {
        processes.push_back(std::make_unique<Process>(command));
    }
    std::vector<Result> results;
    for (const auto& process : processes) {
        process->wait_until(deadline, seconds);
        results.push_back(process->result());
    }
    return results;
}

inline bool poll_until(const std::function<bool()>& done, double seconds,
                       std::chrono::milliseconds step) {
    const Clock::time_point deadline = ztdb_testing_detail::deadline_after(seconds);
    for (;;) {
        if (done()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
}

} // namespace ztdb_process

#endif
