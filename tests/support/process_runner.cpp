/*
 * Runs programs, shell lines or functions in child processes for tests, and records exit status or
 * signal, output and running time. A Command only gathers settings; the Process constructor acts
 * on them: it prepares files, strings and pointers first, then forks. Collected output goes into
 * files of the scratch folder, so out() and err() can read it while the child still runs. The
 * waiting methods go through ended(), which polls without blocking and passes the raw status to
 * reap(); after that pid_ is neither signalled nor waited for again. Bounds are given in seconds
 * and scaled by deadline_after().
 */
#include "process_runner.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

// environment_with() copies from this list, and a child that runs a function has it pointed at its
// changed copy.
extern "C" char** environ;

namespace test_process {

namespace {

// The program `name` names: itself when it names a folder, else the first executable of
// that name on PATH (the name alone when there is none, so that exec fails with 127).
std::string program_path(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    // This is the test's own PATH: a PATH among the command's env() changes reaches the child but
    // does not alter which program is found.
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound is inclusive so that an empty last folder counts too. For "/bin:" the size is 5:
    // the first pass takes "/bin" and sets start to 5, the second finds end equal to start and
    // looks in ".".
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
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);
    }
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        // Names are compared whole, up to the '=', so a change of "PATH" leaves "PATH_X=1" alone.
        // Dropping the old entry before adding the new makes the last of several changes to one
        // name win: "A=1", "A=2" leaves just "A=2".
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

// The result points into `words`, which must outlive it and stay unaltered. The null at the end is
// how execve finds the end of a list.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    for (std::string& word : words) {
        result.push_back(word.data());
    }
    result.push_back(nullptr);
    return result;
}

// In the child, between fork and exec: only calls safe there. Opens `path` onto `fd`.
bool open_onto(const char* path, int flags, int fd) {
    const int opened = ::open(path, flags, 0600);
    if (opened < 0) {
        return false;
    }
    // When `fd` was closed beforehand, open may return that very number; closing it then would
    // undo the redirection.
    if (opened != fd) {
        if (dup2(opened, fd) < 0) {
            return false;
        }
        ::close(opened);
    }
    return true;
}

// A bound of `seconds` in the ci build, in this build.
Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds * ZTDB_TEST_TIME_SCALE));
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

Command::Command(std::vector<std::string> argv) : argv_(std::move(argv)) {}

Command Command::sh(const std::string& line) {
    return Command({"/bin/sh", "-c", line});
}

Command Command::call(std::function<int()> body) {
    Command command;
    command.body_ = std::move(body);
    return command;
}

// A file given to input_from() takes precedence over these bytes, and neither is used at a
// terminal.
Command& Command::input(std::string bytes) {
    has_input_ = true;
    input_ = std::move(bytes);
    return *this;
}
Command& Command::input_from(std::string path) {
    input_from_ = std::move(path);
    return *this;
}
Command& Command::live_input() {
    live_input_ = true;
    return *this;
}
Command& Command::out_to(std::string path) {
    out_to_ = std::move(path);
    return *this;
}
Command& Command::err_to(std::string path) {
    err_to_ = std::move(path);
    return *this;
}
Command& Command::err_to_out() {
    err_to_out_ = true;
    return *this;
}
Command& Command::inherit_output() {
    inherit_output_ = true;
    return *this;
}
// Calls add up, and a later change of the same name overrides an earlier one.
Command& Command::env(std::vector<std::string> changes) {
    env_.insert(env_.end(), changes.begin(), changes.end());
    return *this;
}
Command& Command::in_dir(std::string folder) {
    dir_ = std::move(folder);
    return *this;
}
// A width of 0 means no terminal, as the constructor tests for more than 0.
Command& Command::terminal(unsigned short columns) {
    columns_ = columns;
    return *this;
}

