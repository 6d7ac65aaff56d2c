// The ztdb-shell program, run as a separate process on scripts, with its databases read
// back through the module afterwards.
#include "shell_test_support.h"

#include <ztdbsqlentry_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

using test_files::lines_of;

// Starts the shell program as a child process through /bin/sh and reads the resulting table back
// in this process, so a test checks both what the shell said and what it stored. Calls of run pass
// through run_as, which turns a Launch into a command and returns the exit status with the
// collected output and errors. Runs within one test share the database file at db_path_, so a
// later run sees what an earlier one committed. stored_names opens that file afresh, after the
// child has ended, and never looks at the shell's own view.
class ShellTest : public testing::Test {
protected:
    // Runs the shell with `arguments` (already quoted for the shell) and `script` on its
    // standard input.
    ShellRun run(const std::string& arguments, const std::string& script = "") {
        // A default Launch has all its fields empty: nothing runs before the shell, the script is
        // its standard input, and both outputs are collected.
        return run_as(Launch{}, arguments, script);
    }

    // How the shell is started: what /bin/sh runs before it (a limit, a wrapper, a pipe
    // into it), where its standard input comes from instead of the script ("-": from that
    // pipe) and where its standard output and error go instead of being collected. Every
    // run is bounded: a hang is a failure, not a stuck suite.
    struct Launch {
        // Pasted directly in front of the quoted program, so it must end with its own separator: a
        // space after a wrapper, "; " after a limit, "&& " after a cd, "| " after a pipe.
        std::string before;
        std::string out_to;
        // Empty means that the script is fed in. With "-" or a path the `script` argument of
        // run_as is ignored, so a test that sets this gives its commands with -c or in the named
        // file.
        std::string in_from;
        std::string err_to;
    };

    static Launch after(const std::string& before) {
        Launch launch;
        launch.before = before;
        return launch;
    }
    static Launch output_to(const std::string& path) {
        Launch launch;
        launch.out_to = path;
        return launch;
    }
    static Launch errors_to(const std::string& path) {
        Launch launch;
        launch.err_to = path;
        return launch;
    }
    // Standard input from the pipe that `before` ends with.
    static Launch piped(const std::string& before) {
        Launch launch = after(before);
        // The "-" opens nothing: it only keeps run_as from setting an input, since the pipeline in
        // /bin/sh already connects the shell's standard input.
        launch.in_from = "-";
        return launch;
    }
    static Launch input_from(const std::string& path) {
        Launch launch;
        launch.in_from = path;
        return launch;
    }

    ShellRun run_as(const Launch& launch, const std::string& arguments,
                    const std::string& script = "") {
        // `arguments` is parsed by /bin/sh, so -c 'a; b' arrives as one argument and a caller must
        // quote whatever sh would split or expand. A limit set in `before` by ulimit holds for the
        // program because the same sh starts it.
        Command command = Command::sh(launch.before + shell_test::quoted_shell() + " " + arguments);
        if (launch.in_from.empty()) {
            command.input(script);
        } else if (launch.in_from != "-") {
            command.input_from(launch.in_from);
        }
        if (!launch.out_to.empty()) {
            command.out_to(launch.out_to);
        }
        if (!launch.err_to.empty()) {
            command.err_to(launch.err_to);
        }
        // Blocks until the child has ended or the time is up, so by the time a test calls
        // stored_names the shell no longer holds the database.
        return test_process::run(command, shell_test::kShellSeconds);
    }

    std::vector<std::string> stored_names(const char* table = "main") {
        ZtDbSqliteObj db;
        // Read-only, so that looking at the result can neither create a missing file nor change
        // it. EXPECT is used instead of ASSERT because a gtest ASSERT returns without a value and
        // does not compile in a function that returns one.
        EXPECT_TRUE(db.open(db_path_.c_str(), ZtDbSqliteObj::READ_ONLY).ok())
            << db.last_error().c_str();
        ZtDbSqlTable stored(&db, table);
        EXPECT_TRUE(stored.load_entries());
        return names_of(stored);
    }

    // The single quotes keep /bin/sh from splitting the path at spaces; they hold as long as the
    // path has no single quote itself.
    std::string quoted_db() const { return "'" + db_path_ + "'"; }

    TempDir dir_;
    // Must stay declared after dir_: members are initialised in order of declaration, and this
    // initialiser already uses the folder.
    std::string db_path_ = dir_.file("shell.db");
};

