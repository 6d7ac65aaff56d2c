// The shell and the files it is pointed at, run as a person would: reading changes
// nothing, typos create nothing, damage and locks are reported with status 2, read-only
// use works for an unprivileged user, and a killed command leaves all or nothing.
#include "shell_test_support.h"

#include <ztdbsqlentry_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace shell_test;
using namespace sqlite_test;
using testing::HasSubstr;
using testing::Not;

namespace {

class ShellFilesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chmod(dir_.file("").c_str(), 0755), 0);
        folder_ = dir_.file("db");
        ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
        path_ = folder_ + "/shell.db";
        ASSERT_EQ(chmod(scratch_.file("").c_str(), 0777), 0);
    }

    ShellRun run(const std::string& arguments, const std::string& script = "",
                 const std::string& prefix = "") {
        return run_shell(arguments, script, prefix);
    }
    ShellRun run_c(const std::string& commands, const std::string& options = "") {
        return run("'" + path_ + "' " + options + " -c '" + commands + "'");
    }

    std::vector<std::string> stored_names(const char* table = "main") {
        ZtDbSqliteObj db;
        EXPECT_TRUE(db.open(path_.c_str(), ZtDbSqliteObj::READ_ONLY).ok())
            << db.last_error().c_str();
        ZtDbSqlTable stored(&db, table);
        EXPECT_TRUE(stored.load_entries());
        return sqlite_test::names_of(stored);
    }

    TempDir dir_;
    TempDir scratch_;
    std::string folder_;
    std::string path_;
};

TEST_F(ShellFilesTest, ReadingCommandsLeaveTheFolderByteForByte) {
    ASSERT_EQ(run_c("append a 1; append b 2; append a 3; delete 1").status, 0);
    const auto before = folder_contents(folder_);
    ASSERT_EQ(before.size(), 1U);
    for (const char* command : {"count",   "size",    "names",
                                "walk",    "dump 2",  "dump 3",
                                "find a",  "find zz", "show 0",
                                "name 0",  "name",    "key 1",
                                "indices", "valid 2", "find-key 2",
                                "check",   "reload",  "table-key",
                                "active",  "offset",  "begin; names; rollback",
                                "help"}) {
        const ShellRun result = run_c(command);
        EXPECT_EQ(result.status, 0) << command << ": " << result.err;
        EXPECT_EQ(folder_contents(folder_), before) << command << " changed the folder";
    }
}

TEST_F(ShellFilesTest, MistypedFilesAndTablesAreReportedAndNotCreated) {
    const ShellRun typo = run("'" + folder_ + "/help' -c count");
    EXPECT_EQ(typo.status, 2);
    EXPECT_THAT(typo.err, HasSubstr("count: no database file " + folder_ + "/help"));
    EXPECT_TRUE(folder_contents(folder_).empty()) << "a read created a file";

    ASSERT_EQ(run_c("append a 1", "--table main").status, 0);
    ASSERT_EQ(run_c("append b 2", "--table notes").status, 0);
    const auto before = folder_contents(folder_);
    for (const char* command : {"count", "names", "walk", "find a", "set-name x", "resize 0"}) {
        const ShellRun missing = run_c(command, "--table mian");
        EXPECT_EQ(missing.status, 2) << command;
        EXPECT_THAT(missing.err, HasSubstr("no table \"mian\" in " + path_ +
                                           " (its tables: \"main\" \"notes\")"))
            << command;
        EXPECT_EQ(missing.out, "") << command;
    }
    EXPECT_EQ(folder_contents(folder_), before);

    const ShellRun created = run_c("append c 3; count", "--table mian");
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(stored_names("mian"), (std::vector<std::string>{"c"}));
}

// A table's name in a message is quoted with its escapes, so a quote in it is no end.
TEST_F(ShellFilesTest, TableNamesInMessagesAreEscaped) {
    ASSERT_EQ(run_c("append a 1", "--table 'say \"hi\"'").status, 0);
    const ShellRun missing = run_c("count", "--table 'x\"y'");
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err,
                HasSubstr("no table \"x\\\"y\" in " + path_ + " (its tables: \"say \\\"hi\\\"\")"));
}

