// The shell run as a subprocess over each registered engine: the same scripts give the same
// answers, messages and exit statuses, two shells on one database see each other's changes, and a
// shell whose loaded view is stale refuses changes by slot index until it reloads.
#include "contract_support.h"

#include <backend.h>
#include <process_runner.h>
#include <shell_terminal.h>
#include <temp_files.h>
#include <ztdbquoting_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sqlite3.h>

#include <chrono>

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

namespace {

using ShellRun = test_process::Result;
using test_process::Command;

// How long one run of the shell may take before it counts as a hang and is killed.
constexpr double kShellSeconds = 60;
using test_files::write_file;

std::string shell_quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Another client holding the write lock on the place's table for as long as it lives.
class LockHolder {
public:
    LockHolder(const ZtDbContractTarget& engine, const std::string& target) {
        if (engine.name == "SQLite") {
            EXPECT_EQ(sqlite3_open(target.c_str(), &file_), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(file_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(file_);
            return;
        }
#ifdef ZTDB_TEST_WITH_POSTGRES
        server_ = std::make_unique<pg_test::Connection>(target);
        // A server locks rows, not the database: the holder holds every entry's.
        server_->exec("BEGIN");
        server_->exec("UPDATE ztdb.items SET payload = payload WHERE parent IS NOT NULL");
#endif
    }
    ~LockHolder() {
        sqlite3_close(file_);
    } // either ends the transaction
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    sqlite3* file_ = nullptr;
#ifdef ZTDB_TEST_WITH_POSTGRES
    std::unique_ptr<pg_test::Connection> server_;
#endif
};

class ShellContract : public testing::TestWithParam<ZtDbContractTarget> {
protected:
    void SetUp() override {
        ZTDB_CONTRACT_SKIP_UNAVAILABLE(GetParam());
        place_ = GetParam().make();
    }

    // The shell's command line for the place's table, with `options` after it.
    std::string command(const std::string& options = "") const {
        return shell_quoted(ZTDB_SHELL_PATH) + " " + shell_quoted(place_->target()) + " --table " +
               shell_quoted(place_->table()) + " " + options;
    }

    // Runs the shell with `script` on its standard input.
    ShellRun run(const std::string& script, const std::string& options = "") {
        return run_command(command(options), script);
    }
    // Makes the database itself refuse to delete the entry named `name`, with a trigger
    // saying "NAME must stay". With `ending`, the refusal ends the transaction it met where
    // the engine does so (SQLite's ROLLBACK; a server fails the transaction either way).
    void refuse_deleting(const std::string& name, bool ending = false) {
        refuse_with_trigger("DELETE", "old", name, ending);
    }
    // Makes the database itself refuse to store an entry named `name` (" must stay" too).
    void refuse_inserting(const std::string& name) { refuse_with_trigger("INSERT", "new", name); }
    void refuse_with_trigger(const std::string& operation, const std::string& row,
                             const std::string& name, bool ending = false) {
        const std::string trigger = "keep_" + operation + (ending ? "_ending" : "");
        if (GetParam().name == "SQLite") {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(place_->target().c_str(), &db), SQLITE_OK);
            const std::string sql = "CREATE TRIGGER " + trigger + " BEFORE " + operation +
                                    " ON ztdb_items WHEN " + row + ".name = '" + name +
                                    "' BEGIN SELECT RAISE(" + (ending ? "ROLLBACK" : "ABORT") +
                                    ", '" + name + " must stay'); END";
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(db);
            sqlite3_close(db);
            return;
        }
#ifdef ZTDB_TEST_WITH_POSTGRES
        pg_test::Connection server(place_->target());
        const std::string record = row == "old" ? "OLD" : "NEW";
        server.exec("CREATE FUNCTION public." + trigger +
                    "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF convert_from(" + record +
                    ".name, 'UTF8') = '" + name + "' THEN RAISE EXCEPTION '" + name +
                    " must stay'; END IF; RETURN " + record + "; END $$");
        server.exec("CREATE TRIGGER " + trigger + " BEFORE " + operation +
                    " ON ztdb.items FOR EACH ROW EXECUTE FUNCTION public." + trigger + "()");
#endif
    }

    ShellRun run_command(const std::string& line, const std::string& script) {
        return test_process::run(Command::sh(line).input(script), kShellSeconds);
    }
    // A shell kept running with its input open, so that another shell can act in between;
    // Process::ask sends it one line and waits for the answer.
    Command open_shell() const {
        return Command::sh(command()).live_input();
    }

    // The shell's command line for `table` of the place's database.
    std::string command_for(const std::string& table) const {
        return shell_quoted(ZTDB_SHELL_PATH) + " " + shell_quoted(place_->target()) + " --table " +
               shell_quoted(table);
    }
    // Sends `line` to a live shell and waits (bounded) until its standard output holds
    // `answer` past what it held before.
    static bool answer(test_process::Process& shell, const std::string& line,
                       const std::string& answer) {
        const std::size_t before = shell.out().size();
        const bool sent = shell.send_line(line);
        const bool seen =
            sent && test_process::poll_until(
                        [&] { return shell.out().find(answer, before) != std::string::npos; }, 10);
        EXPECT_TRUE(seen) << "no " << answer << " after " << line << "; stderr: " << shell.err();
        return seen;
    }

    std::unique_ptr<ZtDbContractPlace> place_;
};

TEST_P(ShellContract, TheSameScriptGivesTheSameAnswers) {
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

    const ShellRun reopened = run("walk\nshow 0\ncount\n");
    EXPECT_EQ(reopened.status, 0) << reopened.err;
    EXPECT_THAT(reopened.out,
                MatchesRegex("0  #[0-9]+  \"BETA\"\n[A-Za-z]+Entry \"BETA\": b\n1\n"));
}

TEST_P(ShellContract, BadInputRefusalsAndFailedOpensHaveTheirStatus) {
    ASSERT_EQ(run("append a 1\n").status, 0);
    const ShellRun bad = run("frobnicate\nrename 7 x\nappend b 2\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.err, HasSubstr("line 1: unknown command \"frobnicate\""));
    EXPECT_THAT(bad.err,
                HasSubstr("line 2: rename: index 7 is out of range (the table has 1 slots)"));