TEST_F(ShellTest, BatchScriptWithBadLinesReportsEachAndRunsTheRest) {
    const std::string script = "append alpha \"first text\"\n"
                               "frobnicate 1\n"
                               "rename\n"
                               "rename one two\n"
                               "erase 7\n"
                               "append \"unclosed\n"
                               "show 0\n" +
                               std::string(70000, 'x') + "\n" +
                               "append beta b; delete 99; append gamma g\n";
    const ShellRun result = run(quoted_db(), script);

    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> errors = lines_of(result.err);
    ASSERT_EQ(errors.size(), 7U) << result.err;
    EXPECT_THAT(errors[0], HasSubstr("line 2: unknown command \"frobnicate\""));
    EXPECT_THAT(errors[1], HasSubstr("line 3: rename: missing argument"));
    EXPECT_THAT(errors[2], HasSubstr("line 4: rename: \"one\" is not an index"));
    EXPECT_THAT(errors[3], HasSubstr("line 5: erase: index 7 is out of range (the table has 1"));
    EXPECT_THAT(errors[4], HasSubstr("line 6: the quote opened at column 8 is not closed"));
    EXPECT_THAT(errors[5], HasSubstr("line 8: the line is longer than 65536 bytes"));
    EXPECT_THAT(errors[6], HasSubstr("line 9: delete: index 99 is out of range"));
    EXPECT_THAT(result.out, HasSubstr("ZtDbSqlEntry \"alpha\": first text"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

TEST_F(ShellTest, BadLinesAloneLeaveTheDatabaseAsItWas) {
    // Leaves the single entry b at index 0, which makes "rename 1 x" below the nearest index out
    // of range.
    ASSERT_EQ(run(quoted_db(), "append a 1\nappend b 2\ndelete 0\n").status, 0);
    const std::vector<std::string> before = stored_names();
    const ShellRun result = run(quoted_db(), "erase 5\nrename 1 x\nresize many\nreplace -1 t\n"
                                             "set-offset 9\nappend only-a-name\ndump\n");
    EXPECT_EQ(result.status, 1);
    // One report for each of the seven commands: two or more reports for one mistake, or a mistake
    // passed over in silence, would both change the count.
    EXPECT_EQ(lines_of(result.err).size(), 7U) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(stored_names(), before);
    // Pins down the starting state too; without it the comparison above would also pass if both
    // lists were empty.
    EXPECT_EQ(before, (std::vector<std::string>{"b"}));
}

TEST_F(ShellTest, RefusalByTheDatabaseIsReportedApartFromBadInput) {
    // The file and its table must exist first, since a read-only run cannot make them.
    ASSERT_EQ(run(quoted_db(), "append a 1\n").status, 0);
    const ShellRun result =
        run(quoted_db() + " --read-only", "append b 2\nrename 0 c\nsize\nresize 0\n");
    // Status 2 stands for a refusal by the database, where a mistake in the script gives 1. The
    // commands are well formed here: index 0 exists, and only the write is refused.
    EXPECT_EQ(result.status, 2);
    const std::vector<std::string> errors = lines_of(result.err);
    ASSERT_EQ(errors.size(), 3U) << result.err;
    EXPECT_THAT(errors[0], HasSubstr("line 1: append: refused by the database: "));
    EXPECT_THAT(errors[0], HasSubstr("readonly"));
    EXPECT_THAT(errors[1], HasSubstr("line 2: rename: refused by the database: "));
    EXPECT_THAT(errors[2], HasSubstr("line 4: resize: refused by the database: "));
    EXPECT_THAT(errors[2], HasSubstr("1 entry stays in the database"));
    EXPECT_EQ(result.out, "1\n");
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a"}));
}

TEST_F(ShellTest, QuotedNamesWithSemicolonsAndQuotesAreStoredVerbatim) {
    // Raw strings, so the backslashes reach the program as they stand and it decodes \", \\, \t
    // and \n itself. The two literals join into one line of three commands, with single quotes,
    // double quotes and a separator that has a space before it.
    const std::string commands = R"(append "semi;colon" "x;y"; append "say \"hi\"" 'single' ;)"
                                 R"( append "back\\slash\ttab" "line\nbreak")";
    // The -c text reaches the program through /bin/sh: it is read from a file there, so
    // that only the program's own quoting applies.
    write_file(dir_.file("commands.txt"), commands);
    // Inside double quotes sh does not scan the result of $(cat ...) again, so the quotes,
    // semicolons and backslashes in the file stay untouched; it only strips newlines at the end.
    const ShellRun quoted = run(quoted_db() + " -c \"$(cat '" + dir_.file("commands.txt") + "')\"");
    ASSERT_EQ(quoted.status, 0) << quoted.err;
    EXPECT_EQ(stored_names(),
              (std::vector<std::string>{"semi;colon", "say \"hi\"", "back\\slash\ttab"}));
    // After C++ has decoded its own escapes the second line reads find "say \"hi\"". It answers 1,
    // the index of the second entry, while names prints each name escaped so that it could be
    // typed in again.
    const ShellRun names = run(quoted_db(), "names\nfind \"say \\\"hi\\\"\"\nshow 0\n");
    EXPECT_EQ(names.out, "\"semi;colon\"\n\"say \\\"hi\\\"\"\n\"back\\\\slash\\ttab\"\n1\n"
                         "ZtDbSqlEntry \"semi;colon\": x;y\n");
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(db_path_.c_str(), ZtDbSqliteObj::READ_ONLY).ok());
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries());
    ZtObject* object = nullptr;
    ASSERT_TRUE(table.get_entry(2, object));
    // Takes charge of the entry that get_entry handed out, so it is deleted when the test ends,
    // whether or not the check below holds.
    const std::unique_ptr<ZtObject> owned(object);
    EXPECT_STREQ(ZtDbSqlEntry::cast(*object)->payload().c_str(), "line\nbreak");
}

TEST_F(ShellTest, FileDatabaseSurvivesARestartWithItsOrder) {
    // Keys are given out from 2, so one, two and three get #2, #3 and #4. Erasing index 0 moves
    // the others down to indexes 0 and 1 but leaves their keys alone, and the rename changes only
    // the name; the walk in the next process must show exactly that.
    ASSERT_EQ(run(quoted_db() + " --table notes",
                  "append one 1\nappend two 2\nappend three 3\nerase 0\nrename 1 THREE\n")
                  .status,
              0);
    const ShellRun walk = run(quoted_db() + " --table notes", "walk\ncount\n");
    EXPECT_EQ(walk.status, 0);
    EXPECT_EQ(walk.out, "0  #3  \"two\"\n1  #4  \"THREE\"\n2\n");
    // Without --table the shell uses "main", which this file never had. That must be reported with
    // the tables that do exist, and not be answered as an empty table or by making one.
    const ShellRun other = run(quoted_db(), "count\n");
    EXPECT_EQ(other.status, 2) << "another table is missing";
    EXPECT_THAT(other.err, HasSubstr("count: no table \"main\" in "));
    EXPECT_THAT(other.err, HasSubstr("(its tables: \"notes\")"));
}

TEST_F(ShellTest, LoadFileAppendsEveryLineQuietlyWhenNotOnATerminal) {
    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        // The name holds a space and the text holds semicolons and quotes: in a source only the
        // tab separates, and the quoting rules of commands do not apply.
        lines +=
            "name " + std::to_string(i) + "\ttext; with \"quotes\" " + std::to_string(i) + "\n";
    }
    write_file(dir_.file("entries.tsv"), lines);
    const ShellRun result =
        run(quoted_db(), "load-file \"" + dir_.file("entries.tsv") + "\"\ncount\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "") << "no progress off a terminal";
    EXPECT_THAT(result.out, HasSubstr("loaded 1000 entries"));
    // The newline in front matters: it picks out the answer of count, as "1000" alone would also
    // match the "loaded 1000 entries" line.
    EXPECT_THAT(result.out, HasSubstr("\n1000\n"));
    const std::vector<std::string> names = stored_names();
    ASSERT_EQ(names.size(), 1000U);
    EXPECT_EQ(names[999], "name 999");
}

