/// @file
/// The shell's contract every engine keeps, as a suite of parameterised cases over
/// ZtDbContractTarget: the shell (ztdb_contract_shell()) run as a user runs it, as a
/// subprocess and at a pseudo-terminal, over the engine's places. The same scripts give the
/// same answers, messages and exit statuses whatever the engine; two shells on one database
/// see each other's changes; a shell whose view is stale refuses changes by slot index
/// until it reloads, and never takes its own changes for another client's; a change
/// reported done is stored at once. An engine the shell would fail a user with fails here
/// first. The shell finds the engine as a user's would: by the registry's own engines, or
/// through the libraries ZTDB_ENGINES names, which it takes from this process's
/// environment. Cases that need what the engine does not offer (ZtDbContractOffers), or
/// what its place cannot do (hold a lock, make the database refuse a change), are skipped,
/// saying so. Include it in one test source and instantiate it:
///
///     INSTANTIATE_TEST_SUITE_P(Mine, ZtDbShellContract,
///                              testing::Values(my_target), ztdb_contract_name);
#ifndef ZTDBSHELLCONTRACT_I_H
#define ZTDBSHELLCONTRACT_I_H

#include "ztdbcontract_i.h"
#include "ztdbprocess_i.h"
#include "ztdbtempfiles_i.h"
#include "ztdbterminal_i.h"

#include <ztdbquoting_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/// The fixture of the shell's contract: a fresh place per case and the shell's command
/// lines over it.
class ZtDbShellContract : public testing::TestWithParam<ZtDbContractTarget> {
protected:
    /// What one run of the shell left.
    using ShellRun = ztdb_process::Result;
    /// How long one run of the shell may take before it counts as a hang and is killed.
    static constexpr double kSeconds = 60;

    /// Makes the case's place; skips the case when the engine is not available here.
    void SetUp() override {
        ZTDB_CONTRACT_SKIP_UNAVAILABLE(GetParam());
        ASSERT_TRUE(static_cast<bool>(GetParam().make)) << "no place for " << GetParam().name;
        if (shell_.find('/') != std::string::npos) {
            ASSERT_EQ(access(shell_.c_str(), X_OK), 0)
                << "cannot run the shell " << shell_ << " (set ZTDB_CONTRACT_SHELL)";
        }
        place_ = GetParam().make();
    }

    /// What the engine offers beyond the contract's core.
    const ZtDbContractOffers& offers() const { return ztdb_contract_offers(GetParam()); }

    /// `word` quoted for /bin/sh.
    static std::string shell_quoted(const std::string& word) {
        std::string quoted = "'";
        for (char c : word) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }

    /// The shell's command line for `table` of the place's database.
    std::string command_for(const std::string& table) const {
        return shell_quoted(shell_) + " " + shell_quoted(place_->target()) + " --table " +
               shell_quoted(table);
    }
    /// The shell's command line for the place's table, with `options` after it.
    std::string command(const std::string& options = "") const {
        return command_for(place_->table()) + " " + options;
    }
    /// Runs the shell with `script` on its standard input.
    ShellRun run(const std::string& script, const std::string& options = "") {
        return run_command(command(options), script);
    }
    /// Runs the /bin/sh command `line` with `script` on its standard input.
    ShellRun run_command(const std::string& line, const std::string& script) {
        return ztdb_process::run(ztdb_process::Command::sh(line).input(script), kSeconds);
    }
    /// A shell kept running with its input open, so that another shell can act in between;
    /// Process::ask sends it one line and waits for the answer.
    ztdb_process::Command open_shell() const {
        return ztdb_process::Command::sh(command()).live_input();
    }
    /// Sends `line` to a live shell and waits (bounded) until its standard output holds
    /// `answer` past what it held before.
    static bool answer(ztdb_process::Process& shell, const std::string& line,
                       const std::string& answer) {
        const std::size_t before = shell.out().size();
        const bool sent = shell.send_line(line);
        const bool seen =
            sent && ztdb_process::poll_until(
                        [&] { return shell.out().find(answer, before) != std::string::npos; }, 10);
        EXPECT_TRUE(seen) << "no " << answer << " after " << line << "; stderr: " << shell.err();
        return seen;
    }

    const std::string shell_ = ztdb_contract_shell(); ///< the shell run
    std::unique_ptr<ZtDbContractPlace> place_;        ///< the case's own database
};

/// Skips the case unless the engine keeps what a session stored for the next: every case
/// that runs a second shell needs it.
#define ZTDB_SHELL_CONTRACT_NEEDS_KEEPING()                                                        \
    ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored for the next")