    const ShellRun refused = run("append c 3\nrename 0 z\ncount\n", "--read-only");
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("line 1: append: refused by the database: "));
    EXPECT_THAT(refused.err, HasSubstr("line 2: rename: refused by the database: "));
    EXPECT_EQ(refused.out, "2\n");
    EXPECT_EQ(run("names\n").out, "\"a\"\n\"b\"\n");

    const std::string unreachable =
        shell_quoted(place_->unreachable()) + " " + place_->unreachable_options();
    const ShellRun failed =
        run_command(shell_quoted(ZTDB_SHELL_PATH) + " " + unreachable, "count\n");
    EXPECT_EQ(failed.status, 3);
    EXPECT_THAT(failed.err, HasSubstr("ztdb-shell: cannot open the database"));
    EXPECT_EQ(failed.out, "");
}

// count, size, find, walk and names answer from the database until a command needs the
// table's slots, and from the slots after: the same answers on every engine, where names
// repeat and an erasure left a gap in the stored order.
TEST_P(ShellContract, ReadsAnswerAlikeFromTheDatabaseAndFromLoadedSlots) {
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
    EXPECT_THAT(walked.out, HasSubstr("3  #"));
    EXPECT_THAT(walked.out, Not(HasSubstr("4  #")));
}

// A writer that meets another client's lock on what it changes waits for the busy timeout,
// about as long as asked, then is refused as locked; reads go on.
TEST_P(ShellContract, AWriterWaitsForTheBusyTimeoutThenReportsTheLock) {
    ASSERT_EQ(run("append a 1\n").status, 0);
    {
        const LockHolder holder(GetParam(), place_->target());
        const auto start = std::chrono::steady_clock::now();
        const ShellRun locked =
            run_command("timeout 5 " + command("--busy-timeout 300"), "rename 0 b\ncount\n");
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(250));
        EXPECT_LT(waited, std::chrono::milliseconds(2500));
        EXPECT_EQ(locked.status, 2) << locked.err;
        EXPECT_THAT(locked.err, HasSubstr("line 1: rename: refused by the database: "));
        EXPECT_THAT(locked.err, HasSubstr("database is locked"));
        EXPECT_EQ(locked.out, "1\n") << "reads go on";
    }
    EXPECT_EQ(run("rename 0 b\nnames\n").out, "renamed entry 0\n\"b\"\n");
}

