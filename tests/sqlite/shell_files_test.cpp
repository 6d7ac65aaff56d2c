// The shell and the files it is pointed at, run as a person would: reading changes
// nothing, typos create nothing, damage and locks are reported with status 2, read-only
// use works for an unprivileged user, and a killed command leaves all or nothing.
#include "sqlite_test_support.h"

#include <ztdbsqlentry_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using sqlite_test::folder_contents;
using sqlite_test::OtherConnection;
using sqlite_test::run_shell;
using sqlite_test::ShellRun;
using sqlite_test::TempDir;
using sqlite_test::write_file;
using testing::HasSubstr;
using testing::Not;

namespace {

// Fixture for tests that compare the database's folder before and after a shell run. The database
// has folder_ to itself while run_shell works in scratch_, so whatever appears in folder_ comes
// from the shell or SQLite and not from the test's own script and output. Each run starts a new
// process, so nothing but the file carries over between two of them.
class ShellFilesTest : public testing::Test {
protected:
    void SetUp() override {
        // Another user must be able to pass through to folder_ without being able to write there;
        // the unprivileged reader below depends on both.
        ASSERT_EQ(chmod(dir_.file("").c_str(), 0755), 0);
        folder_ = dir_.file("db");
        ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
        path_ = folder_ + "/shell.db";
        ASSERT_EQ(chmod(scratch_.file("").c_str(), 0777), 0);
    }

    ShellRun run(const std::string& arguments, const std::string& script = "",
                 const std::string& prefix = "") {
        return run_shell(scratch_.file(""), arguments, script, prefix);
    }
    // Wraps the commands in single quotes for sh, so they may hold double quotes and semicolons
    // but no single quote. For example run_c("count", "--table mian") passes 'PATH' --table mian
    // -c 'count'.
    ShellRun run_c(const std::string& commands, const std::string& options = "") {
        return run("'" + path_ + "' " + options + " -c '" + commands + "'");
    }

    // Reads the names through the module on a new read-only connection, so the answer is what the
    // file holds. A table that does not exist gives an empty list, because load_entries succeeds
    // then too; the kill test relies on this after a rename.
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
    // One file means that the last connection to close took the -wal and -shm files away; a
    // leftover would blur the comparison.
    ASSERT_EQ(before.size(), 1U);
    // Questions without a match count as answered: find zz names no entry and valid 2 asks for an
    // index past the two stored entries, yet both must end with status 0.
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
    // The open itself passes, since a later change may still make the file; the reading command
    // then finds none, which is status 2. With --no-create the same path would fail at opening
    // with status 3.
    const ShellRun typo = run("'" + folder_ + "/help' -c count");
    EXPECT_EQ(typo.status, 2);
    EXPECT_THAT(typo.err, HasSubstr("count: no database file " + folder_ + "/help"));
    EXPECT_TRUE(folder_contents(folder_).empty()) << "a read created a file";