TEST_P(ZtDbShellContract, TheSameScriptGivesTheSameAnswers) {
    const ShellRun result = run("append alpha \"first text\"\n"
                                "append beta b; append alpha again\n"
                                "find alpha\nrename 1 BETA\nreplace 2 new\ndelete 0\n"
                                "count\nsize\nindices\nnames\nerase 0\nnames\n"
                                "valid 5\nset-active 1\nname 0\ndump 2\n"
                                "resize 4\nsize\nresize 1\nnames\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "appended entry 0\nappended entry 1\nappended entry 2\n0\n"
                          "renamed entry 1\nreplaced entry 2\ndeleted entry 0\n"
                          "2\n3\n1 2\n\"BETA\"\n\"alpha\"\nerased entry 0\n\"BETA\"\n\"alpha\"\n"
                          "index 5: not a valid index\nactive entry 1\n\"BETA\"\n"
                          "ZtDbObjectTable\n  Table Name   : " +
                              place_->table() +
                              "\n  Resizable    : 1\n  Active index : 1\n  Entries      : 2\n"
                              "    0.   BETA\n    1.   alpha\n"
                              "size 4\n4\nsize 1\n\"BETA\"\n");

    // A walk line is the index, the key as the module prints it and the name; show ends with
    // what the entry holds, as the module's own dump writes it.
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    const ShellRun reopened = run("walk\nshow 0\ncount\n");
    EXPECT_EQ(reopened.status, 0) << reopened.err;
    EXPECT_THAT(reopened.out, testing::MatchesRegex("0  [^\n]+  \"BETA\"\n[^\n]*b\n1\n"));
}

TEST_P(ZtDbShellContract, BadInputRefusalsAndFailedOpensHaveTheirStatus) {
    const ShellRun bad = run("append a 1\nfrobnicate\nrename 7 x\nappend b 2\nnames\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.err, testing::HasSubstr("line 2: unknown command \"frobnicate\""));
    EXPECT_THAT(bad.err, testing::HasSubstr(
                             "line 3: rename: index 7 is out of range (the table has 1 slots)"));
    EXPECT_THAT(bad.out, testing::HasSubstr("\"a\"\n\"b\"\n")) << "a bad line stops no other";

    if (!place_->unreachable().empty()) {
        const std::string unreachable =
            shell_quoted(place_->unreachable()) + " " + place_->unreachable_options();
        const ShellRun failed = run_command(shell_quoted(shell_) + " " + unreachable, "count\n");
        EXPECT_EQ(failed.status, 3);
        EXPECT_THAT(failed.err, testing::HasSubstr("ztdb-shell: cannot open the database"));
        EXPECT_EQ(failed.out, "");
    }

    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    const ShellRun refused = run("append c 3\nrename 0 z\ncount\n", "--read-only");
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, testing::HasSubstr("line 1: append: refused by the database: "));
    EXPECT_THAT(refused.err, testing::HasSubstr("line 2: rename: refused by the database: "));
    EXPECT_EQ(refused.out, "2\n");
    EXPECT_EQ(run("names\n").out, "\"a\"\n\"b\"\n");
    ZTDB_CONTRACT_NEEDS(!place_->unreachable().empty(), "opens whatever it is named");
}

// count, size, find, walk and names answer from the database until a command needs the
// table's slots, and from the slots after: the same answers on every engine, where names
// repeat and an erasure left a gap in the stored order.
TEST_P(ZtDbShellContract, ReadsAnswerAlikeFromTheDatabaseAndFromLoadedSlots) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    ASSERT_EQ(
        run("append a 1; append gone 2; append dup 3; append c 4; append dup 5; erase 1\n").status,
        0);
    const std::string reads = "count; size; find dup; find c; find gone; names\n";
    const std::string answers = "4\n4\n1\n2\nno entry named \"gone\"\n\"a\"\n\"dup\"\n\"c\"\n"
                                "\"dup\"\n";
    const ShellRun alone = run(reads);
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, answers);
    const ShellRun loaded = run("valid 0; " + reads);
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, "index 0: valid index, valid entry\n" + answers);
    const ShellRun walked = run("walk\n");
    const ShellRun walked_loaded = run("valid 0; walk\n");
    EXPECT_EQ(walked.status, 0) << walked.err;
    EXPECT_EQ("index 0: valid index, valid entry\n" + walked.out, walked_loaded.out);
    EXPECT_THAT(walked.out, testing::HasSubstr("\n3  "));
    EXPECT_THAT(walked.out, testing::Not(testing::HasSubstr("\n4  ")));
}

// A command by index finds its entry through the database where the slots are not loaded:
// it answers, and changes, as it does over the slots a command on a slot loads first.
TEST_P(ZtDbShellContract, CommandsByIndexAnswerAlikeFromTheDatabaseAndFromLoadedSlots) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    const char* const setup =
        "append z 0; resize 0; append a 1; append b 2; append c 3; append d 4\n";
    const char* const scripts[] = {
        "show 1; name 2; indices",  "rename 1 x; names; find x",
        "replace 2 t; show 2",      "erase 0; names; show 0; rename 0 y; names",
        "remove 3; indices; count", "show 9",
        "erase 7; names",           "name 4",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        ShellRun runs[2];
        std::string stored[2];
        for (int loaded = 0; loaded < 2; ++loaded) {
            ASSERT_EQ(run(setup).status, 0);
            runs[loaded] = run(std::string(loaded != 0 ? "valid 0; " : "") + script + "\n");
            stored[loaded] = run("names\n").out;
        }
        EXPECT_EQ("index 0: valid index, valid entry\n" + runs[0].out, runs[1].out);
        EXPECT_EQ(runs[0].err, runs[1].err);
        EXPECT_EQ(runs[0].status, runs[1].status);
        EXPECT_EQ(stored[0], stored[1]);
    }
}