TEST_F(ShellFilesTest, RenamingOntoAnExistingTableIsRefused) {
    ASSERT_EQ(run_c("append a 1", "--table main").status, 0);
    ASSERT_EQ(run_c("append b 2", "--table other").status, 0);
    const ShellRun result = run_c("set-name main; name", "--table other");
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err,
                HasSubstr("set-name: refused by the database: a table named \"main\" already "
                          "exists"));
    EXPECT_EQ(result.out, "\"other\"\n");
    EXPECT_EQ(stored_names("main"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(stored_names("other"), (std::vector<std::string>{"b"}));
    EXPECT_EQ(run_c("set-name renamed", "--table other").status, 0);
    EXPECT_EQ(stored_names("renamed"), (std::vector<std::string>{"b"}));
}

TEST_F(ShellFilesTest, DamagedPagesAreReportedWithStatusTwo) {
    std::string lines;
    for (int i = 0; i < 3000; ++i) {
        lines += "entry" + std::to_string(i) + "\t" + std::string(200, 'p') + "\n";
    }
    write_file(scratch_.file("load.tsv"), lines);
    ASSERT_EQ(run_c("load-file " + scratch_.file("load.tsv")).status, 0);
    {
        std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(10 * 4096);
        const std::string zeros(5 * 4096, '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    for (const char* command : {"walk", "names", "dump 2", "dump 3", "check"}) {
        const ShellRun result = run_c(command);
        EXPECT_EQ(result.status, 2) << command;
        EXPECT_THAT(result.err, HasSubstr(std::string(command).substr(0, 4))) << command;
        EXPECT_THAT(result.err, testing::AnyOf(HasSubstr("malformed"), HasSubstr("damaged")))
            << command;
        EXPECT_THAT(result.out, Not(HasSubstr("\"\"\n"))) << command << " showed an empty name";
    }

    // Every page but the first (the schema) zeroed: the table's own rows cannot be read,
    // so the shell cannot even load it, and that fails as a read does, not as an open.
    {
        std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        file.seekp(4096);
        const std::string zeros(static_cast<std::size_t>(size - 4096), '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    const ShellRun load = run_c("count");
    EXPECT_EQ(load.status, 2) << load.err;
    EXPECT_THAT(load.err, HasSubstr("cannot load the table"));
}

// count, size, find, walk and names answer from the file itself as long as no command
// needed the table's slots, and from the slots once they are loaded: both give the same
// answers on a table as stored, whose positions have gaps after erasures and whose names
// repeat, also right after a load-file.
TEST_F(ShellFilesTest, ReadsGiveTheSameAnswersFromTheFileAndFromLoadedSlots) {
    ASSERT_EQ(run_c("append a 1; append gone 2; append c 3; append dup 4; append dup 5; "
                    "append d 6; erase 1")
                  .status,
              0);
    write_file(scratch_.file("more.tsv"), "e\t7\ndup\t8\n");
    struct Case {
        const char* commands;
        const char* out;
    };
    const std::string walk = "0  #2  \"a\"\n1  #4  \"c\"\n2  #5  \"dup\"\n3  #6  \"dup\"\n"
                             "4  #7  \"d\"\n";
    const Case cases[] = {
        {"count", "5\n"},
        {"size", "5\n"},
        {"find a; find c; find dup; find d; find gone; find \"\"",
         "0\n1\n2\n4\nno entry named \"gone\"\nno entry named \"\"\n"},
        {"names", "\"a\"\n\"c\"\n\"dup\"\n\"dup\"\n\"d\"\n"},
        {"walk", walk.c_str()},
        {"begin; load-file MORE; count; find e; find dup; rollback; count",
         "transaction begun (level 1)\nloaded 2 entries from MORE\n7\n5\n2\nrolled back; the table "
         "was reloaded (5 "
         "entries)\n5\n"},
    };
    for (const Case& c : cases) {
        std::string commands = c.commands;
        std::string out = c.out;
        for (std::string* text : {&commands, &out}) {
            const std::size_t at = text->find("MORE");
            if (at != std::string::npos) {
                text->replace(at, 4, scratch_.file("more.tsv"));
            }
        }
        // Alone, from the file; then after a command that loads the slots (valid works on
        // them).
        const ShellRun alone = run_c(commands);
        EXPECT_EQ(alone.status, 0) << commands << ": " << alone.err;
        EXPECT_EQ(alone.out, out) << commands;
        const ShellRun loaded = run_c("valid 0; " + commands);
        EXPECT_EQ(loaded.status, 0) << commands << ": " << loaded.err;
        EXPECT_EQ(loaded.out, "index 0: valid index, valid entry\n" + out) << commands;
    }

    // Slots the file does not hold show once loaded: an empty one, and the count beside it.
    const ShellRun emptied = run_c("delete 1; count; size; find c; names; walk");
    EXPECT_EQ(emptied.status, 0) << emptied.err;
    EXPECT_EQ(emptied.out, "deleted entry 1\n4\n5\nno entry named \"c\"\n\"a\"\n\"dup\"\n"
                           "\"dup\"\n\"d\"\n0  #2  \"a\"\n1  (empty)\n2  #5  \"dup\"\n"
                           "3  #6  \"dup\"\n4  #7  \"d\"\n");

    // A load-file without loaded slots keeps no keys, yet later commands by index find the
    // loaded entries where they are (the deletion above left a, dup, dup, d).
    const std::string more = scratch_.file("more.tsv");
    const ShellRun shown = run_c("load-file " + more + "; count; show 4; erase 5; walk");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "loaded 2 entries from " + more +
                             "\n6\nZtDbSqlEntry \"e\": 7\nerased entry 5\n0  #2  \"a\"\n"
                             "1  #5  \"dup\"\n2  #6  \"dup\"\n3  #7  \"d\"\n4  #8  \"e\"\n");
}

TEST_F(ShellFilesTest, ReadOnlyUseByAnUnprivilegedUserLeavesNothingBehind) {
    std::string reason;
    const std::string nobody = shell_test::unprivileged_prefix(reason);
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    ASSERT_EQ(run_c("append a 1; append b 2").status, 0);
    const auto before = folder_contents(folder_);

    // The folder is root's: the unprivileged reader cannot write there.
    const ShellRun read = run("'" + path_ + "' --read-only -c 'walk; check'", "", nobody);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "0  #2  \"a\"\n1  #3  \"b\"\nok\n");
    const ShellRun change = run("'" + path_ + "' --read-only -c 'append c 3'", "", nobody);
    EXPECT_EQ(change.status, 2);
    EXPECT_THAT(change.err, HasSubstr("readonly"));
    EXPECT_EQ(folder_contents(folder_), before);

    // In a folder everyone may write, a read-only session leaves no side files either,
    // so a later writer is not stopped by files it cannot open.
    ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
    EXPECT_EQ(run("'" + path_ + "' --read-only -c names", "", nobody).status, 0);
    EXPECT_EQ(folder_contents(folder_), before);
    const ShellRun writer = run_c("append c 3");
    EXPECT_EQ(writer.status, 0) << writer.err;
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b", "c"}));
}

// A file that is there but that the user may not read cannot be opened: status 3, and the
// reason, not a missing file.
TEST_F(ShellFilesTest, AFileTheUserCannotReadIsAnInputOutputError) {
    std::string reason;
    const std::string nobody = shell_test::unprivileged_prefix(reason);
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    ASSERT_EQ(run_c("append a 1").status, 0);
    ASSERT_EQ(chmod(path_.c_str(), 0), 0);
    for (const char* options : {"", "--read-only"}) {
        const ShellRun refused = run("'" + path_ + "' " + options + " -c count", "", nobody);
        EXPECT_EQ(refused.status, 3) << options;
        EXPECT_THAT(refused.err, HasSubstr("cannot open the database (input/output error)"));
        EXPECT_THAT(refused.err, HasSubstr("Permission denied"));
        EXPECT_EQ(refused.out, "");
    }
}

TEST_F(ShellFilesTest, AWriterWaitsForTheBusyTimeoutThenReportsTheLock) {
    ASSERT_EQ(run_c("append a 1").status, 0);
    OtherConnection other(path_);
    other.exec("BEGIN IMMEDIATE");
    const auto start = std::chrono::steady_clock::now();
    const ShellRun locked = run_c("append b 2; count", "--busy-timeout 300");
    // About 0.3 s: neither at once nor after the default of 5 s.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    EXPECT_EQ(locked.status, 2);
    EXPECT_THAT(locked.err, HasSubstr("append: refused by the database: "));
    EXPECT_THAT(locked.err, HasSubstr("database is locked"));
    EXPECT_EQ(locked.out, "1\n") << "reads go on";
    other.exec("ROLLBACK");

    for (const char* bad : {"-1", "abc", "''", "99999999999", "1.5"}) {
        const ShellRun refused = run_c("count", std::string("--busy-timeout ") + bad);
        EXPECT_EQ(refused.status, 3) << bad;
        EXPECT_THAT(refused.err, HasSubstr("--busy-timeout takes milliseconds")) << bad;
    }
    EXPECT_EQ(run_c("append b 2", "--busy-timeout 0").status, 0);
}

// Opening reads the file, so it waits for another program's lock as any statement does:
// a holder that lets go within the busy timeout is waited for, one that does not is
// reported as a lock (status 2), never as a file that cannot be opened.
TEST_F(ShellFilesTest, OpeningWaitsForAnotherProgramsLockForTheBusyTimeout) {
    struct Holder {
        const char* label;
        const char* journal; // the file's journal mode, set by the other program
        const char* hold;    // what the other program runs, keeping its lock until it closes
    };
    const Holder holders[] = {
        {"exclusive transaction, rollback journal", "DELETE", "BEGIN EXCLUSIVE"},
        {"exclusive locking mode, rollback journal", "DELETE",
         "PRAGMA locking_mode = EXCLUSIVE; INSERT INTO other VALUES (1)"},
        {"exclusive locking mode, write-ahead log", "WAL",
         "PRAGMA locking_mode = EXCLUSIVE; INSERT INTO other VALUES (1)"},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.label);
        std::filesystem::remove(path_);
        {
            OtherConnection maker(path_, true);
            maker.exec(std::string("PRAGMA journal_mode = ") + holder.journal +
                       "; CREATE TABLE other (x)");
        }
        ASSERT_EQ(run_c("append a 1").status, 0);
        auto other = std::make_unique<OtherConnection>(path_);
        other->exec(holder.hold);

        const auto start = std::chrono::steady_clock::now();
        const ShellRun locked = run_c("count", "--busy-timeout 300");
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
        EXPECT_EQ(locked.status, 2) << locked.err;
        EXPECT_THAT(locked.err, HasSubstr("database is locked"));
        EXPECT_THAT(locked.err, HasSubstr("--busy-timeout"));
        EXPECT_EQ(locked.out, "");

        // The holder lets go after a moment: the waiting shell answers.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.reset();
        });
        const ShellRun waited = run_c("count", "--busy-timeout 20000");
        release.join();
        EXPECT_EQ(waited.status, 0) << waited.err;
        EXPECT_EQ(waited.out, "1\n");
    }
}