TEST_F(ShellTest, LoadFileWithAnOverlongLineLoadsNothing) {
    // The first line is good and comes before the overlong one of 70,000 bytes, so the load has
    // something to undo. "kept" was appended by a command before it and must stay.
    write_file(dir_.file("bad.tsv"), "a\t1\n" + std::string(70000, 'y') + "\nb\t2\n");
    const ShellRun result =
        run(quoted_db(), "append kept k\nload-file \"" + dir_.file("bad.tsv") + "\"\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("bad.tsv:2 is longer than 65536 bytes; nothing was loaded"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"kept"}));
}

TEST_F(ShellTest, RefusedLoadFileRollsBackAndForgetsItsEntries) {
    ASSERT_EQ(run(quoted_db(), "append kept k\n").status, 0);
    {
        // The block ends the second connection's life before the shell runs. The trigger is part
        // of the database file, so the shell's own process meets it.
        sqlite_test::OtherConnection other(db_path_);
        // RAISE(ABORT) undoes only the INSERT that failed and leaves the transaction open with its
        // earlier rows. Entries a to d would therefore stay if the shell did not roll the load
        // back itself.
        other.exec("CREATE TRIGGER no_fifth BEFORE INSERT ON ztdb_items WHEN NEW.name = 'e' "
                   "BEGIN SELECT RAISE(ABORT, 'no e here'); END");
    }
    write_file(dir_.file("five.tsv"), "a\t1\nb\t2\nc\t3\nd\t4\ne\t5\n");
    const ShellRun result =
        run(quoted_db(), "load-file \"" + dir_.file("five.tsv") + "\"\nsize\nwalk\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr("load-file: refused by the database: "));
    EXPECT_THAT(result.err, HasSubstr("no e here (at entry 5 of"));
    // size and walk answer from the same shell that ran the load, so this shows that its view has
    // dropped the four entries as well, and stored_names below shows the same for the file.
    EXPECT_EQ(result.out, "1\n0  #2  \"kept\"\n");
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"kept"}));
}

// A load that made the missing file and was then undone leaves a view that later changes
// can use: the file's first version is the one the shell knows.
TEST_F(ShellTest, AnUndoneLoadThatMadeTheFileLeavesTheViewCurrent) {
    std::string lines;
    for (int i = 0; i < 1500; ++i) {
        lines += "n" + std::to_string(i) + "\tt\n";
    }
    write_file(dir_.file("late.tsv"), lines + "no tab here\n");
    const ShellRun result = run(quoted_db(), "load-file \"" + dir_.file("late.tsv") +
                                                 "\"\nappend a 1\nrename 0 b\nnames\n");
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("late.tsv:1501: no tab between the name and the text"));
    EXPECT_THAT(result.err, Not(HasSubstr("another client")));
    // The append gets index 0 because nothing of the load is left. The rename by index is the real
    // test: it is refused if the shell takes the version of its own new file for another client's
    // change.
    EXPECT_EQ(result.out, "appended entry 0\nrenamed entry 0\n\"b\"\n");
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"b"}));
}

TEST_F(ShellTest, RollbackCommandUndoesAndReloads) {
    // "append a" stands before the begin and is stored at once. The rollback must take back both
    // the append of b and the erase of a, in the shell's list as well as in the file.
    const ShellRun result =
        run(quoted_db(), "append a 1\nbegin\nappend b 2\nerase 0\nrollback\nnames\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("rolled back; the table was reloaded (1 entry)\n\"a\"\n"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a"}));
}

TEST_F(ShellTest, QuitStopsTheScript) {
    const ShellRun result = run(quoted_db(), "append a 1\nquit\nappend b 2\nfrob\n");
    // "frob" is no command and would give status 1 if it were read, so 0 shows that nothing after
    // quit was looked at, not just that nothing was stored.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a"}));
}

TEST_F(ShellTest, InMemoryDefaultAndCommandLineAnswers) {
    const ShellRun memory = run("-c 'append a 1; append b 2; count; dump 2'");
    EXPECT_EQ(memory.status, 0);
    EXPECT_THAT(memory.out, HasSubstr("2\nZtDbObjectTable\n  Table Name   : main\n"));

    // No active entry is none in the dump as in `active` (the table's own dump gives the
    // number); an entry's text of that form is shown as it is.
    const ShellRun active = run("-c 'append a \"x\\n  Active index : 4294967294\"; dump 2; active; "
                                "set-active 0; dump 3; active'");
    EXPECT_EQ(active.status, 0) << active.err;
    EXPECT_THAT(active.out,
                HasSubstr("\n  Active index : 4294967294 (none)\n  Entries      : 1\n"));
    EXPECT_THAT(active.out, HasSubstr("\nnone\n"));
    EXPECT_THAT(active.out, HasSubstr("\n  Active index : 0\n"));
    // The entry's text contains a line that looks like the dump's own. Now that entry 0 is active,
    // that text must come out without an added "(none)", followed by the 0 that active prints.
    EXPECT_THAT(active.out, testing::EndsWith("\n  Active index : 4294967294\n0\n"));

    // A change by index as the first commands, on a database the shell itself makes:
    // making it (an in-memory table at the open, a new file at the first append) is no
    // other client's change.
    struct FirstChange {
        std::string target;
        const char* commands;
        const char* out;
    };
    // In the first row resize 3 makes three entries, erase 0 leaves two, the append therefore
    // takes index 2, and erase 2 removes it again. An empty target means the in-memory database.
    const FirstChange first_changes[] = {
        {"", "resize 3; erase 0; size; append a 1; erase 2",
         "size 3\nerased entry 0\n2\nappended entry 2\nerased entry 2\n"},
        {"'" + dir_.file("new.db") + "'", "append a 1; append b 2; erase 0; size; rename 0 c",
         "appended entry 0\nappended entry 1\nerased entry 0\n1\nrenamed entry 0\n"},
    };
    for (const FirstChange& c : first_changes) {
        const ShellRun first = run(c.target + " -c '" + c.commands + "'");
        // A change by index taken for a conflict with another client would show here as a nonzero
        // status.
        EXPECT_EQ(first.status, 0) << c.target << ": " << first.err;
        EXPECT_EQ(first.out, c.out) << c.target;
    }

    const ShellRun help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("inside quotes \\\""));
    EXPECT_THAT(help.out, HasSubstr("load-file PATH"));

    const ShellRun unknown = run("--frob");
    // Status 3 means that the shell never got as far as running commands, as for the missing and
    // the corrupt database below.
    EXPECT_EQ(unknown.status, 3);
    EXPECT_THAT(unknown.err, HasSubstr("unknown option --frob"));

    const ShellRun missing = run("'" + dir_.file("missing.db") + "' --no-create", "count\n");
    EXPECT_EQ(missing.status, 3);
    EXPECT_THAT(missing.err, HasSubstr("cannot open the database (not found)"));
    EXPECT_EQ(missing.out, "");

    // 5,000 bytes without the SQLite header: the file exists and is not empty, so it cannot pass
    // for a new database.
    write_file(dir_.file("garbage.db"), std::string(5000, 'g'));
    const ShellRun corrupt = run("'" + dir_.file("garbage.db") + "'", "count\n");
    EXPECT_EQ(corrupt.status, 3);
    EXPECT_THAT(corrupt.err, HasSubstr("(corrupt)"));
}