// A writer that meets another client's lock on what it changes waits for the busy timeout,
// about as long as asked, then is refused as locked; reads go on.
TEST_P(ZtDbShellContract, AWriterWaitsForTheBusyTimeoutThenReportsTheLock) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    ASSERT_EQ(run("append a 1\n").status, 0);
    {
        const std::unique_ptr<ZtDbContractPlace::Hold> holder = place_->hold_write_lock();
        ZTDB_CONTRACT_NEEDS(holder != nullptr, "has no lock another client can hold here");
        const auto start = std::chrono::steady_clock::now();
        const ShellRun locked =
            run_command("timeout 5 " + command("--busy-timeout 300"), "rename 0 b\ncount\n");
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(250));
        EXPECT_LT(waited, std::chrono::milliseconds(2500));
        EXPECT_EQ(locked.status, 2) << locked.err;
        EXPECT_THAT(locked.err, testing::HasSubstr("line 1: rename: refused by the database: "));
        EXPECT_THAT(locked.err, testing::HasSubstr("database is locked"));
        EXPECT_EQ(locked.out, "1\n") << "reads go on";
    }
    EXPECT_EQ(run("rename 0 b\nnames\n").out, "renamed entry 0\n\"b\"\n");
}

TEST_P(ZtDbShellContract, AStaleViewRefusesChangesByIndexUntilReload) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    ASSERT_EQ(run("append a 1; append b 2; append c 3\n").status, 0);
    ztdb_process::Process first(open_shell());
    first.ask("count");
    const ShellRun second = run("erase 0\n");
    ASSERT_EQ(second.status, 0) << second.err;

    // Each change by index is refused and changes nothing.
    const std::vector<std::string> changes = {"rename 0 x", "replace 1 t", "delete 0",
                                              "erase 0",    "remove 0",    "resize 1"};
    for (const std::string& change : changes) {
        first.ask(change);
    }
    // An append goes on over the table as it is now, and reports where its entry is.
    first.ask("append d 4");
    // The append's reload is no reload of the user's: indexes seen before may name other
    // entries still, so changes by index stay refused until reload.
    first.ask("rename 0 x");
    first.ask("size");
    first.ask("reload");
    first.ask("rename 0 B");
    EXPECT_EQ(first.finish(kSeconds), 2);
    EXPECT_EQ(first.out(), "3\nappended entry 2\n3\nreloaded 3 entries\nrenamed entry 0\n");
    const std::vector<std::string> errors = ztdb_files::lines_of(first.err());
    ASSERT_EQ(errors.size(), changes.size() + 2) << first.err();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_THAT(errors[i],
                    testing::HasSubstr(": refused: another client changed the table since it "
                                       "was loaded"));
        EXPECT_THAT(errors[i], testing::HasSubstr("run reload"));
    }
    EXPECT_THAT(errors[changes.size()],
                testing::HasSubstr("line 8: append: another client changed the table since it was "
                                   "loaded; it was reloaded (2 slots)"));
    EXPECT_THAT(errors.back(),
                testing::HasSubstr("line 9: rename: refused: another client changed the "
                                   "table since it was loaded"));
    EXPECT_EQ(run("names\n").out, "\"B\"\n\"c\"\n\"d\"\n");
}

// An append (the first makes the file or the table) reports the index of its entry: a change
// by that index goes on while the entry is still there, and is refused once another client's
// removal moved it (an append alone leaves every index naming what it named).
TEST_P(ZtDbShellContract, AChangeByAnIndexAnAppendReportedFollowsItsEntry) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    for (const char* removal : {"erase 2", "erase 0"}) {
        SCOPED_TRACE(removal);
        run("resize 0\n"); // the first case's append makes the table
        ztdb_process::Process first(open_shell());
        first.ask("append a 1");
        const ShellRun second = run(std::string("append b 2\nappend c 3\n") + removal + "\n");
        ASSERT_EQ(second.status, 0) << second.err;
        first.ask("rename 0 x");
        first.ask("reload");
        first.ask("rename 0 A");
        const bool moved = std::string(removal) == "erase 0";
        EXPECT_EQ(first.finish(kSeconds), moved ? 2 : 0);
        EXPECT_EQ(first.out(), std::string("appended entry 0\n") +
                                   (moved ? "" : "renamed entry 0\n") +
                                   "reloaded 2 entries\nrenamed entry 0\n");
        if (moved) {
            EXPECT_THAT(
                first.err(),
                testing::HasSubstr("line 2: rename: refused: another client changed the table"));
        }
        EXPECT_EQ(run("names\n").out, moved ? "\"A\"\n\"c\"\n" : "\"A\"\n\"b\"\n");
    }
}