TEST_F(ShellFilesTest, MultiRowCommandsAreUndoneWholeInsideATransaction) {
    ASSERT_EQ(run_c("append a 1; append b 2; append c 3").status, 0);
    const ShellRun result =
        run_c("begin; resize 1; erase 0; set-name other; rollback; names; name; dump 2");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("rolled back; the table was reloaded (3 entries)\n"
                                      "\"a\"\n\"b\"\n\"c\"\n\"main\"\n"));
    // The table's own record of its name is the stored one again, as its dump shows.
    EXPECT_THAT(result.out, HasSubstr("Table Name   : main\n"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b", "c"}));
}

// Starts the shell on `commands` and kills it after `delay`; answers when it had ended.
bool kill_during(const std::string& path, const std::string& commands,
                 std::chrono::microseconds delay) {
    test_process::Process shell(
        Command({ZTDB_SHELL_PATH, path, "-c", commands}).out_to("/dev/null").err_to("/dev/null"));
    std::this_thread::sleep_for(delay);
    shell.signal(SIGKILL);
    shell.wait(shell_test::kShellSeconds);
    return shell.result().signal == 0;
}

TEST_F(ShellFilesTest, AKilledCommandLeavesTheTableAsBeforeOrAsAfter) {
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        lines += "e" + std::to_string(i) + "\tpayload\n";
    }
    write_file(scratch_.file("entries.tsv"), lines);
    ASSERT_EQ(run_c("load-file " + scratch_.file("entries.tsv")).status, 0);
    const std::string pristine = dir_.file("pristine.db");
    std::filesystem::copy_file(path_, pristine);

    const std::string load = "load-file " + scratch_.file("entries.tsv");
    const std::vector<std::string> commands = {"resize 0",
                                               "resize 7",
                                               load,
                                               "erase 0",
                                               "remove 3",
                                               "set-name renamed",
                                               "begin; resize 5; erase 1; commit"};
    const std::chrono::microseconds delays[] = {
        std::chrono::microseconds(500), std::chrono::milliseconds(3), std::chrono::milliseconds(10),
        std::chrono::milliseconds(30), std::chrono::milliseconds(80)};
    const std::vector<std::string> before = stored_names();
    for (const std::string& command : commands) {
        std::filesystem::copy_file(pristine, path_,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(run_c(command).status, 0) << command;
        const std::vector<std::string> after = stored_names();
        ASSERT_NE(after, before) << command;
        for (const auto delay : delays) {
            for (const char* suffix : {"-wal", "-shm"}) {
                std::filesystem::remove(path_ + suffix);
            }
            std::filesystem::copy_file(pristine, path_,
                                       std::filesystem::copy_options::overwrite_existing);
            kill_during(path_, command, delay);
            ZtDbSqliteObj db;
            ASSERT_TRUE(db.open(path_.c_str()).ok()) << db.last_error().c_str();
            std::vector<std::string> problems;
            EXPECT_TRUE(db.check_integrity(problems).ok())
                << command << " killed after " << delay.count() << " us";
            ZtDbSqlTable table(&db, "main");
            ASSERT_TRUE(table.load_entries());
            const std::vector<std::string> now = sqlite_test::names_of(table);
            EXPECT_TRUE(now == before || now == after)
                << command << " killed after " << delay.count() << " us left " << now.size()
                << " entries";
        }
    }
}

} // namespace