// A load-file source that cannot be loaded is one line on standard error; the user's own
// transaction, what it did before, and the rest of the script all stand.
TEST_F(ShellTest, UnloadableSourcesLeaveTheTableTheTransactionAndTheScript) {
    write_file(dir_.file("long.tsv"), "a\t1\n" + std::string(70000, 'y') + "\tz\nb\t2\n");
    write_file(dir_.file("no-tab.tsv"), "a\t1\nonly a name\nb\t2\n");
    // The length is given because the literal holds a NUL, at which the plain constructor would
    // stop. In "b\0c\t2\n" the six bytes put the NUL at column 2, in the name; in the next file it
    // stands at column 4, in the text.
    write_file(dir_.file("nul.tsv"), "a\t1\n" + std::string("b\0c\t2\n", 6));
    write_file(dir_.file("nul-text.tsv"), "a\t1\n" + std::string("b\tc\0d\n", 6));
    std::filesystem::create_directory(dir_.file("folder"));
    struct Case {
        std::string path;
        std::string error;
    };
    // The sources fail at different steps. The missing file fails to open; /proc/self/mem opens
    // but its first read fails, as nothing is mapped at address 0; /dev/zero never ends its first
    // line, so only the cap on a line's length stops it.
    const std::vector<Case> cases = {
        {dir_.file("folder"), "Is a directory"},
        {dir_.file("missing.tsv"), "No such file or directory"},
        {"/dev/zero", "/dev/zero:1 is longer than 65536 bytes; nothing was loaded"},
        {dir_.file("long.tsv"), "long.tsv:2 is longer than 65536 bytes; nothing was loaded"},
        {dir_.file("no-tab.tsv"), "no-tab.tsv:2: no tab between the name and the text"},
        {dir_.file("nul.tsv"), "nul.tsv:2: a NUL byte at column 2"},
        {dir_.file("nul-text.tsv"), "nul-text.tsv:2: a NUL byte at column 4"},
        {"/proc/self/mem", "Input/output error; nothing was loaded"},
    };
    ASSERT_EQ(run(quoted_db(), "append before 0\n").status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ShellRun result = run(quoted_db(), "begin\nappend kept k\nload-file \"" + c.path +
                                                     "\"\nappend after a\ncommit\n");
        EXPECT_EQ(result.status, 1) << result.err;
        const std::vector<std::string> errors = lines_of(result.err);
        ASSERT_EQ(errors.size(), 1U) << result.err;
        EXPECT_THAT(errors[0], HasSubstr("line 3: load-file: "));
        EXPECT_THAT(errors[0], HasSubstr(c.error));
        // "before" is 0 and "kept" is 1, so "after" gets 2 only if the good first line of some of
        // these sources has been taken back. The commit shows that the user's transaction outlived
        // the failed load.
        EXPECT_THAT(result.out, HasSubstr("appended entry 2\ncommitted\n"));
        EXPECT_EQ(stored_names(), (std::vector<std::string>{"before", "kept", "after"}));
        // Drops kept and after, so that the next source again starts from "before" alone and the
        // index 2 holds for it too.
        ASSERT_EQ(run(quoted_db(), "resize 1\n").status, 0);
    }
}

// Root reads every file whatever its mode; the shell then runs as an unprivileged user, on
// an in-memory database, so that the refusal is met under CI too.
TEST_F(ShellTest, UnreadableSourceIsOneLineOnStandardError) {
    const std::string locked = dir_.file("locked.tsv");
    write_file(locked, "a\t1\n");
    // Takes the read right from the owner as well, so the refusal also comes when the test and the
    // shell run as the same ordinary user.
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const Launch launch =
        after(geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "");
    const ShellRun result =
        run_as(launch, "", "append kept k\nload-file \"" + locked + "\"\ncount\n");
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(lines_of(result.err).size(), 1U) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Permission denied"));
    EXPECT_EQ(result.out, "appended entry 0\n1\n");
}