TEST_P(ShellContract, AStaleViewRefusesChangesByIndexUntilReload) {
    ASSERT_EQ(run("append a 1; append b 2; append c 3\n").status, 0);
    test_process::Process first(open_shell());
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
    EXPECT_EQ(first.finish(kShellSeconds), 2);
    EXPECT_EQ(first.out(), "3\nappended entry 2\n3\nreloaded 3 entries\nrenamed entry 0\n");
    const std::vector<std::string> errors = test_files::lines_of(first.err());
    ASSERT_EQ(errors.size(), changes.size() + 2) << first.err();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_THAT(errors[i], HasSubstr(": refused: another client changed the table since it "
                                         "was loaded"));
        EXPECT_THAT(errors[i], HasSubstr("run reload"));
    }
    EXPECT_THAT(errors[changes.size()],
                HasSubstr("line 8: append: another client changed the table since it was "
                          "loaded; it was reloaded (2 slots)"));
    EXPECT_THAT(errors.back(), HasSubstr("line 9: rename: refused: another client changed the "
                                         "table since it was loaded"));
    EXPECT_EQ(run("names\n").out, "\"B\"\n\"c\"\n\"d\"\n");
}

// An append (the first makes the file or the table) reports the index of its entry: a change
// by that index goes on while the entry is still there, and is refused once another client's
// removal moved it (an append alone leaves every index naming what it named).
TEST_P(ShellContract, AChangeByAnIndexAnAppendReportedFollowsItsEntry) {
    for (const char* removal : {"erase 2", "erase 0"}) {
        SCOPED_TRACE(removal);
        run("resize 0\n"); // the first case's append makes the table
        test_process::Process first(open_shell());
        first.ask("append a 1");
        const ShellRun second = run(std::string("append b 2\nappend c 3\n") + removal + "\n");
        ASSERT_EQ(second.status, 0) << second.err;
        first.ask("rename 0 x");
        first.ask("reload");
        first.ask("rename 0 A");
        const bool moved = std::string(removal) == "erase 0";
        EXPECT_EQ(first.finish(kShellSeconds), moved ? 2 : 0);
        EXPECT_EQ(first.out(), std::string("appended entry 0\n") +
                                   (moved ? "" : "renamed entry 0\n") +
                                   "reloaded 2 entries\nrenamed entry 0\n");
        if (moved) {
            EXPECT_THAT(first.err(),
                        HasSubstr("line 2: rename: refused: another client changed the table"));
        }
        EXPECT_EQ(run("names\n").out, moved ? "\"A\"\n\"c\"\n" : "\"A\"\n\"b\"\n");
    }
}

// A reading command on a view another client made stale answers from the table as it is
// now, saying so, and never mixes the loaded slots with the rows as they are.
TEST_P(ShellContract, AStaleViewIsReloadedBeforeAnyReadingCommand) {
    ASSERT_EQ(run("append a 1; append b 2; append c 3\n").status, 0);
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"names", "\"B\"\n\"c\"\n"},
        {"walk", "0  #[0-9]+  \"B\"\n1  #[0-9]+  \"c\"\n"},
        {"count", "2\n"},
        {"size", "2\n"},
        {"find c", "1\n"},
        {"name 1", "\"c\"\n"},
        {"dump 2", ".*    0.   B\n    1.   c\n"},
        {"indices", "0 1\n"},
        {"valid 2", "index 2: not a valid index\n"},
        {"show 0", "[A-Za-z]+Entry \"B\": 2\n"},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.first);
        ASSERT_EQ(run("resize 0; append a 1; append b 2; append c 3\n").status, 0);
        // Files of its own: a shell's output is not mistaken for the last one's.
        const std::string name = "read" + std::to_string(&read - &reads.front());
        // One stream, in the order written: the notice stands before the answer it is about.
        test_process::Process first(open_shell().err_to_out());
        first.ask("count");
        ASSERT_EQ(run("erase 0; rename 0 B\n").status, 0);
        first.ask(read.first);
        EXPECT_EQ(first.finish(kShellSeconds), 0) << first.out();
        EXPECT_THAT(
            first.out(),
            MatchesRegex("3\nztdb-shell: line 2: " + read.first.substr(0, read.first.find(' ')) +
                         ": another client changed the table since it was loaded; it was "
                         "reloaded \\(2 slots\\) and the answer is from the table as it "
                         "is now\n" +
                         read.second));
    }
}