// A reading command on a view another client made stale answers from the table as it is
// now, saying so, and never mixes the loaded slots with the rows as they are.
TEST_P(ZtDbShellContract, AStaleViewIsReloadedBeforeAnyReadingCommand) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    ASSERT_EQ(run("append a 1; append b 2; append c 3\n").status, 0);
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"names", "\"B\"\n\"c\"\n"},
        {"walk", "0  [^\n]+  \"B\"\n1  [^\n]+  \"c\"\n"},
        {"count", "2\n"},
        {"size", "2\n"},
        {"find c", "1\n"},
        {"name 1", "\"c\"\n"},
        {"dump 2", ".*    0.   B\n    1.   c\n"},
        {"indices", "0 1\n"},
        {"valid 2", "index 2: not a valid index\n"},
        {"show 0", "[^\n]*2\n"},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.first);
        ASSERT_EQ(run("resize 0; append a 1; append b 2; append c 3\n").status, 0);
        // One stream, in the order written: the notice stands before the answer it is about.
        ztdb_process::Process first(open_shell().err_to_out());
        first.ask("count");
        ASSERT_EQ(run("erase 0; rename 0 B\n").status, 0);
        first.ask(read.first);
        EXPECT_EQ(first.finish(kSeconds), 0) << first.out();
        EXPECT_THAT(first.out(),
                    testing::MatchesRegex(
                        "3\nztdb-shell: line 2: " + read.first.substr(0, read.first.find(' ')) +
                        ": another client changed the table since it was loaded; it was "
                        "reloaded \\(2 slots\\) and the answer is from the table as it "
                        "is now\n" +
                        read.second));
    }
}

// A shell's own changes never make its view stale, inside the user's transaction and after
// it: the engine's version, read inside a transaction, takes in the transaction's own
// changes, so that every change by index after them goes on and nothing is said of another
// client.
TEST_P(ZtDbShellContract, OwnChangesKeepTheViewCurrent) {
    std::vector<std::string> lines = {"append a 1", "append b 2", "rename 0 A", "erase 1"};
    if (offers().transactions) {
        lines.insert(lines.end(), {"begin", "append c 3", "delete 1", "rename 0 in", "begin",
                                   "replace 0 inner", "erase 1", "commit", "commit"});
    }
    lines.insert(lines.end(), {"resize 1", "set-name renamed", "rename 0 again", "names"});
    ztdb_process::Process first(open_shell());
    for (const std::string& line : lines) {
        first.ask(line);
    }
    EXPECT_EQ(first.finish(kSeconds), 0) << first.err();
    EXPECT_EQ(first.err(), "");
    EXPECT_THAT(first.out(), testing::EndsWith("\"again\"\n"));
}

// A change by index that another client's append went before goes on (the entry is still at
// its index), and so does an append, which reports where its entry went: neither takes the
// view for current, and the reads after them answer from the table as stored, the other
// client's entry included.
TEST_P(ZtDbShellContract, AChangeAfterAnotherClientsAppendLeavesTheReadsToTheTableAsStored) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    ZTDB_CONTRACT_NEEDS(offers().tells_moves, "cannot tell another client's append from a move");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rename 0 A", "renamed entry 0\n4\n\"A\"\n\"b\"\n\"c\"\n\"d\"\n"},
        {"replace 0 t", "replaced entry 0\n4\n\"a\"\n\"b\"\n\"c\"\n\"d\"\n"},
        {"delete 1", "deleted entry 1\n3\n\"a\"\n\"c\"\n\"d\"\n"},
        {"append e 5", "appended entry 4\n5\n\"a\"\n\"b\"\n\"c\"\n\"d\"\n\"e\"\n"},
    };
    // What the shell read first: the indexes, answered from the database where it can, or
    // an index's validity, which loads the slots.
    const std::pair<std::string, std::string> firsts[] = {
        {"indices", "0 1 2\n"}, {"valid 0", "index 0: valid index, valid entry\n"}};
    ASSERT_EQ(run("append seed s\n").status, 0);
    for (const auto& first : firsts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(first.first + ", then " + c.first);
            ASSERT_EQ(run("resize 0; append a 1; append b 2; append c 3\n").status, 0);
            ztdb_process::Process shell(open_shell());
            ASSERT_TRUE(answer(shell, first.first, first.second));
            ASSERT_EQ(run("append d 4\n").status, 0);
            shell.send_line(c.first + "; count; names");
            EXPECT_EQ(shell.finish(kSeconds), 0) << shell.err();
            EXPECT_EQ(shell.out(), first.second + c.second);
            EXPECT_EQ(shell.err(), "");
        }
    }
}