// A source that is read as it is written, through a pipe, is loaded whole.
TEST_F(ShellTest, LoadFileStreamsFromAPipe) {
    // Covers the ways a line can end: "\r\n", "\n", an empty line that is skipped, and a last line
    // without a newline. That leaves three entries.
    write_file(dir_.file("piped.tsv"), "one\t1\r\ntwo\t2\n\nthree\t3");
    // The commands come from -c, which leaves standard input free to carry the data.
    const ShellRun result = run_as(piped("cat '" + dir_.file("piped.tsv") + "' | "),
                                   quoted_db() + " -c 'load-file /dev/stdin; count'");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "loaded 3 entries from /dev/stdin\n3\n");
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"one", "two", "three"}));
}

// A source larger than the shell's whole address space is loaded all the same: it is read
// as it goes, never held whole.
TEST_F(ShellTest, LoadFileOfASourceLargerThanTheMemoryLimitStreams) {
#ifdef ZTDB_SHELL_SANITIZED
    // Sanitizers such as AddressSanitizer reserve far more address space than the limit below
    // allows, so the shell would fail at its start and the test would say nothing about streaming.
    GTEST_SKIP() << "a sanitized shell does not run under an address-space limit";
#endif
    // 16,000 lines of 4,000 bytes: 64 MB through a pipe, under a 48 MB limit.
    const ShellRun result =
        run_as(piped("ulimit -v 48000; yes \"$(printf 'n\\t%04000d' 7)\" | head -n 16000 | "),
               quoted_db() + " -c 'load-file /dev/stdin; count'");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "loaded 16000 entries from /dev/stdin\n16000\n");
}

TEST_F(ShellTest, NulBytesInCommandsAreRefusedAndNothingIsStoredCutShort) {
    // The lengths count the NUL and the newline; a literal passed without one would end at the
    // NUL. It stands in turn in a quoted name, a bare name, a text and a comment: even where it
    // could not be stored, the whole line is refused.
    const std::vector<std::string> lines = {
        std::string("append \"a\0b\" x\n", 15),
        std::string("append a\0b x\n", 13),
        std::string("append a \"x\0y\"\n", 15),
        std::string("append a x # \0\n", 15),
    };
    // Makes the table and empties it again, so that count can answer 0 instead of reporting a
    // missing table.
    ASSERT_EQ(run(quoted_db(), "append x 0\nresize 0\n").status, 0) << "an empty table";
    for (const std::string& line : lines) {
        SCOPED_TRACE(testing::PrintToString(line));
        const ShellRun result = run(quoted_db(), line + "count\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, HasSubstr("line 1: a NUL byte at column "));
        EXPECT_THAT(result.err, HasSubstr("nothing of the line was run"));
        EXPECT_EQ(result.out, "0\n");
    }
    EXPECT_EQ(stored_names(), std::vector<std::string>{});
}

TEST_F(ShellTest, TransactionLeftOpenIsRolledBackAndReported) {
    struct Case {
        std::string arguments;
        std::string script;
        std::string how;
        int status;
        // The default lets the rows without a bad line leave this field out.
        std::string bad_line = ""; // the report of a bad line the script also holds
    };
    const std::string bogus = "ztdb-shell: line 1: unknown command \"bogus\" (try help)";
    // An open transaction outranks bad input, whichever comes first.
    const std::vector<Case> cases = {
        {"-c 'begin; append a 1'", "", "the input ended with a transaction open (1 level)", 4},
        {"", "bogus\nbegin\nappend a 1\n", "the input ended with a transaction open (1 level)", 4,
         bogus},
        {"", "begin\nappend a 1\nbogus\n", "the input ended with a transaction open (1 level)", 4,
         "ztdb-shell: line 3: unknown command \"bogus\" (try help)"},
        {"-c 'bogus; begin; append a 1'", "", "the input ended with a transaction open (1 level)",
         4, bogus},
        {"", "begin\nappend a 1\n", "the input ended with a transaction open (1 level)", 4},
        {"", "begin\r\nappend a 1\r\nbegin\r\nappend b 2\r\n",
         "the input ended with a transaction open (2 levels)", 4},
        {"", "begin\nappend a 1\nquit\nappend b 2\n", "quit with a transaction open (1 level)", 4},
        {"-c 'begin; append a 1; exit; commit'", "", "quit with a transaction open (1 level)", 4},
        {"-c 'begin; append a 1; commit'", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments + c.script);
        // Each case gets the same start, whatever the one before stored: the first append makes
        // sure that there is a table, resize 0 empties it, and the second append leaves x alone.
        ASSERT_EQ(run(quoted_db(), "append x 0\nresize 0\nappend x 0\n").status, 0);
        const ShellRun result = run(quoted_db() + " " + c.arguments, c.script);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == 0) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(stored_names(), (std::vector<std::string>{"x", "a"}));
            continue;
        }
        // The bad line is reported when it is met and the open transaction at the end, so the
        // order is fixed even where "bogus" comes after the begin. Comparing whole lists also
        // rules out an extra message.
        std::vector<std::string> reports;
        if (!c.bad_line.empty()) {
            reports.push_back(c.bad_line);
        }
        reports.push_back("ztdb-shell: " + c.how +
                          "; it was rolled back and nothing of it was stored");
        EXPECT_EQ(lines_of(result.err), reports);
        EXPECT_EQ(stored_names(), (std::vector<std::string>{"x"}));
    }
}

