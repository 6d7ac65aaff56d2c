// The shell run as a subprocess over each registered engine: the same scripts give the same
// answers, messages and exit statuses, two shells on one database see each other's changes, and a
// shell whose loaded view is stale refuses changes by slot index until it reloads.
#include "contract_support.h"

#include <backend.h>
#include <temp_files.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

namespace {

using ShellRun = test_files::ProgramRun;
using test_files::read_file;
using test_files::write_file;

std::string shell_quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

int status_of(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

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
    ShellRun run_command(const std::string& line, const std::string& script) {
        const std::string in = place_->file("script.in");
        const std::string out = place_->file("run.out");
        const std::string err = place_->file("run.err");
        write_file(in, script);
        return test_files::run_collecting(line + " < " + shell_quoted(in), out, err);
    }

    std::unique_ptr<ZtDbContractPlace> place_;
};

// A shell kept running with its input open, so that another shell can act in between.
class OpenShell {
public:
    OpenShell(const std::string& command, const std::string& out, const std::string& err)
        : out_(out), err_(err) {
        pipe_ =
            popen((command + " > " + shell_quoted(out) + " 2> " + shell_quoted(err)).c_str(), "w");
        EXPECT_NE(pipe_, nullptr);
    }
    ~OpenShell() { finish(); }
    OpenShell(const OpenShell&) = delete;
    OpenShell& operator=(const OpenShell&) = delete;

    // Sends one line and waits until the shell has answered it on standard output.
    void send(const std::string& line) {
        const std::size_t before = read_file(out_).size() + read_file(err_).size();
        std::fputs((line + "\n").c_str(), pipe_);
        std::fflush(pipe_);
        for (int i = 0; i < 500; ++i) {
            if (read_file(out_).size() + read_file(err_).size() > before) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no answer to " << line;
    }
    // Ends the input and waits for the shell's exit status.
    int finish() {
        if (pipe_ == nullptr) {
            return status_;
        }
        status_ = status_of(pclose(pipe_));
        pipe_ = nullptr;
        return status_;
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    std::string out_;
    std::string err_;
    FILE* pipe_ = nullptr;
    int status_ = -1;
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

TEST_P(ShellContract, AStaleViewRefusesChangesByIndexUntilReload) {
    ASSERT_EQ(run("append a 1; append b 2; append c 3\n").status, 0);
    OpenShell first(command(), place_->file("first.out"), place_->file("first.err"));
    first.send("count");
    const ShellRun second = run("erase 0\n");
    ASSERT_EQ(second.status, 0) << second.err;

    // Each change by index is refused and changes nothing; reading and appending go on.
    for (const char* change :
         {"rename 0 x", "replace 1 t", "delete 0", "erase 0", "remove 0", "resize 1"}) {
        first.send(change);
    }
    first.send("append d 4");
    first.send("size");
    first.send("reload");
    first.send("rename 0 B");
    EXPECT_EQ(first.finish(), 2);
    // The slots are loaded by the first command that needs them (count asked the database),
    // so the append sees the table as it is and says where its entry really is.
    EXPECT_EQ(first.out(), "3\nappended entry 2\n3\n"
                           "reloaded 3 entries\nrenamed entry 0\n");
    std::istringstream errors(first.err());
    int refusals = 0;
    for (std::string line; std::getline(errors, line); ++refusals) {
        EXPECT_THAT(line, HasSubstr(": refused: another client changed the table since it was "
                                    "loaded"));
        EXPECT_THAT(line, HasSubstr("run reload"));
    }
    EXPECT_EQ(refusals, 6);
    EXPECT_EQ(run("names\n").out, "\"B\"\n\"c\"\n\"d\"\n");
}

TEST_P(ShellContract, OwnChangesKeepTheViewCurrent) {
    OpenShell first(command(), place_->file("first.out"), place_->file("first.err"));
    for (const char* line :
         {"append a 1", "append b 2", "rename 0 A", "erase 1", "begin", "append c 3", "delete 1",
          "commit", "resize 1", "set-name renamed", "rename 0 again"}) {
        first.send(line);
    }
    EXPECT_EQ(first.finish(), 0) << first.err();
    EXPECT_EQ(first.err(), "");
}

TEST_P(ShellContract, LoadFileAppendsEveryLineInOneTransaction) {
    std::string lines;
    for (int i = 0; i < 2000; ++i) {
        lines +=
            "name " + std::to_string(i) + "\ttext; with \"quotes\" " + std::to_string(i) + "\n";
    }
    write_file(place_->file("entries.tsv"), lines);
    const ShellRun loaded =
        run("append first 0\nload-file \"" + place_->file("entries.tsv") + "\"\ncount\n");
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err, "") << "no progress off a terminal";
    EXPECT_THAT(loaded.out, HasSubstr("loaded 2000 entries"));
    const ShellRun reopened = run("count\nfind \"name 1999\"\nname 2000\n");
    EXPECT_EQ(reopened.out, "2001\n2000\n\"name 1999\"\n");

    const ShellRun refused =
        run("load-file \"" + place_->file("entries.tsv") + "\"\ncount\n", "--read-only");
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("load-file: refused by the database: "));
    EXPECT_THAT(refused.err, HasSubstr("nothing was loaded"));
    EXPECT_EQ(refused.out, "2001\n");

    write_file(place_->file("bad.tsv"), "a\t1\n" + std::string(70000, 'y') + "\nb\t2\n");
    const ShellRun bad = run("load-file \"" + place_->file("bad.tsv") + "\"\ncount\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.out, HasSubstr("2001\n"));
}

TEST_P(ShellContract, RollbackUndoesAndReloads) {
    const ShellRun result = run("append a 1\nbegin\nappend b 2\nerase 0\nrollback\nnames\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("rolled back; the table was reloaded (1 entry)\n\"a\"\n"));
    EXPECT_EQ(run("names\n").out, "\"a\"\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, ShellContract, testing::ValuesIn(contract::targets()),
                         contract::target_name);

TEST(ShellServerUri, APasswordIsNeverShown) {
    const test_files::TempDir dir;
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
        const std::string out = dir.file("out");
        const std::string err = dir.file("err");
        const int raw =
            std::system((shell_quoted(ZTDB_SHELL_PATH) + " " + shell_quoted(uri) + " -c count > " +
                         shell_quoted(out) + " 2> " + shell_quoted(err))
                            .c_str());
        EXPECT_EQ(status_of(raw), 3) << uri;
        const std::string said = read_file(out) + read_file(err);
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