// Short lines, and lines past a megabyte in all, which a server takes in several pieces:
// every line is stored once, in the file's order.
TEST_P(ZtDbShellContract, LoadFileAppendsEveryLineInOneTransaction) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    // Each case: the lines, and the bytes of each line's text besides its own words.
    const std::pair<int, std::size_t> cases[] = {{2000, 0}, {3000, 1000}};
    std::string count;
    for (const auto& [n_lines, text] : cases) {
        SCOPED_TRACE(std::to_string(n_lines) + " lines, " + std::to_string(text) + " bytes more");
        if (!count.empty()) {
            ASSERT_EQ(run("resize 0\n").status, 0);
        }
        std::string lines;
        std::string names = "\"first\"\n";
        for (int i = 0; i < n_lines; ++i) {
            lines += "name " + std::to_string(i) + "\ttext; with \"quotes\" " + std::to_string(i) +
                     std::string(text, 'x') + "\n";
            names += "\"name " + std::to_string(i) + "\"\n";
        }
        ztdb_files::write_file(place_->file("entries.tsv"), lines);
        const ShellRun loaded =
            run("append first 0\nload-file \"" + place_->file("entries.tsv") + "\"\ncount\n");
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_EQ(loaded.err, "") << "no progress off a terminal";
        const std::string n = std::to_string(n_lines);
        EXPECT_THAT(loaded.out, testing::HasSubstr("loaded " + n + " entries"));
        count = std::to_string(n_lines + 1) + "\n";
        const ShellRun reopened =
            run("count\nfind \"name " + std::to_string(n_lines - 1) + "\"\nname " + n + "\n");
        EXPECT_EQ(reopened.out, count + n + "\n\"name " + std::to_string(n_lines - 1) + "\"\n");
        EXPECT_EQ(run("names\n").out, names);
    }

    const ShellRun refused =
        run("load-file \"" + place_->file("entries.tsv") + "\"\ncount\n", "--read-only");
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, testing::HasSubstr("load-file: refused by the database: "));
    EXPECT_THAT(refused.err, testing::HasSubstr("nothing was loaded"));
    EXPECT_EQ(refused.out, count);

    ztdb_files::write_file(place_->file("bad.tsv"),
                           "a\t1\n" + std::string(70000, 'y') + "\nb\t2\n");
    const ShellRun bad = run("load-file \"" + place_->file("bad.tsv") + "\"\ncount\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.out, testing::HasSubstr(count));
}

// A resize refused part-way, inside the user's transaction or not, is undone whole: the
// table shows the stored entries, and the refusal gives the database's own reason. A
// refusal that ended the resize's transaction ends the resize: no entry after it goes on
// its own.
TEST_P(ZtDbShellContract, AResizeRefusedPartWayKeepsTheEntriesAndTheReason) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    ZTDB_CONTRACT_NEEDS(offers().transactions, "has no transactions");
    ASSERT_EQ(run("append a 1\nappend b 2\nappend c 3\n").status, 0);
    ZTDB_CONTRACT_NEEDS(place_->refuse(ZtDbContractPlace::Refusal::DELETING, "b"),
                        "cannot be made to refuse a deletion here");
    const ShellRun alone = run("resize 0\nsize\nnames\n");
    EXPECT_EQ(alone.status, 2) << alone.err;
    EXPECT_EQ(alone.out, "3\n\"a\"\n\"b\"\n\"c\"\n");
    EXPECT_THAT(alone.err, testing::HasSubstr("line 1: resize: refused by the database: "));
    EXPECT_THAT(alone.err, testing::HasSubstr("b must stay"));

    const ShellRun result = run("begin\nappend d 4\nresize 0\nsize\nnames\ncommit\n");
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "transaction begun (level 1)\nappended entry 3\n4\n"
                          "\"a\"\n\"b\"\n\"c\"\n\"d\"\ncommitted\n");
    EXPECT_THAT(result.err, testing::HasSubstr("line 3: resize: refused by the database: "));
    EXPECT_THAT(result.err, testing::HasSubstr("b must stay"));
    EXPECT_THAT(result.err, testing::HasSubstr("the command was undone"));
    EXPECT_EQ(run("names\n").out, "\"a\"\n\"b\"\n\"c\"\n\"d\"\n");

    ASSERT_TRUE(place_->refuse(ZtDbContractPlace::Refusal::DELETING_ENDING, "d"));
    const ShellRun ended = run("append e 5\nresize 1\nnames\n");
    EXPECT_EQ(ended.status, 2) << ended.err;
    EXPECT_EQ(ended.out, "appended entry 4\n\"a\"\n\"b\"\n\"c\"\n\"d\"\n\"e\"\n");
    EXPECT_THAT(ended.err, testing::HasSubstr("line 2: resize: refused by the database: "));
    EXPECT_THAT(ended.err, testing::HasSubstr("d must stay"));
}