namespace {

// A folder on a file system of its own, made by mounting a tmpfs in a mount namespace of
// its own: only root can, so elsewhere the caller skips. `script` runs in /bin/sh there,
// with $FS the folder.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, const std::string& options)
        : folder_(folder), options_(options) {
        if (geteuid() != 0 ||
            test_process::run(Command({"unshare", "-m", "true"}), shell_test::kShellSeconds)
                    .status != 0) {
            reason_ = "mounting a small file system needs root and unshare";
        }
    }
    const std::string& skip_reason() const { return reason_; }
    // Runs `script` with the file system mounted at $FS; answers its exit status.
    int run(const std::string& script) const {
        const std::string line = "unshare -m sh -c 'mount -t tmpfs -o " + options_ +
                                 " tmpfs \"$0\" && FS=\"$0\" && " + script + "' '" + folder_ + "'";
        return test_process::run(Command::sh(line).inherit_output(), shell_test::kShellSeconds)
            .status;
    }

private:
    std::string folder_;
    std::string options_;
    std::string reason_;
};

// A full disk at commit: the message says it, and that the whole transaction is gone.
TEST_F(ShellFilesTest, ACommitRefusedOnAFullDiskSaysTheTransactionWasRolledBack) {
    const std::string mounted = scratch_.file("full");
    ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
    const SmallFileSystem small(mounted, "size=600k");
    if (!small.skip_reason().empty()) {
        GTEST_SKIP() << small.skip_reason();
    }
    std::string lines;
    for (int i = 0; i < 3000; ++i) {
        lines += "e" + std::to_string(i) + "\t" + std::string(300, 'p') + "\n";
    }
    write_file(scratch_.file("full.tsv"), lines);
    const std::string shell = std::string("'") + ZTDB_SHELL_PATH + "'";
    const std::string out = scratch_.file("full.out");
    const std::string err = scratch_.file("full.err");
    // A file of another program, kept in a rollback journal, copied onto the small disk.
    const std::string other_file = scratch_.file("other.db");
    {
        OtherConnection maker(other_file, true);
        maker.exec("PRAGMA journal_mode = DELETE; CREATE TABLE other (x)");
    }
    struct Journal {
        const char* label;
        std::string make; // how the file is made before the shell writes it
    };
    const Journal journals[] = {
        {"write-ahead log", "true"},
        {"rollback journal", "cp '" + other_file + "' \"$FS/x.db\""},
    };
    for (const Journal& journal : journals) {
        SCOPED_TRACE(journal.label);
        const std::string script =
            journal.make + " && " + shell + " \"$FS/x.db\" -c \"append a 1\" >/dev/null && " +
            shell + " \"$FS/x.db\" -c \"begin; load-file " + scratch_.file("full.tsv") +
            "; commit; count; load-file " + scratch_.file("full.tsv") + "; count; check\" > " +
            out + " 2> " + err;
        EXPECT_EQ(small.run(script), 2) << read_file(err);
        const std::string said = read_file(err);
        EXPECT_THAT(said, HasSubstr("commit: refused by the database: "));
        EXPECT_THAT(said, HasSubstr("full"));
        EXPECT_THAT(said, Not(HasSubstr("disk I/O error")));
        EXPECT_THAT(said, HasSubstr("the whole transaction was rolled back and nothing of it was "
                                    "stored"));
        EXPECT_THAT(said, HasSubstr("(nothing was loaded)"));
        EXPECT_THAT(read_file(out), testing::EndsWith("1\n1\nok\n"));
    }
}