    ASSERT_EQ(run_c("append a 1", "--table main").status, 0);
    ASSERT_EQ(run_c("append b 2", "--table notes").status, 0);
    const auto before = folder_contents(folder_);
    // set-name and resize would change something, but they need a table that is there, so they are
    // refused like the reads. An append, as further down, does bring a new table into being.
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

TEST_F(ShellFilesTest, RenamingOntoAnExistingTableIsRefused) {
    ASSERT_EQ(run_c("append a 1", "--table main").status, 0);
    ASSERT_EQ(run_c("append b 2", "--table other").status, 0);
    // Both commands run although the first is refused: name shows that the shell's own table
    // object kept the old name, and its success does not lower the exit status of 2.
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
    // 3000 entries of more than 200 bytes each make over 600000 bytes, so the range zeroed below,
    // bytes 40960 to 61439, lies well inside the file.
    for (int i = 0; i < 3000; ++i) {
        lines += "entry" + std::to_string(i) + "\t" + std::string(200, 'p') + "\n";
    }
    write_file(scratch_.file("load.tsv"), lines);
    ASSERT_EQ(run_c("load-file " + scratch_.file("load.tsv")).status, 0);
    {
        // Opening with both in and out keeps the existing content, where out alone would empty the
        // file. The end of the block closes the stream, so the zeros are written before the shell
        // starts.
        std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(10 * 4096);
        const std::string zeros(5 * 4096, '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    for (const char* command : {"walk", "names", "dump 2", "dump 3", "check"}) {
        const ShellRun result = run_c(command);
        EXPECT_EQ(result.status, 2) << command;
        // The first four letters stand for the command's name in the message: dump 2 gives dump,
        // and check gives chec.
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
    // Erasing gone closes up the indexes but not the stored ids: a keeps #2, gone had #3, and c
    // keeps #4. The table's own item is stored before the first entry, so the entries start at #2.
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
    // find gives the first index of a repeated name, so dup is 2 although it is also at 3. In the
    // last case load-file brings 5 entries to 7 and puts e at 5; the rollback takes the count back
    // to 5.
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
    // A new process has no empty slot, so the four stored entries have indexes 0 to 3, and the
    // loaded e and dup come in at 4 and 5. show 4 must find e, and erase 5 takes the new dup,
    // leaving e with id #8 as the last.
    const ShellRun shown = run_c("load-file " + more + "; count; show 4; erase 5; walk");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "loaded 2 entries from " + more +
                             "\n6\nZtDbSqlEntry \"e\": 7\nerased entry 5\n0  #2  \"a\"\n"
                             "1  #5  \"dup\"\n2  #6  \"dup\"\n3  #7  \"d\"\n4  #8  \"e\"\n");
}

TEST_F(ShellFilesTest, ReadOnlyUseByAnUnprivilegedUserLeavesNothingBehind) {
    std::string reason;
    const std::string nobody = sqlite_test::unprivileged_prefix(reason);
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

TEST_F(ShellFilesTest, AWriterWaitsForTheBusyTimeoutThenReportsTheLock) {
    ASSERT_EQ(run_c("append a 1").status, 0);
    // Holds the write lock from outside the shell's process. With a write-ahead log a writer does
    // not block readers, which is why the count after the refused append still answers 1.
    OtherConnection other(path_);
    other.exec("BEGIN IMMEDIATE");
    const auto start = std::chrono::steady_clock::now();
    const ShellRun locked = run_c("append b 2; count", "--busy-timeout 300");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(locked.status, 2);
    EXPECT_THAT(locked.err, HasSubstr("append: refused by the database: "));
    EXPECT_THAT(locked.err, HasSubstr("database is locked"));
    EXPECT_EQ(locked.out, "1\n") << "reads go on";
    other.exec("ROLLBACK");

    // A value that is negative, empty, not a whole number or, like 99999999999, too large for a
    // 32-bit int is an error of the command line, hence status 3.
    for (const char* bad : {"-1", "abc", "''", "99999999999", "1.5"}) {
        const ShellRun refused = run_c("count", std::string("--busy-timeout ") + bad);
        EXPECT_EQ(refused.status, 3) << bad;
        EXPECT_THAT(refused.err, HasSubstr("--busy-timeout takes milliseconds")) << bad;
    }
    EXPECT_EQ(run_c("append b 2", "--busy-timeout 0").status, 0);
}

TEST_F(ShellFilesTest, MultiRowCommandsAreUndoneWholeInsideATransaction) {
    ASSERT_EQ(run_c("append a 1; append b 2; append c 3").status, 0);
    const ShellRun result =
        run_c("begin; resize 1; erase 0; set-name other; rollback; names; name");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("rolled back; the table was reloaded (3 entries)\n"
                                      "\"a\"\n\"b\"\n\"c\"\n\"main\"\n"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b", "c"}));
}

// Starts the shell on `commands` and kills it after `delay`; answers when it had ended.
bool kill_during(const std::string& path, const std::string& commands,
                 std::chrono::microseconds delay) {
    // The program is started by fork and exec, not through sh, so that child is the shell program
    // itself and the signal cannot hit an sh in front of it. The arguments need no quoting this
    // way.
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(ZTDB_SHELL_PATH, ZTDB_SHELL_PATH, path.c_str(), "-c", commands.c_str(),
              static_cast<char*>(nullptr));
        // Reached when execl fails. _exit ends the copy of the test process without running its
        // exit handlers or writing its buffered output a second time.
        _exit(127);
    }
    std::this_thread::sleep_for(delay);
    // The child may already have ended; until waitpid collects it, its process id stays taken, so
    // the signal cannot reach another process.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status);
}

TEST_F(ShellFilesTest, AKilledCommandLeavesTheTableAsBeforeOrAsAfter) {
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        lines += "e" + std::to_string(i) + "\tpayload\n";
    }
    write_file(scratch_.file("entries.tsv"), lines);
    ASSERT_EQ(run_c("load-file " + scratch_.file("entries.tsv")).status, 0);
    const std::string pristine = dir_.file("pristine.db");
    // The shell has ended and closed the database, so the log is folded back into it and copying
    // the one file copies everything.
    std::filesystem::copy_file(path_, pristine);

    const std::string load = "load-file " + scratch_.file("entries.tsv");
    const std::vector<std::string> commands = {"resize 0",
                                               "resize 7",
                                               load,
                                               "erase 0",
                                               "remove 3",
                                               "set-name renamed",
                                               "begin; resize 5; erase 1; commit"};
    // A short delay may end before the program has touched the file and a long one after it is
    // done. Both are accepted, as the check below allows for either state.
    const std::chrono::microseconds delays[] = {
        std::chrono::microseconds(500), std::chrono::milliseconds(3), std::chrono::milliseconds(10),
        std::chrono::milliseconds(30), std::chrono::milliseconds(80)};
    const std::vector<std::string> before = stored_names();
    for (const std::string& command : commands) {
        std::filesystem::copy_file(pristine, path_,
                                   std::filesystem::copy_options::overwrite_existing);
        // A run without a kill gives the list that a completed command leaves. It must differ from
        // the one before, or the two states could not be told apart. For set-name renamed it is
        // empty, since main is no longer there.
        ASSERT_EQ(run_c(command).status, 0) << command;
        const std::vector<std::string> after = stored_names();
        ASSERT_NE(after, before) << command;
        for (const auto delay : delays) {
            // A killed process can leave its log beside the file. If it stayed, SQLite could
            // replay pages of the earlier run into the fresh copy.
            for (const char* suffix : {"-wal", "-shm"}) {
                std::filesystem::remove(path_ + suffix);
            }
            std::filesystem::copy_file(pristine, path_,
                                       std::filesystem::copy_options::overwrite_existing);
            kill_during(path_, command, delay);
            // Opened for writing, as by the next user after a crash, so that SQLite can recover
            // from the log and drop what was not committed.
            ZtDbSqliteObj db;
            ASSERT_TRUE(db.open(path_.c_str()).ok()) << db.last_error().c_str();
            std::vector<std::string> problems;
            EXPECT_TRUE(db.check_integrity(problems).ok())
                << command << " killed after " << delay.count() << " us";
            ZtDbSqlTable table(&db, "main");
            ASSERT_TRUE(table.load_entries());
            const std::vector<std::string> now = sqlite_test::names_of(table);
            // For the transaction of resize 5 and erase 1 this means 20000 entries or 4; a list of
            // 5 would be the resize stored without the erasure.
            EXPECT_TRUE(now == before || now == after)
                << command << " killed after " << delay.count() << " us left " << now.size()
                << " entries";
        }
    }
}

} // namespace