TEST_F(ShellTest, FailedOutputOrInputEndsWithItsOwnStatus) {
    ASSERT_EQ(run(quoted_db(), "append a 1\n").status, 0);
    // Writes to /dev/full fail with "No space left on device", which stands in for a full disk
    // without filling one.
    const ShellRun walk = run_as(output_to("/dev/full"), quoted_db() + " -c walk");
    EXPECT_EQ(walk.status, 5);
    EXPECT_THAT(walk.err, HasSubstr("cannot write to standard output: No space left on device"));

    const ShellRun help = run_as(output_to("/dev/full"), "--help");
    EXPECT_EQ(help.status, 5);
    EXPECT_THAT(help.err, HasSubstr("cannot write to standard output"));

    // The first failed write stops the script; what it had begun is rolled back.
    const ShellRun stopped =
        run_as(output_to("/dev/full"), quoted_db(), "begin\nappend b 2\nappend c 3\ncommit\n");
    EXPECT_EQ(stopped.status, 5);
    EXPECT_EQ(lines_of(stopped.err).size(), 2U) << stopped.err;
    EXPECT_THAT(stopped.err, HasSubstr("the shell stopped with a transaction open"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a"}));

    // Standard error failing stops the script as well: nothing could report what follows.
    const ShellRun quiet = run_as(errors_to("/dev/full"), quoted_db(), "frob\nappend d 4\n");
    EXPECT_EQ(quiet.status, 5);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a"}));

    // Commands that are no text end the shell instead of being skipped for ever.
    const ShellRun endless = run_as(input_from("/dev/zero"), quoted_db());
    // /dev/zero has no newline, so skipping to the end of the overlong line would go on without
    // end. The shell reports the length first, gives up after 64 MiB, and treats it as bad input,
    // not as a failed read.
    EXPECT_EQ(endless.status, 1);
    const std::vector<std::string> endless_errors = lines_of(endless.err);
    ASSERT_EQ(endless_errors.size(), 2U) << endless.err;
    EXPECT_THAT(endless_errors[0], HasSubstr("line 1: the line is longer than 65536 bytes"));
    EXPECT_THAT(endless_errors[1], HasSubstr("line 1 runs on for more than 64 MiB"));

    std::filesystem::create_directory(dir_.file("folder"));
    const ShellRun folder = run_as(input_from(dir_.file("folder")), quoted_db());
    EXPECT_EQ(folder.status, 5);
    // A directory can be opened for reading and fails only when it is read, so no line has come in
    // yet and the message counts 0.
    EXPECT_THAT(folder.err, HasSubstr("cannot read standard input after line 0: Is a directory"));
}

// An exception (here: memory running out while the table grows) is one line, the open
// transaction is rolled back, and the status is the shell's own.
TEST_F(ShellTest, InternalErrorIsReportedAndRolledBack) {
#ifdef ZTDB_SHELL_SANITIZED
    GTEST_SKIP() << "a sanitized shell does not run under an address-space limit";
#endif
    ASSERT_EQ(run(quoted_db(), "append a 1\n").status, 0);
    // The limit is in KiB, so 50,000 is about 51 MB. Even at 4 bytes an entry, 16,000,000 entries
    // would take 64 MB: the growth cannot fit, while starting the shell and the two lines before
    // it can.
    const ShellRun result = run_as(after("ulimit -v 50000; "), quoted_db(),
                                   "begin\nappend b 2\nresize 16000000\nappend c 3\n");
    EXPECT_EQ(result.status, 6) << result.err;
    const std::vector<std::string> errors = lines_of(result.err);
    // Exactly two lines, the error and the rollback: the script does not go on to "append c 3".
    // Status 6 takes precedence over the 4 of an open transaction.
    ASSERT_EQ(errors.size(), 2U) << result.err;
    EXPECT_THAT(errors[0], HasSubstr("line 3: internal error: "));
    EXPECT_THAT(errors[1], HasSubstr("the shell stopped with a transaction open (1 level)"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a"}));
}

TEST_F(ShellTest, CrlfLineEndsWorkInScriptsCommandsAndSources) {
    // A line at the cap, not counting its "\r\n", is still whole.
    const std::string longest = std::string(65534, 'n') + "\tx";
    // The lone "\r\n" is an empty line and gives no entry, and the last line ends in "\r" with no
    // newline after it. That makes four entries, at indexes 1 to 4 behind "a", so "find last"
    // prints 4.
    write_file(dir_.file("crlf.tsv"), "one\t1\r\ntwo\t2\r\n\r\n" + longest + "\r\nlast\t\"l\"\r");
    const ShellRun script = run(quoted_db(), "append \"a\" b\r\nload-file \"" +
                                                 dir_.file("crlf.tsv") + "\"\r\nfind last\r\n");
    EXPECT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(script.out,
              "appended entry 0\nloaded 4 entries from " + dir_.file("crlf.tsv") + "\n4\n");
    write_file(dir_.file("commands.txt"), "append c d\r\nshow 5\r\n");
    // sh strips the final newline from $(cat ...), so the text ends in a bare "\r" after "show 5",
    // which must not become part of the index. One -c may hold several lines.
    const ShellRun commands =
        run(quoted_db() + " -c \"$(cat '" + dir_.file("commands.txt") + "')\"");
    EXPECT_EQ(commands.status, 0) << commands.err;
    EXPECT_EQ(commands.out, "appended entry 5\nZtDbSqlEntry \"c\": d\n");
    std::vector<std::string> names = stored_names();
    ASSERT_EQ(names.size(), 6U);
    EXPECT_EQ(names[3].size(), 65534U);
    names[3] = "longest";
    EXPECT_EQ(names, (std::vector<std::string>{"a", "one", "two", "longest", "last", "c"}));
}

// The command line alone decides where the commands come from and whether the program
// starts; the script on standard input is there to show when it is read.
struct CommandLineCase {
    // Becomes part of the test's name, so it must be unique in the list and made of letters,
    // digits and underscores.
    const char* label;
    // Goes through /bin/sh like the arguments of run, so the single quotes in a row belong to sh
    // and not to the shell under test.
    const char* arguments;
    int status;
    const char* out; // the whole standard output
    const char* err; // a part of standard error, or "" for none at all
};

// GoogleTest finds this by the argument's type, so it must stand in the same namespace as
// CommandLineCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const CommandLineCase& value, std::ostream* out) {
    *out << value.label;
}

// Adds the parameter through WithParamInterface because ShellTest already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class ShellCommandLine : public ShellTest, public testing::WithParamInterface<CommandLineCase> {};

// The script would print "appended entry 0" and "1", so that output appears exactly when the
// options leave the commands to standard input. The rows with -c must show nothing of it, and
// those with status 3 print nothing at all.
TEST_P(ShellCommandLine, AnswersAsTheOptionsSay) {
    const CommandLineCase& line = GetParam();
    // In a folder of the test's own, where a DATABASE named on the line is made.
    const ShellRun result = run_as(after("cd '" + dir_.file("") + "' && "), line.arguments,
                                   "append from-stdin 1\nsize\n");
    EXPECT_EQ(result.status, line.status) << result.err;
    EXPECT_EQ(result.out, line.out);
    // Needs its own branch: a search for the empty string succeeds in any text, so HasSubstr would
    // let unexpected messages pass.
    if (*line.err == '\0') {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_THAT(result.err, HasSubstr(line.err));
    }
}

// Some rows rest on small rules. With one entry, index 0 is the last and 1 is already out of
// range. A '#' inside a word belongs to it, while one after a space hides the rest of its line, so
// in that row count is skipped and names on the next line runs. An append with an extra argument
// stores nothing, hence the 0 from count. The function at the end turns each label into the test's
// name.
INSTANTIATE_TEST_SUITE_P(
    Options, ShellCommandLine,
    testing::Values(
        CommandLineCase{"commands_before_another_option", "-c 'size' --table t", 0, "0\n", ""},
        CommandLineCase{"commands_after_another_option", "--table t -c 'size'", 0, "0\n", ""},
        CommandLineCase{"no_commands_reads_standard_input", "--table t", 0, "appended entry 0\n1\n",
                        ""},
        CommandLineCase{"last_index", "-c 'append a 1; key 0'", 0, "appended entry 0\n#2\n", ""},
        CommandLineCase{"index_equal_to_the_size", "-c 'append a 1; key 1'", 1,
                        "appended entry 0\n", "line 1: key: index 1 is out of range"},
        CommandLineCase{"too_many_arguments", "-c 'append a 1 extra; count'", 1, "0\n",
                        "line 1: append: too many arguments"},
        CommandLineCase{"comment_sign_inside_a_word", "-c 'append a#b 1 # a comment; count\nnames'",
                        0, "appended entry 0\n\"a#b\"\n", ""},
        CommandLineCase{"table_without_its_name", "--table", 3, "", "--table needs an argument"},
        CommandLineCase{"a_folder_for_the_database", "/ -c count", 3, "",
                        "cannot open the database (input/output error)"},
        CommandLineCase{"commands_missing", "--read-only -c", 3, "", "-c needs an argument"},
        CommandLineCase{"several_commands_run_in_turn",
                        "-c 'append first x' -c count -c 'append second y; names'", 0,
                        "appended entry 0\n1\nappended entry 1\n\"first\"\n\"second\"\n", ""},
        CommandLineCase{"each_commands_is_a_line", "-c 'frob' -c 'count'", 1, "0\n",
                        "line 1: unknown command"},
        CommandLineCase{"table_joined_by_equals", "--table=t -c 'append a 1' -c name", 0,
                        "appended entry 0\n\"t\"\n", ""},
        CommandLineCase{"busy_timeout_joined_by_equals", "--busy-timeout=10 -c size", 0, "0\n", ""},
        CommandLineCase{"empty_joined_table", "--table= -c name", 0, "\"\"\n", ""},
        CommandLineCase{"value_joined_to_a_flag", "--read-only=yes -c size", 3, "",
                        "--read-only takes no value"},
        CommandLineCase{"database_after_double_dash", "-c 'append a 1' -- -odd.db", 0,
                        "appended entry 0\n", ""},
        CommandLineCase{"double_dash_then_a_second_database", "-- a.db b.db", 3, "",
                        "only one DATABASE"},
        CommandLineCase{"dash_database_without_double_dash", "-odd.db -c size", 3, "",
                        "a DATABASE starting with '-' comes after --"}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.label; });

} // namespace

namespace {

// Adds nothing to the fixture; it gives the tests about printed and streamed text a suite name to
// be selected by.
class ShellOutputTest : public ShellTest {};

// Names and texts reach the terminal with every control byte, DEL, C1 control and byte of
// no UTF-8 character escaped as \xNN; what names prints can be typed back.
TEST_F(ShellOutputTest, ControlBytesArePrintedEscapedAndReadBackTheSame) {
    std::string name;
    std::string escaped;
    // Starts at 1 because a NUL is refused in a name. Tab and newline have short escapes; for the
    // others the two halves of the byte pick the digits: 0x1b gives hex[1] and hex[11], so \x1b.
    for (int byte = 1; byte < 0x20; ++byte) {
        name.push_back(static_cast<char>(byte));
        static const char hex[] = "0123456789abcdef";
        escaped += byte == '\t'   ? std::string("\\t")
                   : byte == '\n' ? std::string("\\n")
                                  : std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
    }
    // In turn: DEL, the C1 control U+009B in its valid two-byte form, and 0xff, which occurs in no
    // UTF-8 text. The characters after the '|' are ordinary ones and must not be escaped.
    name += "\x7f\xc2\x9b\xff|\xc3\xa9\xe2\x82\xac";
    escaped += "\\x7f\\xc2\\x9b\\xff|\xc3\xa9\xe2\x82\xac"; // é and € stay as they are
    write_file(dir_.file("commands.txt"), "append \"" + escaped + "\" \"\x1b]0;title\x07\"\n" +
                                              "names; walk; name 0; show 0; dump 2; dump 3\n" +
                                              "find \"" + escaped + "\"\n");
    const ShellRun result = run(quoted_db(), read_file(dir_.file("commands.txt")));
    ASSERT_EQ(result.status, 0) << result.err;
    // The name was typed as escapes and is compared with the raw bytes, so this checks the reading
    // of \xNN, while the output below checks the printing.
    EXPECT_EQ(stored_names(), std::vector<std::string>{name});
    const std::string quoted = "\"" + escaped + "\"";
    EXPECT_THAT(result.out, HasSubstr("appended entry 0\n" + quoted + "\n0  #2  " + quoted + "\n" +
                                      quoted + "\n"));
    EXPECT_THAT(result.out, HasSubstr("\\x1b]0;title\\x07"));
    EXPECT_THAT(result.out, testing::EndsWith("\n0\n")) << "found by the name names printed";
    // 0x9b and 0xff are looked for by value, as a test for all bytes from 0x80 up would also
    // reject the bytes of é and €, which are meant to come through.
    for (const char c : result.out) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f && byte != 0x9b && byte != 0xff))
            << "a raw byte " << static_cast<int>(byte) << " in " << result.out;
    }
    // The escape reads back as the byte it stands for; NUL and half an escape are refused.
    const ShellRun bad = run(quoted_db(), "find \"\\x00\"\nfind \"\\x4\"\nfind \"\\xzz\"\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(lines_of(bad.err).size(), 3U) << bad.err;
    EXPECT_THAT(bad.err, HasSubstr("cannot hold a NUL byte"));
    EXPECT_THAT(bad.err, HasSubstr("takes two hexadecimal digits"));
}

// A FIFO's writer may open it a moment after the shell: the shell waits for it.
TEST_F(ShellOutputTest, AFifoWhoseWriterComesLateIsReadWhole) {
    const std::string fifo = dir_.file("late.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, so after its pause the thread also waits for
    // the shell. The stream is a temporary, closed at the end of its statement, and that close is
    // what gives the shell the end of the source.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(fifo) << "one\t1\ntwo\t2\n";
    });
    const ShellRun named = run(quoted_db() + " -c 'load-file \"" + fifo + "\"; count'");
    // Joined before the checks, because the thread uses `fifo` by reference and a std::thread
    // destroyed while still joinable ends the whole program.
    writer.join();
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "loaded 2 entries from " + fifo + "\n2\n");

    const ShellRun piped_late = run_as(piped("(sleep 0.3; printf 'three\\t3\\n') | "),
                                       quoted_db() + " -c 'load-file /dev/stdin; count'");
    EXPECT_EQ(piped_late.status, 0) << piped_late.err;
    // The sleep holds the pipe open and empty for 0.3 seconds: no data yet must not be taken for
    // the end. The count is 3 because the two entries of the first load are in the same database.
    EXPECT_EQ(piped_late.out, "loaded 1 entry from /dev/stdin\n3\n");

    // A writer that opens and writes nothing: an empty source.
    const ShellRun empty =
        run_as(piped("true | "), quoted_db() + " -c 'load-file /dev/stdin; count'");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "loaded 0 entries from /dev/stdin\n3\n");
}

