// Programs the tests run as processes of their own: a command (a program and its arguments,
// a /bin/sh line, or a function of the test run in a child), its standard input (bytes, a
// file, or a pipe the test writes to as it goes), its environment and working folder, at a
// pseudo-terminal if asked; its exit status and what it wrote on standard output and error.
// Every wait is bounded: a program past its bound is killed with everything it started.
// Also several programs at once, and a bounded poll for what another process makes true.
// The bounds are those of the ci build; under valgrind and the sanitizers they stretch as
// the tests' time limits do (ZTDB_TEST_TIME_SCALE in tests/CMakeLists.txt).
#ifndef ZTDB_TESTS_SUPPORT_PROCESS_RUNNER_H
#define ZTDB_TESTS_SUPPORT_PROCESS_RUNNER_H

#include <temp_files.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace test_process {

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
    explicit Process(const Command& command);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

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

    /// Standard output and error so far, when collected.
    std::string out() const;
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

    std::unique_ptr<test_files::TempDir> scratch_;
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

} // namespace test_process

#endif