// The commands a user of such a tool expects: the tables there are, the space of deleted
// entries given back, and a text longer than a line stored from a file.
TEST_P(ZtDbShellContract, TablesVacuumAndTextsFromFiles) {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) {
        text += "line " + std::to_string(i) + "\twith a tab and \"quotes\"\n";
    }
    ztdb_files::write_file(place_->file("long.txt"), text);
    const ShellRun stored =
        run("append-file long \"" + place_->file("long.txt") + "\"\nshow 0\nresize 0\n" +
            (offers().reclaims ? "vacuum\n" : "") + (offers().tables ? "tables\n" : ""));
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_THAT(stored.out, testing::HasSubstr("appended entry 0 (" + std::to_string(text.size()) +
                                               " bytes from "));
    // show prints the whole text, its tabs escaped.
    std::string shown;
    for (const char c : text) {
        shown += c == '\t' ? std::string("\\t") : std::string(1, c);
    }
    EXPECT_THAT(stored.out, testing::HasSubstr(shown));
    if (offers().reclaims) {
        EXPECT_THAT(stored.out, testing::HasSubstr("size 0\nvacuumed: "));
    }
    ZTDB_CONTRACT_NEEDS(offers().tables, "holds one table");
    EXPECT_THAT(stored.out,
                testing::HasSubstr("\"" + place_->table() + "\"  (this shell's table)\n"));
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();

    // A quote in a table's name is escaped where tables are listed.
    const std::string odd = place_->table() + "\"odd";
    ASSERT_EQ(run_command(command().substr(0, command().find(" --table ")) + " --table " +
                              shell_quoted(odd) + " -c 'append a 1'",
                          "")
                  .status,
              0);
    EXPECT_THAT(run("tables\n").out, testing::HasSubstr("\"" + place_->table() + "\\\"odd\"\n"));

    ZTDB_CONTRACT_NEEDS(offers().transactions && offers().reclaims,
                        "has no transactions or gives no space back");
    const ShellRun refused =
        run("begin\nvacuum\nappend-file x \"" + place_->file("none") + "\"\nrollback\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, testing::HasSubstr("vacuum: cannot run inside a transaction"));
    EXPECT_THAT(refused.err, testing::HasSubstr("append-file: cannot read"));
}

// In a script, SIGTERM rolls back the open transaction, says so and ends the shell with
// 128 + 15, over every backend.
TEST_P(ZtDbShellContract, ASignalInAScriptRollsBackTheOpenTransaction) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    ZTDB_CONTRACT_NEEDS(offers().transactions, "has no transactions");
    ASSERT_EQ(run("append before b\n").status, 0);
    ztdb_process::Process child(
        ztdb_process::Command({shell_, place_->target(), "--table", place_->table()}).live_input());
    ASSERT_TRUE(child.send("begin\nappend kept k\n"));
    EXPECT_TRUE(child.wait_for_output("appended entry 1", 10)) << child.out();
    const int status = child.stop(SIGTERM, 10);
    EXPECT_FALSE(child.result().timed_out) << "the shell did not end at SIGTERM";
    EXPECT_EQ(status, 128 + SIGTERM) << child.err();
    EXPECT_THAT(child.err(),
                testing::HasSubstr("stopped by SIGTERM with a transaction open (1 level); "
                                   "it was rolled back and nothing of it was stored"));
    EXPECT_EQ(run("names\n").out, "\"before\"\n");
}

TEST_P(ZtDbShellContract, RollbackUndoesAndReloads) {
    ZTDB_CONTRACT_NEEDS(offers().transactions, "has no transactions");
    const ShellRun result = run("append a 1\nbegin\nappend b 2\nerase 0\nrollback\nnames\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out,
                testing::HasSubstr("rolled back; the table was reloaded (1 entry)\n\"a\"\n"));
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    EXPECT_EQ(run("names\n").out, "\"a\"\n");
}

// A change reported done is stored at once, whatever the session went through before it: it
// is seen by another process as soon as it is reported, and is still there after the shell is
// killed. One row per state the session can be in before the change.
TEST_P(ZtDbShellContract, AChangeReportedDoneIsStoredInEveryStateOfTheSession) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    const std::string bad_load = place_->file("bad.tsv");
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        lines += "l" + std::to_string(i) + "\tx\n"; // more than one chunk goes first
    }
    ztdb_files::write_file(bad_load, lines + "no tab here\n");
    struct State {
        const char* label;
        std::vector<std::pair<std::string, std::string>> before; // a line and its answer
        std::string other;                                       // another client's script
    };
    const std::vector<State> states = {
        {"fresh", {}, ""},
        {"after a reload of its own", {{"count", "4\n"}}, "append other o\n"},
        {"after reload", {{"reload", "reloaded"}}, ""},
        {"after a change refused as stale", {{"count", "2\n"}, {"rename 0 x", ""}}, "erase 0\n"},
        {"after a refused line", {{"frobnicate", ""}, {"rename 9 x", ""}}, ""},
        {"after begin and rollback",
         {{"begin", "transaction begun"}, {"append gone g", "appended"}, {"rollback", "rolled"}},
         ""},
        {"after an undone load", {{"load-file \"" + bad_load + "\"", ""}}, ""},
        {"after a commit", {{"begin", "transaction begun"}, {"commit", "committed"}}, ""},
    };
    ASSERT_EQ(run("append seed s\n").status, 0);
    for (const State& state : states) {
        SCOPED_TRACE(state.label);
        if (!offers().transactions && !state.before.empty() && state.before[0].first == "begin") {
            continue; // the states of a transaction are for an engine that has them
        }
        ASSERT_EQ(run("resize 0; append a 1; append b 2; append c 3\n").status, 0);
        ztdb_process::Process shell(open_shell());
        answer(shell, "count", "3\n");
        if (!state.other.empty()) {
            ASSERT_EQ(run(state.other).status, 0);
        }
        for (const auto& line : state.before) {
            // A refused line answers on standard error only: a read after it shows it done.
            answer(shell, line.first + "; size", line.second);
        }
        ASSERT_TRUE(answer(shell, "append mine p", "appended entry"));
        EXPECT_THAT(run("names\n").out, testing::HasSubstr("\"mine\""))
            << "seen as soon as reported";
        shell.stop(SIGKILL, 10);
        EXPECT_THAT(run("names\n").out, testing::HasSubstr("\"mine\""))
            << "still there after SIGKILL";
    }
}

