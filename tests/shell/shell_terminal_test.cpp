// The shell at a terminal, driven through a pseudo-terminal as a person types (line
// editing, history, completion, Ctrl-C and Ctrl-D, the prompt, progress on a narrow
// terminal), and the shell in a script when a signal comes. Every wait is bounded.
#include "shell_test_support.h"

#include <shell_terminal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace shell_test;
using namespace sqlite_test;
using testing::HasSubstr;
using testing::Not;

namespace {

using Clock = std::chrono::steady_clock;
using test_terminal::kPatience;

// The build's shell at a pseudo-terminal.
class Terminal : public test_terminal::Terminal {
public:
    Terminal(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             unsigned short columns = 80, const std::string& stdout_file = "")
        : test_terminal::Terminal(ZTDB_SHELL_PATH, arguments, environment, columns, stdout_file) {}
};

class ShellTerminalTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
        // An empty table to start from.
        ASSERT_EQ(shell_test::run_shell("'" + db_ + "' -c 'append x 0; resize 0'", "").status, 0);
    }

    // The environment of a person at a terminal: a terminal type, a home of the test's
    // own, and no history setting unless `history` says otherwise.
    std::vector<std::string> person(const char* history = nullptr) const {
        return {"TERM=xterm", "HOME=" + home_,
                history != nullptr ? std::string("ZTDB_HISTORY=") + history : "ZTDB_HISTORY",
                "LC_ALL=C.UTF-8"};
    }

    // A table of `count` entries named e0, e1, ...
    void make_entries(int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) {
            lines += "e" + std::to_string(i) + "\tpayload\n";
        }
        write_file(dir_.file("entries.tsv"), lines);
        ASSERT_EQ(shell_test::run_shell("'" + db_ + "'",
                                        "load-file \"" + dir_.file("entries.tsv") + "\"\n")
                      .status,
                  0);
    }

    // The number of entries stored, as a new shell counts them.
    long long stored_count() {
        const shell_test::ShellRun counted = shell_test::run_shell("'" + db_ + "' -c count", "");
        EXPECT_EQ(counted.status, 0) << counted.err;
        return std::atoll(counted.out.c_str());
    }

    TempDir dir_;
    std::string home_ = dir_.file("home");
    std::string db_ = dir_.file("shell.db");
};

TEST_F(ShellTerminalTest, APersonGetsAPromptAHintLineEditingAndCompletion) {
    Terminal terminal({db_}, person());
    EXPECT_TRUE(terminal.expect("Type help for the commands"));
    EXPECT_TRUE(terminal.prompt());
    terminal.type("append a 1\r");
    EXPECT_TRUE(terminal.expect("appended entry 0"));
    // Two Left-arrows move the cursor back into the word instead of arriving as bytes.
    terminal.type("walk\x1b[D\x1b[Dx\r");
    EXPECT_TRUE(terminal.expect("unknown command \"waxlk\" (try help)"));
    // Tab completes a command name at the start of a command, also after ';'.
    terminal.type("cou\t; ind\t\r");
    EXPECT_TRUE(terminal.expect("\r\n1\r\n0\r\n"));
    // Several names: Tab lists them.
    terminal.type("res\t");
    EXPECT_TRUE(terminal.expect("resize  reset-active"));
    terminal.type("\x15");
    EXPECT_TRUE(terminal.prompt());
    terminal.type("\x04");
    EXPECT_EQ(terminal.finish(), 0);
}

TEST_F(ShellTerminalTest, CtrlCAtThePromptClearsTheLineAndCtrlDWithABeginReportsIt) {
    Terminal terminal({db_}, person());
    EXPECT_TRUE(terminal.prompt());
    terminal.type("append gone 1");
    EXPECT_TRUE(terminal.expect("append gone 1"));
    terminal.type("\x03");
    EXPECT_TRUE(terminal.prompt());
    terminal.type("count\r");
    EXPECT_TRUE(terminal.expect("count\r\n"));
    EXPECT_TRUE(terminal.expect("0\r\n"));
    terminal.type("begin; append kept 1\r");
    EXPECT_TRUE(terminal.expect("appended entry 0"));
    // Keys typed before the prompt is back may reach a terminal not yet set for editing.
    EXPECT_TRUE(terminal.prompt());
    terminal.type("\x04");
    // On a line of its own, not after the prompt where Ctrl-D was typed.
    EXPECT_TRUE(terminal.expect("\nztdb-shell: the input ended with a transaction open (1 level); "
                                "it was rolled back and nothing of it was stored"));
    EXPECT_EQ(terminal.finish(), 0);
    EXPECT_EQ(stored_count(), 0);
}

