/// @file
/// A shell driven at a pseudo-terminal as a person types: keys written, the screen read
/// until a text appears (every wait bounded), the prompt and the terminal's editing mode
/// waited for.
#ifndef ZTDBTERMINAL_I_H
#define ZTDBTERMINAL_I_H

#include "ztdbprocess_i.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

/// A shell at a pseudo-terminal (see the file's comment).
namespace ztdb_terminal {

/// The clock of every wait.
using Clock = std::chrono::steady_clock;
/// How long the screen may take to show what a test expects.
constexpr std::chrono::seconds kPatience{20};

/// The shell `shell` started on a pseudo-terminal of its own (standard input, output and
/// error all on it, unless `stdout_file` is given), with `environment` changes made to this
/// process's environment (see ztdb_process::Command::env); killed at the end if still
/// running.
class Terminal {
public:
    /// Starts `shell` with `arguments` at a terminal `columns` wide.
    Terminal(const std::string& shell, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, unsigned short columns = 80,
             const std::string& stdout_file = "")
        : shell_(command(shell, arguments, environment, columns, stdout_file)),
          master_(shell_.terminal()) {
        EXPECT_GE(master_, 0) << "cannot start the shell on a pseudo-terminal";
    }

    /// Writes `keys` as typed.
    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    /// Reads until `text` has appeared after what an earlier expect() consumed; false when
    /// it does not within the patience.
    bool expect(const std::string& text, std::chrono::milliseconds patience = kPatience) {
        const auto until = Clock::now() + patience;
        for (;;) {
            const std::size_t found = seen_.find(text, consumed_);
            if (found != std::string::npos) {
                consumed_ = found + text.size();
                return true;
            }
            if (Clock::now() >= until || !read_some(until)) {
                ADD_FAILURE() << "the terminal did not show " << testing::PrintToString(text)
                              << "; it showed " << testing::PrintToString(seen_.substr(consumed_));
                return false;
            }
        }
    }
    /// Waits for the prompt and for the terminal to be set for editing: keys typed before
    /// would be taken by the terminal's own line mode (a Ctrl-D there is lost).
    bool prompt() {
        if (!expect("ztdb> ")) {
            return false;
        }
        const auto until = Clock::now() + kPatience;
        termios mode{};
        while (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) != 0) {
            if (Clock::now() >= until) {
                ADD_FAILURE() << "the terminal was not set for editing";
                return false;
            }
            read_some(Clock::now() + std::chrono::milliseconds(5));
        }
        return true;
    }
    /// What the shell wrote after the last expect(), up to now (reading for `settle`).
    std::string rest(std::chrono::milliseconds settle = std::chrono::milliseconds(300)) {
        const auto until = Clock::now() + settle;
        while (read_some(until)) {
        }
        return seen_.substr(consumed_);
    }
    /// Waits for the shell to end and answers its exit status (-1 when a signal ended it
    /// or it did not end within the patience).
    int finish() {
        const bool ended = ztdb_process::poll_until(
            [&] {
                read_some(Clock::now() + std::chrono::milliseconds(50));
                return shell_.ended();
            },
            std::chrono::duration<double>(kPatience).count(), std::chrono::milliseconds(0));
        while (read_some(Clock::now() + std::chrono::milliseconds(50))) {
        }
        EXPECT_TRUE(ended) << "the shell did not end; it showed " << seen_;
        return ended ? shell_.result().status : -1;
    }
    /// The shell's process.
    pid_t pid() const noexcept { return shell_.pid(); }
    /// Everything the terminal showed so far.
    const std::string& seen() const noexcept { return seen_; }

private:
    static ztdb_process::Command command(const std::string& shell,
                                         const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& environment,
                                         unsigned short columns, const std::string& stdout_file) {
        std::vector<std::string> argv = {shell};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ztdb_process::Command command(argv);
        command.env(environment).terminal(columns);
        if (!stdout_file.empty()) {
            command.out_to(stdout_file);
        }
        return command;
    }

    bool read_some(Clock::time_point until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd ready{master_, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char buffer[65536];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return false; // the shell closed the terminal
        }
        seen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    ztdb_process::Process shell_;
    int master_ = -1;
    std::string seen_;
    std::size_t consumed_ = 0;
};

} // namespace ztdb_terminal

#endif