// After another client's change of any kind each reading command and an append answer from
// the table as stored, with the slots loaded (after indices) or not (after count), and the
// same as a shell that opens the table afresh; a change that moved entries the shell showed
// is said.
TEST_P(ZtDbShellContract, AnswersAreFromTheTableAsStoredAfterAnyChangeOfAnotherClient) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    const std::string more = place_->file("more.tsv");
    ztdb_files::write_file(more, "m1\t1\nm2\t2\n");
    std::vector<std::pair<std::string, std::string>> changes = {
        {"append", "append d 4\n"},
        {"rename", "rename 1 B\n"},
        {"replace", "replace 0 new\n"},
        {"delete", "delete 0\n"},
        {"erase", "erase 0\n"},
        {"resize", "resize 2\n"},
        {"load-file", "load-file \"" + more + "\"\n"},
    };
    if (offers().tables) {
        changes.emplace_back("a rename of the table", "set-name renamed\n");
    }
    const std::string reads = "count; names; indices; show 1; find c";
    ASSERT_EQ(run("append seed s\n").status, 0);
    for (const auto& change : changes) {
        for (const char* first : {"indices", "count"}) {
            SCOPED_TRACE(change.first + std::string(", first ") + first);
            ASSERT_EQ(run("resize 0; append a 1; append b 2; append c 3\n").status, 0);
            ztdb_process::Process shell(open_shell());
            answer(shell, first, "\n");
            const ShellRun other = run(change.second);
            ASSERT_EQ(other.status, 0) << other.err;
            // The table as stored, read afresh (under its new name when it was renamed).
            const std::string table =
                change.second.rfind("set-name", 0) == 0 ? "renamed" : place_->table();
            const ShellRun fresh = run_command(command_for(table), reads + "; count\n");
            ASSERT_EQ(fresh.status, 0) << fresh.err;
            const std::size_t before = shell.out().size();
            answer(shell, reads + "; count", "\n");
            answer(shell, "append mine p; size", "appended entry");
            shell.stop(SIGTERM, 10);
            const std::string answers = shell.out().substr(before);
            // The fresh shell's last count is the index the append reports.
            const std::size_t last = fresh.out.rfind('\n', fresh.out.size() - 2) + 1;
            const std::string fresh_count = fresh.out.substr(last, fresh.out.size() - last - 1);
            EXPECT_EQ(answers, fresh.out + "appended entry " + fresh_count + "\n" +
                                   std::to_string(std::stoul(fresh_count) + 1) + "\n")
                << shell.err();
            // Said where entries the shell showed moved; appends after them and changes in
            // place leave every index naming what it named, where the engine tells so.
            const bool moves = change.first == "delete" || change.first == "erase" ||
                               change.first == "resize" || !offers().tells_moves;
            EXPECT_EQ(shell.err().find("another client changed the table since it was loaded; "
                                       "it was reloaded") != std::string::npos,
                      moves)
                << shell.err();
            if (table != place_->table()) {
                ASSERT_EQ(run_command(command_for(table),
                                      "set-name " + ztdb::quote(place_->table()) + "\n")
                              .status,
                          0);
            }
        }
    }
}