TEST_F(ShellOutputTest, AByteOrderMarkBeforeTheFirstLineIsDropped) {
    // The literals are split because a hexadecimal escape takes in every hex digit that follows:
    // "\xBF" directly before "first" would swallow the f.
    write_file(dir_.file("marked.tsv"), "\xEF\xBB\xBF"
                                        "first\t1\r\n\xEF\xBB\xBF"
                                        "second\t2\n");
    const ShellRun result = run(quoted_db(), "load-file \"" + dir_.file("marked.tsv") + "\"\n");
    EXPECT_EQ(result.status, 0) << result.err;
    // The second mark stands at the start of a line but not of the source, so its three bytes
    // remain part of the second name.
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"first", "\xEF\xBB\xBF"
                                                                 "second"}))
        << "only the mark that starts the source";
}

TEST_F(ShellOutputTest, DumpRefusesLevelsThatPrintNothing) {
    // Takes in the values next to the valid levels 2 and 3, a negative one, and 12, which starts
    // with a digit that is itself refused.
    for (const char* level : {"0", "1", "-1", "4", "12"}) {
        const ShellRun result = run("-c 'append a 1; dump " + std::string(level) + "'");
        EXPECT_EQ(result.status, 1) << level;
        EXPECT_THAT(result.err, HasSubstr("dump: level " + std::string(level) +
                                          " is not one of the dump's levels: 2"));
    }
    EXPECT_THAT(run("-c 'append a 1; dump 3'").out, HasSubstr("0.   a\n"));
}