// A file kept in a write-ahead log on a disk that filled up cannot even be read (its log's
// index cannot be made): that is reported as a full disk, not as an input/output error.
TEST_F(ShellFilesTest, AFullDiskIsReportedAsFullWhereSqliteSaysInputOutputError) {
    const std::string mounted = scratch_.file("full");
    ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
    const SmallFileSystem small(mounted, "size=600k");
    if (!small.skip_reason().empty()) {
        GTEST_SKIP() << small.skip_reason();
    }
    const std::string shell = std::string("'") + ZTDB_SHELL_PATH + "'";
    const std::string err = scratch_.file("full.err");
    EXPECT_EQ(small.run(shell + " \"$FS/x.db\" -c \"append a 1\" >/dev/null && " +
                        "rm -f \"$FS/x.db-shm\" \"$FS/x.db-wal\" && " +
                        "(dd if=/dev/zero of=\"$FS/fill\" bs=1k count=2000 2>/dev/null; true) && " +
                        shell + " \"$FS/x.db\" -c count 2> " + err),
              3);
    EXPECT_THAT(read_file(err), HasSubstr("cannot open the database (full)"));
    EXPECT_THAT(read_file(err), HasSubstr("No space left on device"));
    EXPECT_THAT(read_file(err), HasSubstr("the disk is full: free some space"));
}