// A command that Ctrl-C interrupts is undone whole, and the shell is back at its prompt
// with the user's own transaction still open.
TEST_F(ShellTerminalTest, CtrlCInterruptsTheRunningCommandAndUndoesIt) {
    make_entries(300000);
    const std::string fifo = dir_.file("no-writer.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Terminal terminal({db_}, person());
    EXPECT_TRUE(terminal.prompt());

    // A load waiting for a FIFO's writer, inside the user's transaction.
    terminal.type("begin; append kept k; load-file \"" + fifo + "\"; append never n\r");
    EXPECT_TRUE(terminal.expect("waiting for a writer"));
    terminal.type("\x03");
    EXPECT_TRUE(terminal.expect("load-file: interrupted (Ctrl-C); the command was undone"));
    EXPECT_TRUE(terminal.prompt());
    EXPECT_THAT(terminal.rest(), Not(HasSubstr("appended entry 300001")));
    terminal.type("commit; count\r");
    EXPECT_TRUE(terminal.expect("committed\r\n300001\r\n"));

    // A load of a large file stops between its chunks, and nothing of it stays.
    std::string lines;
    for (int i = 0; i < 1000000; ++i) {
        lines += "big" + std::to_string(i) + "\tpayload\n";
    }
    write_file(dir_.file("big.tsv"), lines);
    terminal.type("load-file \"" + dir_.file("big.tsv") + "\"\r");
    EXPECT_TRUE(terminal.expect("entries loading"));
    terminal.type("\x03");
    EXPECT_TRUE(terminal.expect("load-file: interrupted (Ctrl-C); the command was undone"));
    EXPECT_TRUE(terminal.prompt());
    terminal.type("count\r");
    EXPECT_TRUE(terminal.expect("count\r\n300001\r\n"));
    EXPECT_TRUE(terminal.prompt());

    // A walk printing 300,001 lines stops.
    terminal.type("walk\r");
    EXPECT_TRUE(terminal.expect("1000  #"));
    terminal.type("\x03");
    EXPECT_TRUE(terminal.expect("walk: interrupted (Ctrl-C)"));
    EXPECT_TRUE(terminal.prompt());
    EXPECT_THAT(terminal.rest(), Not(HasSubstr("300000  #")));

    // A shrink over many rows, interrupted, leaves every entry: the change is stopped at
    // its end, never half way.
    terminal.type("resize 1\r");
    EXPECT_TRUE(terminal.expect("resize 1\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    terminal.type("\x03");
    EXPECT_TRUE(terminal.prompt());
    const std::string answer = terminal.rest(std::chrono::milliseconds(50));
    terminal.type("count\r");
    if (answer.find("size 1") == std::string::npos) {
        EXPECT_THAT(terminal.seen(),
                    HasSubstr("resize: interrupted (Ctrl-C); the command was undone"));
        EXPECT_TRUE(terminal.expect("count\r\n300001\r\n"));
    } // else the shrink was done before the key came: nothing to interrupt
    EXPECT_TRUE(terminal.prompt());
    terminal.type("\x04");
    EXPECT_EQ(terminal.finish(), 0);
}

TEST_F(ShellTerminalTest, HistoryIsKeptInTheHomeUnlessMovedOrTurnedOff) {
    const std::string moved = dir_.file("moved-history");
    struct Case {
        const char* label;
        const char* setting; // ZTDB_HISTORY, nullptr for none
        std::string file;    // where the history must be, empty for nowhere
    };
    const Case cases[] = {
        {"in the home", nullptr, home_ + "/.ztdb_history"},
        {"moved", moved.c_str(), moved},
        {"turned off", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(home_ + "/.ztdb_history");
        {
            Terminal first({db_}, person(c.setting));
            EXPECT_TRUE(first.prompt());
            first.type("find remembered\r");
            EXPECT_TRUE(first.expect("no entry named \"remembered\""));
            EXPECT_TRUE(first.prompt());
            first.type("\x04");
            EXPECT_EQ(first.finish(), 0);
        }
        if (c.file.empty()) {
            EXPECT_FALSE(std::filesystem::exists(home_ + "/.ztdb_history"));
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(c.file));
        struct stat info {};
        ASSERT_EQ(stat(c.file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600U) << "the history is the user's alone";
        // The next session brings the line back with Up.
        Terminal second({db_}, person(c.setting));
        EXPECT_TRUE(second.prompt());
        second.type("\x1b[A\r");
        EXPECT_TRUE(second.expect("no entry named \"remembered\""));
        EXPECT_TRUE(second.prompt());
        second.type("\x04");
        EXPECT_EQ(second.finish(), 0);
    }
}

TEST_F(ShellTerminalTest, NoPromptGoesIntoARedirectedOutput) {
    const std::string out = dir_.file("out.txt");
    Terminal terminal({db_}, person(), 80, out);
    EXPECT_TRUE(terminal.expect("Type help for the commands")) << "the hint, on standard error";
    terminal.type("append a 1\ncount\n\x04");
    EXPECT_EQ(terminal.finish(), 0);
    EXPECT_EQ(read_file(out), "appended entry 0\n1\n");
    EXPECT_THAT(terminal.seen(), Not(HasSubstr("ztdb> ")));
}

TEST_F(ShellTerminalTest, ProgressOnANarrowTerminalIsOneLineCutToItsWidth) {
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        lines += "entry" + std::to_string(i) + "\tpayload\n";
    }
    const std::string source = dir_.file("a-rather-long-name-for-a-source.tsv");
    write_file(source, lines);
    Terminal terminal({db_}, person(), 20);
    EXPECT_TRUE(terminal.prompt());
    terminal.type("load-file " + source + "\r");
    EXPECT_TRUE(terminal.expect(".tsv\r\n"));
    EXPECT_TRUE(terminal.expect("loaded 20000 entries"));
    const std::string& seen = terminal.seen();
    const std::size_t from = seen.rfind(".tsv\r\n", seen.find("loaded 20000")) + 6;
    const std::string progress = seen.substr(from, seen.find("loaded 20000") - from);
    EXPECT_THAT(progress, HasSubstr("\r1000 entries"));
    std::size_t breaks = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= progress.size(); ++i) {
        if (i == progress.size() || progress[i] == '\r' || progress[i] == '\n') {
            EXPECT_LT(i - start, 20U)
                << "a progress line wider than the terminal: " << progress.substr(start, i - start);
            breaks += i < progress.size() && progress[i] == '\n' ? 1 : 0;
            start = i + 1;
        }
    }
    EXPECT_LE(breaks, 2U) << "one line rewritten in place, not a flood: " << progress;
    // The lines as the terminal shows them when "loaded" comes: cleared, no count left on
    // the screen above it.
    std::vector<std::string> screen(1);
    std::size_t column = 0;
    for (const char c : progress) {
        if (c == '\r' || c == '\n') {
            column = 0;
            if (c == '\n') {
                screen.emplace_back();
            }
            continue;
        }
        screen.back().resize(std::max(screen.back().size(), column + 1), ' ');
        screen.back()[column++] = c;
    }
    for (const std::string& line : screen) {
        EXPECT_EQ(line.find_first_not_of(' '), std::string::npos)
            << "a progress line stays on the screen: " << testing::PrintToString(progress);
    }
    EXPECT_TRUE(terminal.prompt());
    terminal.type("\x04");
    EXPECT_EQ(terminal.finish(), 0);
}

// In a script each of these signals rolls back what is open, says so and ends the shell
// with 128 and the signal's number: while it waits for its next line, and while a
// command waits (here for a FIFO's writer).
TEST_F(ShellTerminalTest, ASignalInAScriptRollsBackSaysSoAndExitsWithItsStatus) {
    const std::string fifo = dir_.file("no-writer.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& signal : signals) {
        for (const bool in_load : {false, true}) {
            SCOPED_TRACE(std::string(signal.second) + (in_load ? " in a load" : " between lines"));
            test_process::Process child(test_process::Command({ZTDB_SHELL_PATH, db_}).live_input());
            child.send("append before b\nbegin\nappend kept k\n" +
                       (in_load ? "load-file \"" + fifo + "\"\n" : std::string()));
            ASSERT_TRUE(child.wait_for_output("appended entry 1"));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            child.signal(signal.first);
            EXPECT_EQ(child.wait(std::chrono::duration<double>(kPatience).count()),
                      128 + signal.first)
                << child.err();
            const std::string said = child.err();
            EXPECT_THAT(said, HasSubstr(std::string("stopped by ") + signal.second +
                                        " with a transaction open (1 level); it was rolled back "
                                        "and nothing of it was stored"));
            EXPECT_EQ(stored_count(), 1) << "only the entry before the transaction";
            ASSERT_EQ(shell_test::run_shell("'" + db_ + "'", "resize 0\n").status, 0);
        }
    }
}

} // namespace