// Where standard output and error go to one log, each message stands after the output of
// the commands before it.
TEST_F(ShellOutputTest, MessagesFollowTheOutputOfTheCommandsBeforeThem) {
    // Built from a list of arguments without /bin/sh, with both streams going into one, so
    // result.out holds them in the order they were written. Output kept in a buffer while messages
    // go straight out would move the lines about frob and erase to the front.
    const ShellRun result = test_process::run(
        Command({ZTDB_SHELL_PATH, db_path_, "-c", "append a 1; count; frob; names; erase 9; count"})
            .err_to_out(),
        shell_test::kShellSeconds);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = lines_of(result.out);
    // One line for each of the six commands, so the index of a line is the position of its
    // command: 2 and 4 are the two that fail.
    ASSERT_EQ(lines.size(), 6U) << result.out;
    EXPECT_EQ(lines[1], "1");
    EXPECT_THAT(lines[2], HasSubstr("unknown command \"frob\""));
    EXPECT_EQ(lines[3], "\"a\"");
    EXPECT_THAT(lines[4], HasSubstr("erase: index 9 is out of range"));
    EXPECT_EQ(lines[5], "1");
}

} // namespace

namespace {

TEST_F(ShellTest, HelpNamesTheNewCommandsAndSaysTheOffsetIsNotStored) {
    const ShellRun help = run("-c 'help set-offset; help tables; help vacuum; help append-file'");
    EXPECT_EQ(help.status, 0) << help.err;
    const std::vector<std::string> lines = lines_of(help.out);
    // Each help command answers with a single line, which lets the checks below go by position.
    ASSERT_EQ(lines.size(), 4U) << help.out;
    EXPECT_THAT(lines[0], HasSubstr("not stored"));
    EXPECT_THAT(lines[1], HasSubstr("tables"));
    EXPECT_THAT(lines[2], HasSubstr("space of deleted entries"));
    EXPECT_THAT(lines[3], HasSubstr("append-file NAME PATH: "));
    const ShellRun full = run("--help");
    // Looks for short pieces and not whole sentences, so the help text can be reworded around
    // them; each piece names something a user could not find out from the list of commands.
    for (const char* part : {"several -c run in turn", "--table=NAME", "ends the options",
                             "ZTDB_HISTORY", "128 + the signal", "\\xNN"}) {
        EXPECT_THAT(full.out, HasSubstr(part));
    }
}

} // namespace