// A file that cannot be made says why: a missing folder, a folder the user may not write,
// a read-only file system.
TEST_F(ShellFilesTest, AFileThatCannotBeMadeSaysWhy) {
    const ShellRun missing = run("'" + folder_ + "/none/x.db' -c 'count; append a 1'");
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr("count: no database file " + folder_ +
                                       "/none/x.db, and a change cannot make one: the folder " +
                                       folder_ + "/none does not exist"));
    EXPECT_THAT(missing.err, HasSubstr("append: refused by the database: "));
    EXPECT_THAT(test_files::lines_of(missing.err), testing::Each(HasSubstr("does not exist")));

    std::string reason;
    const std::string nobody = shell_test::unprivileged_prefix(reason);
    if (reason.empty() && !nobody.empty()) {
        const ShellRun closed = run("'" + folder_ + "/x.db' -c 'append a 1'", "", nobody);
        EXPECT_EQ(closed.status, 2);
        EXPECT_THAT(closed.err, HasSubstr("you may not make files in the folder " + folder_ +
                                          " (Permission denied)"));
    }

    const std::string mounted = scratch_.file("ro");
    ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
    const SmallFileSystem read_only(mounted, "ro,size=64k");
    if (!read_only.skip_reason().empty()) {
        GTEST_SKIP() << read_only.skip_reason();
    }
    const std::string err = scratch_.file("ro.err");
    EXPECT_EQ(read_only.run(std::string("'") + ZTDB_SHELL_PATH +
                            "' \"$FS/x.db\" -c \"append a 1\" 2> " + err),
              2);
    EXPECT_THAT(read_file(err), HasSubstr("is on a read-only file system"));

    const std::string filled = scratch_.file("filled");
    ASSERT_EQ(mkdir(filled.c_str(), 0755), 0);
    const SmallFileSystem full(filled, "size=64k");
    EXPECT_EQ(full.run("(dd if=/dev/zero of=\"$FS/fill\" bs=1k count=200 2>/dev/null; true) && '" +
                       std::string(ZTDB_SHELL_PATH) + "' \"$FS/x.db\" -c \"append a 1\" 2> " + err),
              2);
    EXPECT_THAT(read_file(err), HasSubstr("is full"));
}