TEST_P(ShellContract, OwnChangesKeepTheViewCurrent) {
    test_process::Process first(open_shell());
    for (const char* line :
         {"append a 1", "append b 2", "rename 0 A", "erase 1", "begin", "append c 3", "delete 1",
          "commit", "resize 1", "set-name renamed", "rename 0 again"}) {
        first.ask(line);
    }
    EXPECT_EQ(first.finish(kShellSeconds), 0) << first.err();
    EXPECT_EQ(first.err(), "");
}

// A change by index that another client's append went before goes on (the entry is still at
// its index), and so does an append, which reports where its entry went: neither takes the
// view for current, and the reads after them answer from the table as stored, the other
// client's entry included.
TEST_P(ShellContract, AChangeAfterAnotherClientsAppendLeavesTheReadsToTheTableAsStored) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rename 0 A", "renamed entry 0\n4\n\"A\"\n\"b\"\n\"c\"\n\"d\"\n"},
        {"replace 0 t", "replaced entry 0\n4\n\"a\"\n\"b\"\n\"c\"\n\"d\"\n"},
        {"delete 1", "deleted entry 1\n3\n\"a\"\n\"c\"\n\"d\"\n"},
        {"append e 5", "appended entry 4\n5\n\"a\"\n\"b\"\n\"c\"\n\"d\"\n\"e\"\n"},
    };
    ASSERT_EQ(run("append seed s\n").status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(run("resize 0; append a 1; append b 2; append c 3\n").status, 0);
        test_process::Process shell(open_shell());
        ASSERT_TRUE(answer(shell, "indices", "0 1 2\n")); // the slots loaded
        ASSERT_EQ(run("append d 4\n").status, 0);
        shell.send_line(c.first + "; count; names");
        EXPECT_EQ(shell.finish(kShellSeconds), 0) << shell.err();
        EXPECT_EQ(shell.out(), "0 1 2\n" + c.second);
        EXPECT_EQ(shell.err(), "");
    }
}

// Short lines, and lines past a megabyte in all, which a server takes in several pieces:
// every line is stored once, in the file's order.
TEST_P(ShellContract, LoadFileAppendsEveryLineInOneTransaction) {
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
        write_file(place_->file("entries.tsv"), lines);
        const ShellRun loaded =
            run("append first 0\nload-file \"" + place_->file("entries.tsv") + "\"\ncount\n");
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_EQ(loaded.err, "") << "no progress off a terminal";
        const std::string n = std::to_string(n_lines);
        EXPECT_THAT(loaded.out, HasSubstr("loaded " + n + " entries"));
        count = std::to_string(n_lines + 1) + "\n";
        const ShellRun reopened =
            run("count\nfind \"name " + std::to_string(n_lines - 1) + "\"\nname " + n + "\n");
        EXPECT_EQ(reopened.out, count + n + "\n\"name " + std::to_string(n_lines - 1) + "\"\n");
        EXPECT_EQ(run("names\n").out, names);
    }

    const ShellRun refused =
        run("load-file \"" + place_->file("entries.tsv") + "\"\ncount\n", "--read-only");
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("load-file: refused by the database: "));
    EXPECT_THAT(refused.err, HasSubstr("nothing was loaded"));
    EXPECT_EQ(refused.out, count);

    write_file(place_->file("bad.tsv"), "a\t1\n" + std::string(70000, 'y') + "\nb\t2\n");
    const ShellRun bad = run("load-file \"" + place_->file("bad.tsv") + "\"\ncount\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.out, HasSubstr(count));
}