// An index a reading command reported names its entry until the view sees a change: a change
// by it goes on while the entry is still there, whatever other clients appended, and is
// refused as stale (status 2, nothing changed) once a removal moved the entry, never taken as
// an index out of range nor applied to the entry now there.
TEST_P(ZtDbShellContract, AnIndexReportedNamesItsEntryUntilARemovalMovesIt) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    struct Case {
        const char* label;
        std::string other;    // another client's change between the find and the rename
        std::string expected; // the names afterwards
        bool renamed;
    };
    const std::vector<Case> cases = {
        {"an append after it", "append d 4\n", "\"a\"\n\"b\"\n\"C\"\n\"d\"\n", true},
        {"a rename of another entry", "rename 0 A\n", "\"A\"\n\"b\"\n\"C\"\n", true},
        {"a removal before it", "erase 0\n", "\"b\"\n\"c\"\n", false},
        {"a removal of the two before it", "erase 1; erase 0\n", "\"c\"\n", false},
        {"its own removal", "erase 2\n", "\"a\"\n\"b\"\n", false},
    };
    ASSERT_EQ(run("append seed s\n").status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(run("resize 0; append a 1; append b 2; append c 3\n").status, 0);
        ztdb_process::Process shell(open_shell());
        ASSERT_TRUE(answer(shell, "find c", "2\n"));
        ASSERT_EQ(run(c.other).status, 0);
        answer(shell, "rename 2 C; size", "\n");
        shell.stop(SIGTERM, 10);
        if (c.renamed) {
            EXPECT_THAT(shell.out(), testing::HasSubstr("renamed entry 2")) << shell.err();
        } else {
            EXPECT_THAT(shell.err(),
                        testing::HasSubstr("line 2: rename: refused: another client changed "
                                           "the table since it was loaded"));
            EXPECT_THAT(shell.err(), testing::Not(testing::HasSubstr("out of range")));
        }
        EXPECT_EQ(run("names\n").out, c.expected);
    }
}

// A load that made the table and was then undone takes the table back with it, whatever
// undid it (a refusal after the first rows went in, a bad line, a rollback): the commands
// after it answer as a fresh session does, that there is no such table.
TEST_P(ZtDbShellContract, AnUndoneLoadThatMadeTheTableLeavesNoTableBehind) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    ZTDB_CONTRACT_NEEDS(offers().tables, "holds one table");
    ZTDB_CONTRACT_NEEDS(offers().transactions, "has no transactions");
    const ShellRun other = run_command(command_for("other"), "append x 1\n");
    ASSERT_EQ(other.status, 0) << other.err;
    ZTDB_CONTRACT_NEEDS(place_->refuse(ZtDbContractPlace::Refusal::INSERTING, "refused"),
                        "cannot be made to refuse storing an entry here");
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        lines += "l" + std::to_string(i) + "\tx\n"; // a chunk and more go in first
    }
    ztdb_files::write_file(place_->file("refused.tsv"), lines + "refused\tx\n");
    ztdb_files::write_file(place_->file("bad.tsv"), lines + "no tab here\n");
    ztdb_files::write_file(place_->file("good.tsv"), "a\t1\nb\t2\n");
    const std::string none = "no table " + ztdb::quote(place_->table());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a refusal", "load-file \"" + place_->file("refused.tsv") + "\"\ncount\ntables\n"},
        {"a bad line", "load-file \"" + place_->file("bad.tsv") + "\"\ncount\ntables\n"},
        {"a rollback",
         "begin\nload-file \"" + place_->file("good.tsv") + "\"\nrollback\ncount\ntables\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const ShellRun undone = run(c.second);
        EXPECT_NE(undone.status, 0);
        EXPECT_THAT(undone.err, testing::HasSubstr("count: " + none)) << undone.err;
        EXPECT_THAT(undone.out, testing::HasSubstr("\"other\"\n"));
        EXPECT_THAT(undone.out, testing::Not(testing::HasSubstr("this shell's table")));
        EXPECT_THAT(undone.out, testing::Not(testing::HasSubstr("\n0\n")));
        const ShellRun fresh = run("count\n");
        EXPECT_EQ(fresh.status, 2);
        EXPECT_THAT(fresh.err, testing::HasSubstr("count: " + none));
    }
}

// At a terminal, Ctrl-C stops the running command (a load waiting for its source, a
// listing) and the shell is back at its prompt: a change reported done after it is stored at
// once, seen by another process and kept after SIGKILL.
TEST_P(ZtDbShellContract, AChangeReportedDoneAfterCtrlCIsStored) {
    ZTDB_SHELL_CONTRACT_NEEDS_KEEPING();
    ASSERT_EQ(run("append a 1; append b 2\n").status, 0);
    const std::string fifo = place_->file("no-writer.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string home = place_->file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ztdb_terminal::Terminal terminal(
        shell_, {place_->target(), "--table", place_->table()},
        {"TERM=xterm", "HOME=" + home, "ZTDB_HISTORY", "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(terminal.prompt());
    terminal.type("load-file \"" + fifo + "\"\r");
    EXPECT_TRUE(terminal.expect("waiting for a writer"));
    terminal.type("\x03");
    EXPECT_TRUE(terminal.expect("interrupted (Ctrl-C)"));
    ASSERT_TRUE(terminal.prompt());
    terminal.type("append mine p\r");
    ASSERT_TRUE(terminal.expect("appended entry 2"));
    EXPECT_EQ(run("names\n").out, "\"a\"\n\"b\"\n\"mine\"\n") << "seen as soon as reported";
    kill(terminal.pid(), SIGKILL);
    terminal.finish();
    EXPECT_EQ(run("names\n").out, "\"a\"\n\"b\"\n\"mine\"\n") << "still there after SIGKILL";
}

#endif