Process::Process(const Command& command) : scratch_(std::make_unique<test_files::TempDir>()) {
    // Everything the child needs is made here: between fork and exec only the calls that
    // are safe in a child of a threaded process are made.
    std::string in_path = "/dev/null";
    if (!command.input_from_.empty()) {
        in_path = command.input_from_;
    } else if (command.has_input_) {
        in_path = scratch_->file("in");
        test_files::write_file(in_path, command.input_);
    }
    // At a terminal what is not sent elsewhere goes to the terminal.
    const bool shared = command.inherit_output_ || command.columns_ > 0;
    // Output that is neither collected nor sent to a file leaves both paths empty: the child then
    // keeps the stream it was born with, and out() or err() returns "".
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
        words[0] = program_path(words[0]);
    }
    const std::string name = body ? std::string("a child of the test") : words[0];
    // Taken only once words[0] holds the resolved path, since the pointers lead into these
    // strings.
    std::vector<char*> argv = pointers(words);
    std::vector<std::string> variables = environment_with(command.env_);
    std::vector<char*> envp = pointers(variables);
    int pipe_fds[2] = {-1, -1};
    // With close-on-exec a started program does not inherit the writing end. If it held that end
    // itself, it would never see the end of its input.
    if (command.live_input_ && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe for the input of " << name;
        return;
    }

    start_ = Clock::now();
    if (command.columns_ > 0) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = command.columns_;
        // The child of forkpty leads a new session and has the terminal as its three standard
        // streams, which is why the steps below skip setpgid and the input file for it.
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
            ready = open_onto(in_path.c_str(), O_RDONLY, STDIN_FILENO);
        }
        if (ready && !out_file.empty()) {
            ready = open_onto(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        }
        // Standard output is already in place here, so the copy follows it to its file.
        if (ready && command.err_to_out_) {
            ready = dup2(STDOUT_FILENO, STDERR_FILENO) >= 0;
        } else if (ready && !err_file.empty()) {
            ready = open_onto(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        }
        if (ready && !command.dir_.empty()) {
            // Changed after the files are opened, so relative output paths count from the test's
            // folder, while a program given as "./tool" is looked up in the new one.
            ready = chdir(command.dir_.c_str()) == 0;
        }
        if (!ready) {
            _exit(127);
        }
        environ = envp.data();
        if (body) {
            const int status = command.body_();
            // _exit does not write out stdio buffers, so what the function printed has to be
            // flushed first.
            std::fflush(nullptr);
            _exit(status);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // With the parent's copy of the reading end closed, a write after the child has ended fails
    // instead of filling a pipe that has no reader.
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

// A child still running is killed and then waited for, so that no zombie stays behind.
Process::~Process() {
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

bool Process::send(const std::string& text) {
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
        // The failed write leaves SIGPIPE pending on this thread. It is taken here, with a zero
        // timeout so as not to wait when there is none; otherwise restoring the mask would deliver
        // it.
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

bool Process::send_line(const std::string& line) {
    return send(line + "\n");
}

// Any new byte on either stream counts as the answer, which may still be incomplete. The size is
// taken before sending so that a quick answer is not missed: from 12 bytes, "ok" and a newline
// make 15. Both streams count only as far as they are collected.
bool Process::ask(const std::string& line, double seconds) {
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

void Process::close_input() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

// Reaches the child alone, not its group. After reaping, the system may give the number to another
// process, hence the check.
void Process::signal(int number) const {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, number);
    }
}

void Process::reap(int raw) {
    reaped_ = true;
    end_ = Clock::now();
    if (WIFEXITED(raw)) {
        status_ = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        signal_ = WTERMSIG(raw);
    }
}

void Process::kill_group() {
    // The group of a program on a terminal is its session's, which it leads too.
    kill(-pid_, SIGKILL);
    // Reaches the child even if its group does not exist yet, as when a terminal's child has not
    // made its session.
    kill(pid_, SIGKILL);
}

// Also true for a child that never started, so waiting loops end at once.
bool Process::ended() {
    if (pid_ <= 0 || reaped_) {
        return true;
    }
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        reap(raw);
    }
    return reaped_;
}

bool Process::end_by(Clock::time_point deadline) {
    // The child is checked before the clock, so one that has already ended keeps its status even
    // when the deadline has passed.
    while (!ended()) {
        if (Clock::now() >= deadline) {
            kill_group();
            int raw = 0;
            waitpid(pid_, &raw, 0);
            reap(raw);
            timed_out_ = true;
            // Set after reap(), which may have stored an exit status if the child ended just
            // before the kill.
            status_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Unlike wait(), a child that outlasts the bound is killed without failing the test; the result is
// then -1.
int Process::stop(int number, double seconds) {
    signal(number);
    end_by(deadline_after(seconds));
    return status_;
}

// `seconds` serves only the message, unscaled; `deadline` alone decides.
int Process::wait_until(Clock::time_point deadline, double seconds) {
    if (pid_ > 0 && !end_by(deadline)) {
        ADD_FAILURE() << "a program ran past " << seconds << " s and was killed";
    }
    return pid_ > 0 ? status_ : -1;
}

int Process::wait(double seconds) {
    return wait_until(deadline_after(seconds), seconds);
}

int Process::finish(double seconds) {
    // Closed first, since a program that reads to the end of its input would otherwise run until
    // the deadline.
    close_input();
    return wait(seconds);
}

std::string Process::out() const {
    return out_path_.empty() ? std::string() : test_files::read_file(out_path_);
}

std::string Process::err() const {
    return err_path_.empty() ? std::string() : test_files::read_file(err_path_);
}

// Searches everything written to standard output so far, so text printed before the call matches
// at once. A timeout gives false without failing the test.
bool Process::wait_for_output(const std::string& text, double seconds) const {
    return poll_until([&] { return out().find(text) != std::string::npos; }, seconds);
}

// May be called while the child runs: the status is then -1 and the time is counted up to now.
Result Process::result() const {
    Result result;
    result.status = reaped_ ? status_ : -1;
    result.signal = signal_;
    result.timed_out = timed_out_;
    result.seconds = seconds_between(start_, reaped_ ? end_ : Clock::now());
    result.out = out();
    result.err = err();
    return result;
}

Result run(const Command& command, double seconds) {
    Process process(command);
    process.wait(seconds);
    return process.result();
}

std::vector<Result> run_all(const std::vector<Command>& commands, double seconds) {
    // One deadline covers all commands, which are all started before the first wait: with a bound
    // of 10 s, three commands share those 10 s rather than getting 30. Results keep the order of
    // the commands.
    const Clock::time_point deadline = deadline_after(seconds);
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

bool poll_until(const std::function<bool()>& done, double seconds, std::chrono::milliseconds step) {
    const Clock::time_point deadline = deadline_after(seconds);
    for (;;) {
        // Asked before the clock, so `done` runs at least once even with a bound of 0. At a scale
        // of 1, a bound of 25 ms and a step of 10 ms ask at about 0, 10, 20 and 30 ms.
        if (done()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
}

} // namespace test_process