// A resize refused part-way, inside the user's transaction or not, is undone whole: the
// table shows the stored entries, and the refusal gives the database's own reason. A
// refusal that ended the resize's transaction ends the resize: no entry after it goes on
// its own.
TEST_P(ShellContract, AResizeRefusedPartWayKeepsTheEntriesAndTheReason) {
    ASSERT_EQ(run("append a 1\nappend b 2\nappend c 3\n").status, 0);
    refuse_deleting("b");
    const ShellRun alone = run("resize 0\nsize\nnames\n");
    EXPECT_EQ(alone.status, 2) << alone.err;
    EXPECT_EQ(alone.out, "3\n\"a\"\n\"b\"\n\"c\"\n");
    EXPECT_THAT(alone.err, HasSubstr("line 1: resize: refused by the database: "));
    EXPECT_THAT(alone.err, HasSubstr("b must stay"));

    const ShellRun result = run("begin\nappend d 4\nresize 0\nsize\nnames\ncommit\n");
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "transaction begun (level 1)\nappended entry 3\n4\n"
                          "\"a\"\n\"b\"\n\"c\"\n\"d\"\ncommitted\n");
    EXPECT_THAT(result.err, HasSubstr("line 3: resize: refused by the database: "));
    EXPECT_THAT(result.err, HasSubstr("b must stay"));
    EXPECT_THAT(result.err, HasSubstr("the command was undone"));
    EXPECT_EQ(run("names\n").out, "\"a\"\n\"b\"\n\"c\"\n\"d\"\n");

    refuse_deleting("d", true);
    const ShellRun ended = run("append e 5\nresize 1\nnames\n");
    EXPECT_EQ(ended.status, 2) << ended.err;
    EXPECT_EQ(ended.out, "appended entry 4\n\"a\"\n\"b\"\n\"c\"\n\"d\"\n\"e\"\n");
    EXPECT_THAT(ended.err, HasSubstr("line 2: resize: refused by the database: "));
    EXPECT_THAT(ended.err, HasSubstr("d must stay"));
}

// The commands a user of such a tool expects: the tables there are, the space of deleted
// entries given back, and a text longer than a line stored from a file.
TEST_P(ShellContract, TablesVacuumAndTextsFromFiles) {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) {
        text += "line " + std::to_string(i) + "\twith a tab and \"quotes\"\n";
    }
    write_file(place_->file("long.txt"), text);
    const ShellRun stored = run("append-file long \"" + place_->file("long.txt") +
                                "\"\nshow 0\nresize 0\n"
                                "vacuum\ntables\n");
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_THAT(stored.out,
                HasSubstr("appended entry 0 (" + std::to_string(text.size()) + " bytes from "));
    // show prints the whole text, its tabs escaped.
    std::string shown;
    for (const char c : text) {
        shown += c == '\t' ? std::string("\\t") : std::string(1, c);
    }
    EXPECT_THAT(stored.out, HasSubstr("Entry \"long\": " + shown));
    EXPECT_THAT(stored.out, HasSubstr("size 0\nvacuumed: "));
    EXPECT_THAT(stored.out, HasSubstr("\"" + place_->table() + "\"  (this shell's table)\n"));

    // A quote in a table's name is escaped where tables are listed.
    const std::string odd = place_->table() + "\"odd";
    ASSERT_EQ(run_command(command().substr(0, command().find(" --table ")) + " --table " +
                              shell_quoted(odd) + " -c 'append a 1'",
                          "")
                  .status,
              0);
    EXPECT_THAT(run("tables\n").out, HasSubstr("\"" + place_->table() + "\\\"odd\"\n"));

    const ShellRun refused =
        run("begin\nvacuum\nappend-file x \"" + place_->file("none") + "\"\nrollback\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("vacuum: cannot run inside a transaction"));
    EXPECT_THAT(refused.err, HasSubstr("append-file: cannot read"));
}

// In a script, SIGTERM rolls back the open transaction, says so and ends the shell with
// 128 + 15, over every backend.
TEST_P(ShellContract, ASignalInAScriptRollsBackTheOpenTransaction) {
    ASSERT_EQ(run("append before b\n").status, 0);
    test_process::Process child(
        Command({ZTDB_SHELL_PATH, place_->target(), "--table", place_->table()}).live_input());
    ASSERT_TRUE(child.send("begin\nappend kept k\n"));
    EXPECT_TRUE(child.wait_for_output("appended entry 1", 10)) << child.out();
    const int status = child.stop(SIGTERM, 10);
    EXPECT_FALSE(child.result().timed_out) << "the shell did not end at SIGTERM";
    EXPECT_EQ(status, 128 + SIGTERM) << child.err();
    EXPECT_THAT(child.err(), HasSubstr("stopped by SIGTERM with a transaction open (1 level); "
                                       "it was rolled back and nothing of it was stored"));
    EXPECT_EQ(run("names\n").out, "\"before\"\n");
}