// A file the user may only read is read, as the sqlite3 tool does; a change is refused
// with the reason, and so is every change under --read-only, never without one.
TEST_F(ShellFilesTest, AReadOnlyFileIsReadAndChangesAreRefusedWithTheReason) {
    ASSERT_EQ(run_c("append a 1; append b 2").status, 0);
    const std::vector<std::string> changes = {"append c 3", "resize 0", "begin; resize 0",
                                              "erase 0", "set-name other"};
    for (const std::string& change : changes) {
        SCOPED_TRACE(change);
        const ShellRun refused = run_c("count; " + change, "--read-only");
        EXPECT_EQ(refused.status, change.rfind("begin", 0) == 0 ? 4 : 2) << refused.err;
        EXPECT_THAT(refused.out, testing::StartsWith("2\n"));
        EXPECT_THAT(refused.err, HasSubstr("readonly"));
        EXPECT_THAT(refused.err, HasSubstr("(it was opened with --read-only)"));
        EXPECT_THAT(refused.err, Not(HasSubstr("gave no reason")));
    }

    std::string reason;
    const std::string nobody = shell_test::unprivileged_prefix(reason);
    if (!reason.empty() || nobody.empty()) {
        GTEST_SKIP() << (reason.empty() ? "not root: the file's mode cannot be shown to stop a "
                                          "writer who owns it"
                                        : reason);
    }
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    const ShellRun read = run("'" + path_ + "' -c 'count; names'", "", nobody);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "2\n\"a\"\n\"b\"\n");
    EXPECT_THAT(read.err, HasSubstr("is read-only for you: it was opened read-only"));
    const ShellRun change = run("'" + path_ + "' -c 'append c 3'", "", nobody);
    EXPECT_EQ(change.status, 2);
    EXPECT_THAT(change.err, HasSubstr("(the file is read-only for you, so it was opened "
                                      "read-only)"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b"}));
}

// A journal left by a writer that stopped part-way must be rolled back before the file can
// be read: a read-only shell cannot, and says what to do.
TEST_F(ShellFilesTest, AJournalLeftByAStoppedWriterIsNamedUnderReadOnly) {
    {
        OtherConnection maker(path_, true);
        maker.exec("PRAGMA journal_mode = DELETE; CREATE TABLE other (x)");
    }
    ASSERT_EQ(run_c("append a 1").status, 0);
    // A writer in the middle of a large transaction: the file and its journal as a crash
    // would leave them.
    const std::string crashed = dir_.file("crashed.db");
    {
        OtherConnection writer(path_);
        writer.exec(
            "PRAGMA cache_size = 5; BEGIN; "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
            "INSERT INTO other SELECT randomblob(500) FROM n");
        ASSERT_TRUE(std::filesystem::exists(path_ + "-journal"));
        std::filesystem::copy_file(path_, crashed);
        std::filesystem::copy_file(path_ + "-journal", crashed + "-journal");
        writer.exec("ROLLBACK");
    }
    const ShellRun result = run("'" + crashed + "' --read-only -c count");
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_THAT(result.err, HasSubstr("left " + crashed + "-journal, which must be rolled back"));
    EXPECT_THAT(result.err, HasSubstr("open it once without --read-only"));
    const ShellRun recovered = run("'" + crashed + "' -c 'count; check'");
    EXPECT_EQ(recovered.status, 0) << recovered.err;
    EXPECT_EQ(recovered.out, "1\nok\n");
}

// A writer blocked by another shell's open transaction is told who may hold the lock and
// what to do.
TEST_F(ShellFilesTest, AWriterBlockedByAnotherShellsBeginIsToldWhatToDo) {
    ASSERT_EQ(run_c("append a 1").status, 0);
    test_process::Process holder(Command({ZTDB_SHELL_PATH, path_}).live_input().err_to_out());
    holder.send("begin\nappend held 1\n");
    ASSERT_TRUE(holder.wait_for_output("appended entry 1", 5)) << holder.out();
    const ShellRun blocked = run_c("append b 2", "--busy-timeout 200");
    EXPECT_EQ(blocked.status, 2);
    EXPECT_THAT(blocked.err, HasSubstr("database is locked (another connection holds the lock, "
                                       "such as another shell inside begin"));
    EXPECT_THAT(blocked.err, HasSubstr("a larger --busy-timeout"));
    holder.send_line("rollback");
    holder.finish(shell_test::kShellSeconds);
    EXPECT_EQ(run_c("append b 2").status, 0);
}

} // namespace

namespace {

// A shell kept running on a pipe, answering one line at a time; standard error goes with
// its output.
Command piped_shell(const std::string& path) {
    return Command({ZTDB_SHELL_PATH, path}).live_input().err_to_out();
}

// An append that waited for another writer's lock reports the index its entry really has,
// counting the other writer's entries, and later answers count them too.
TEST_F(ShellFilesTest, AnAppendAfterAnotherWritersLockReportsWhereItsEntryIs) {
    ASSERT_EQ(run_c("append a 1; append b 2").status, 0);
    test_process::Process waiting(piped_shell(path_));
    waiting.send_line("count");
    ASSERT_TRUE(waiting.wait_for_output("2\n")) << waiting.out();
    test_process::Process other(piped_shell(path_));
    other.send_line("begin");
    other.send_line("append c 3");
    ASSERT_TRUE(other.wait_for_output("appended entry 2")) << other.out();
    waiting.send_line("append d 4");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.send_line("commit");
    ASSERT_TRUE(waiting.wait_for_output("appended entry 3\n")) << waiting.out();
    waiting.send_line("count");
    waiting.send_line("names");
    EXPECT_EQ(waiting.finish(shell_test::kShellSeconds), 0);
    EXPECT_EQ(other.finish(shell_test::kShellSeconds), 0);
    const std::string said = waiting.out();
    EXPECT_THAT(said, HasSubstr("appended entry 3\n4\n\"a\"\n\"b\"\n\"c\"\n\"d\"\n"));
    // The other's entry came after every entry the shell showed: none of them moved.
    EXPECT_THAT(said, Not(HasSubstr("another client changed the table")));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

} // namespace