TEST_P(ShellContract, RollbackUndoesAndReloads) {
    const ShellRun result = run("append a 1\nbegin\nappend b 2\nerase 0\nrollback\nnames\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("rolled back; the table was reloaded (1 entry)\n\"a\"\n"));
    EXPECT_EQ(run("names\n").out, "\"a\"\n");
}

// A change reported done is stored at once, whatever the session went through before it: it
// is seen by another process as soon as it is reported, and is still there after the shell is
// killed. One row per state the session can be in before the change.
TEST_P(ShellContract, AChangeReportedDoneIsStoredInEveryStateOfTheSession) {
    const std::string bad_load = place_->file("bad.tsv");
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        lines += "l" + std::to_string(i) + "\tx\n"; // more than one chunk goes first
    }
    write_file(bad_load, lines + "no tab here\n");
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
        ASSERT_EQ(run("resize 0; append a 1; append b 2; append c 3\n").status, 0);
        test_process::Process shell(open_shell());
        answer(shell, "count", "3\n");
        if (!state.other.empty()) {
            ASSERT_EQ(run(state.other).status, 0);
        }
        for (const auto& line : state.before) {
            // A refused line answers on standard error only: a read after it shows it done.
            answer(shell, line.first + "; size", line.second);
        }
        ASSERT_TRUE(answer(shell, "append mine p", "appended entry"));
        EXPECT_THAT(run("names\n").out, HasSubstr("\"mine\"")) << "seen as soon as reported";
        shell.stop(SIGKILL, 10);
        EXPECT_THAT(run("names\n").out, HasSubstr("\"mine\"")) << "still there after SIGKILL";
    }
}

// After another client's change of any kind each reading command and an append answer from
// the table as stored, with the slots loaded (after indices) or not (after count), and the
// same as a shell that opens the table afresh; a change that moved entries the shell showed
// is said.
TEST_P(ShellContract, AnswersAreFromTheTableAsStoredAfterAnyChangeOfAnotherClient) {
    const std::string more = place_->file("more.tsv");
    write_file(more, "m1\t1\nm2\t2\n");
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"append", "append d 4\n"},
        {"rename", "rename 1 B\n"},
        {"replace", "replace 0 new\n"},
        {"delete", "delete 0\n"},
        {"erase", "erase 0\n"},
        {"resize", "resize 2\n"},
        {"load-file", "load-file \"" + more + "\"\n"},
        {"a rename of the table", "set-name renamed\n"},
    };
    const std::string reads = "count; names; indices; show 1; find c";
    ASSERT_EQ(run("append seed s\n").status, 0);
    for (const auto& change : changes) {
        for (const char* first : {"indices", "count"}) {
            SCOPED_TRACE(change.first + std::string(", first ") + first);
            ASSERT_EQ(run("resize 0; append a 1; append b 2; append c 3\n").status, 0);
            test_process::Process shell(open_shell());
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
            // place leave every index naming what it named.
            const bool moves =
                change.first == "delete" || change.first == "erase" || change.first == "resize";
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
TEST_P(ShellContract, AnIndexReportedNamesItsEntryUntilARemovalMovesIt) {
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
        test_process::Process shell(open_shell());
        ASSERT_TRUE(answer(shell, "find c", "2\n"));
        ASSERT_EQ(run(c.other).status, 0);
        answer(shell, "rename 2 C; size", "\n");
        shell.stop(SIGTERM, 10);
        if (c.renamed) {
            EXPECT_THAT(shell.out(), HasSubstr("renamed entry 2")) << shell.err();
        } else {
            EXPECT_THAT(shell.err(), HasSubstr("line 2: rename: refused: another client changed "
                                               "the table since it was loaded"));
            EXPECT_THAT(shell.err(), Not(HasSubstr("out of range")));
        }
        EXPECT_EQ(run("names\n").out, c.expected);
    }
}

// A load that made the table and was then undone takes the table back with it, whatever
// undid it (a refusal after the first rows went in, a bad line, a rollback): the commands
// after it answer as a fresh session does, that there is no such table.
TEST_P(ShellContract, AnUndoneLoadThatMadeTheTableLeavesNoTableBehind) {
    const ShellRun other = run_command(command_for("other"), "append x 1\n");
    ASSERT_EQ(other.status, 0) << other.err;
    refuse_inserting("refused");
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        lines += "l" + std::to_string(i) + "\tx\n"; // a chunk and more go in first
    }
    write_file(place_->file("refused.tsv"), lines + "refused\tx\n");
    write_file(place_->file("bad.tsv"), lines + "no tab here\n");
    write_file(place_->file("good.tsv"), "a\t1\nb\t2\n");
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
        EXPECT_THAT(undone.err, HasSubstr("count: " + none)) << undone.err;
        EXPECT_THAT(undone.out, HasSubstr("\"other\"\n"));
        EXPECT_THAT(undone.out, Not(HasSubstr("this shell's table")));
        EXPECT_THAT(undone.out, Not(HasSubstr("\n0\n")));
        const ShellRun fresh = run("count\n");
        EXPECT_EQ(fresh.status, 2);
        EXPECT_THAT(fresh.err, HasSubstr("count: " + none));
    }
}

// At a terminal, Ctrl-C stops the running command (a load waiting for its source, a
// listing) and the shell is back at its prompt: a change reported done after it is stored at
// once, seen by another process and kept after SIGKILL.
TEST_P(ShellContract, AChangeReportedDoneAfterCtrlCIsStored) {
    ASSERT_EQ(run("append a 1; append b 2\n").status, 0);
    const std::string fifo = place_->file("no-writer.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string home = place_->file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    test_terminal::Terminal terminal(
        ZTDB_SHELL_PATH, {place_->target(), "--table", place_->table()},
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

INSTANTIATE_TEST_SUITE_P(Engines, ShellContract, testing::ValuesIn(contract::targets()),
                         contract::target_name);

TEST(ShellServerUri, APasswordIsNeverShown) {
    std::vector<std::string> uris = {
        "postgresql://user:hunter2secret@127.0.0.1:1/db?password=otherpw",
        "postgres://user:hunter2secret@127.0.0.1:1/db?sslmode=disable&password=otherpw"};
#ifdef ZTDB_TEST_WITH_POSTGRES
    // A server that asks for the password and refuses it.
    if (pg_test::server().unavailable.empty()) {
        const std::string& uri = pg_test::server().uri;
        const std::size_t host = uri.find('@') + 1;
        uris.push_back("postgresql://stranger:hunter2secret@" + uri.substr(host) +
                       "?password=otherpw");
    }
#endif
    for (const std::string& uri : uris) {
        const ShellRun run =
            test_process::run(Command({ZTDB_SHELL_PATH, uri, "-c", "count"}), kShellSeconds);
        EXPECT_EQ(run.status, 3) << uri;
        const std::string said = run.out + run.err;
        EXPECT_THAT(said, HasSubstr("cannot open the database")) << said;
        EXPECT_THAT(said, Not(HasSubstr("hunter2secret")));
        EXPECT_THAT(said, Not(HasSubstr("otherpw")));
    }
}

TEST(ShellServerUri, MaskingKeepsEverythingButThePassword) {
    EXPECT_EQ(ztshell::masked("notes.db"), "notes.db");
#ifdef ZTDB_TEST_WITH_POSTGRES
    const struct {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"postgresql://u:pw@h:5432/db", "postgresql://u:***@h:5432/db"},
        {"postgres://u@h/db?password=pw&sslmode=off", "postgres://u@h/db?password=***&sslmode=off"},
        {"postgresql://u:p%40w@h/db", "postgresql://u:***@h/db"},
        {"postgresql://u@h:1/db", "postgresql://u@h:1/db"},
        {"postgresql:///db?host=/tmp/sock", "postgresql:///db?host=/tmp/sock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ztshell::masked(c.uri), c.shown) << c.uri;
    }
#else
    // Without the server backend nothing of a URI is shown.
    EXPECT_EQ(ztshell::masked("postgresql://u:pw@h:5432/db"), "postgresql://...");
#endif
}

} // namespace
