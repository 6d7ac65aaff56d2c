// The ztdb-shell program, run as a separate process on scripts, with its databases read
// back through the module afterwards.
#include "sqlite_test_support.h"

#include <ztdbsqliteentry_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

using sqlite_test::names_of;
using sqlite_test::read_file;
using sqlite_test::ShellRun;
using sqlite_test::TempDir;
using sqlite_test::write_file;
using testing::HasSubstr;
using testing::Not;

namespace {

// Splits at newlines without an empty last line, so the number of lines equals the number of
// one-line messages, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Fixture with a database file that outlives each run, so that a second run shows what was stored
// and not what the first process held in memory.
class ShellTest : public testing::Test {
protected:
    // Runs the shell with `arguments` (already quoted for the shell) and `script` on its
    // standard input.
    ShellRun run(const std::string& arguments, const std::string& script = "") {
        return sqlite_test::run_shell(scratch_.file(""), arguments, script);
    }

    std::vector<std::string> stored_names(const char* table = "main") {
        ZtDbSqliteObj db;
        EXPECT_TRUE(db.open(db_path_.c_str(), ZtDbSqliteObj::READ_ONLY).ok())
            << db.last_error().c_str();
        ZtDbSqliteTable stored(&db, table);
        EXPECT_TRUE(stored.load_entries());
        return names_of(stored);
    }

    std::string quoted_db() const { return "'" + db_path_ + "'"; }

    TempDir dir_;
    TempDir scratch_; // the shell's input and output, apart from the database's folder
    // Initialised from dir_, so dir_ has to stay declared before it.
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

    // Status 1 means bad input; 2 stands for refusals and failed reads of the database, and 3 for
    // options and files that fail before a command runs.
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> errors = lines_of(result.err);
    ASSERT_EQ(errors.size(), 7U) << result.err;
    EXPECT_THAT(errors[0], HasSubstr("line 2: unknown command \"frobnicate\""));
    EXPECT_THAT(errors[1], HasSubstr("line 3: rename: missing argument"));
    EXPECT_THAT(errors[2], HasSubstr("line 4: rename: \"one\" is not an index"));
    EXPECT_THAT(errors[3], HasSubstr("line 5: erase: index 7 is out of range (the table has 1"));
    // Columns count from 1: append and the space after it take 7, so the quote stands at column 8.
    EXPECT_THAT(errors[4], HasSubstr("line 6: the quote opened at column 8 is not closed"));
    EXPECT_THAT(errors[5], HasSubstr("line 8: the line is longer than 65536 bytes"));
    EXPECT_THAT(errors[6], HasSubstr("line 9: delete: index 99 is out of range"));
    EXPECT_THAT(result.out, HasSubstr("ZtDbSqliteEntry \"alpha\": first text"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

TEST_F(ShellTest, BadLinesAloneLeaveTheDatabaseAsItWas) {
    // delete 0 leaves b as the one stored entry, which the next process loads at index 0; rename 1
    // is therefore out of range there.
    ASSERT_EQ(run(quoted_db(), "append a 1\nappend b 2\ndelete 0\n").status, 0);
    const std::vector<std::string> before = stored_names();
    const ShellRun result = run(quoted_db(), "erase 5\nrename 1 x\nresize many\nreplace -1 t\n"
                                             "set-offset 9\nappend only-a-name\ndump\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lines_of(result.err).size(), 7U) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(stored_names(), before);
    EXPECT_EQ(before, (std::vector<std::string>{"b"}));
}

TEST_F(ShellTest, RefusalByTheDatabaseIsReportedApartFromBadInput) {
    ASSERT_EQ(run(quoted_db(), "append a 1\n").status, 0);
    const ShellRun result =
        run(quoted_db() + " --read-only", "append b 2\nrename 0 c\nsize\nresize 0\n");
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
    // Covers a semicolon inside quotes, which must not split the command, escaped quotes,
    // backslash, tab and newline, single quotes, and a separator with a space before it.
    const std::string commands = R"(append "semi;colon" "x;y"; append "say \"hi\"" 'single' ;)"
                                 R"( append "back\\slash\ttab" "line\nbreak")";
    // The -c text reaches the program through /bin/sh: it is read from a file there, so
    // that only the program's own quoting applies.
    write_file(dir_.file("commands.txt"), commands);
    // sh does not parse the result of a substitution inside double quotes again, so the program
    // gets the file's quotes and backslashes unchanged.
    const ShellRun quoted = run(quoted_db() + " -c \"$(cat '" + dir_.file("commands.txt") + "')\"");
    ASSERT_EQ(quoted.status, 0) << quoted.err;
    EXPECT_EQ(stored_names(),
              (std::vector<std::string>{"semi;colon", "say \"hi\"", "back\\slash\ttab"}));
    const ShellRun names = run(quoted_db(), "names\nfind \"say \\\"hi\\\"\"\nshow 0\n");
    // names escapes on output what was decoded on input, so a name with a tab is shown with \t and
    // keeps to one line; find prints the index 1.
    EXPECT_EQ(names.out, "\"semi;colon\"\n\"say \\\"hi\\\"\"\n\"back\\\\slash\\ttab\"\n1\n"
                         "ZtDbSqliteEntry \"semi;colon\": x;y\n");
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(db_path_.c_str(), ZtDbSqliteObj::READ_ONLY).ok());
    ZtDbSqliteTable table(&db, "main");
    ASSERT_TRUE(table.load_entries());
    ZtObject* object = nullptr;
    ASSERT_TRUE(table.get_entry(2, object));
    // get_entry hands over an object that the caller has to delete.
    const std::unique_ptr<ZtObject> owned(object);
    EXPECT_STREQ(ZtDbSqliteEntry::cast(*object)->payload().c_str(), "line\nbreak");
}

TEST_F(ShellTest, FileDatabaseSurvivesARestartWithItsOrder) {
    // erase 0 moves the later entries down, so rename 1 meets three and not two. The ids #3 and #4
    // stay with their entries through the erasure, the rename and the new process.
    ASSERT_EQ(run(quoted_db() + " --table notes",
                  "append one 1\nappend two 2\nappend three 3\nerase 0\nrename 1 THREE\n")
                  .status,
              0);
    const ShellRun walk = run(quoted_db() + " --table notes", "walk\ncount\n");
    EXPECT_EQ(walk.status, 0);
    EXPECT_EQ(walk.out, "0  #3  \"two\"\n1  #4  \"THREE\"\n2\n");
    const ShellRun other = run(quoted_db(), "count\n");
    EXPECT_EQ(other.status, 2) << "another table is missing";
    EXPECT_THAT(other.err, HasSubstr("count: no table \"main\" in "));
    EXPECT_THAT(other.err, HasSubstr("(its tables: \"notes\")"));
}

TEST_F(ShellTest, LoadFileAppendsEveryLineQuietlyWhenNotOnATerminal) {
    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        // A tab parts name and text. The space, the semicolon and the quotes are plain content
        // here, since the lines of a loaded file do not go through the command quoting.
        lines +=
            "name " + std::to_string(i) + "\ttext; with \"quotes\" " + std::to_string(i) + "\n";
    }
    write_file(dir_.file("entries.tsv"), lines);
    const ShellRun result =
        run(quoted_db(), "load-file \"" + dir_.file("entries.tsv") + "\"\ncount\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "") << "no progress off a terminal";
    EXPECT_THAT(result.out, HasSubstr("loaded 1000 entries"));
    EXPECT_THAT(result.out, HasSubstr("\n1000\n"));
    const std::vector<std::string> names = stored_names();
    ASSERT_EQ(names.size(), 1000U);
    EXPECT_EQ(names[999], "name 999");
}

TEST_F(ShellTest, LoadFileWithAnOverlongLineLoadsNothing) {
    write_file(dir_.file("bad.tsv"), "a\t1\n" + std::string(70000, 'y') + "\nb\t2\n");
    // The overlong line is the second, so the entry a before it shows that a load is whole or
    // nothing. kept was appended by a command of its own and stays.
    const ShellRun result =
        run(quoted_db(), "append kept k\nload-file \"" + dir_.file("bad.tsv") + "\"\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("bad.tsv:2 is longer than 65536 bytes; nothing was loaded"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"kept"}));
}

TEST_F(ShellTest, RefusedLoadFileRollsBackAndForgetsItsEntries) {
    ASSERT_EQ(run(quoted_db(), "append kept k\n").status, 0);
    {
        // The append above made ztdb_items, without which the trigger could not be created. The
        // trigger is stored in the file, so it acts on the shell's connection after this one has
        // closed at the end of the block.
        sqlite_test::OtherConnection other(db_path_);
        other.exec("CREATE TRIGGER no_fifth BEFORE INSERT ON ztdb_items WHEN NEW.name = 'e' "
                   "BEGIN SELECT RAISE(ABORT, 'no e here'); END");
    }
    write_file(dir_.file("five.tsv"), "a\t1\nb\t2\nc\t3\nd\t4\ne\t5\n");
    const ShellRun result =
        run(quoted_db(), "load-file \"" + dir_.file("five.tsv") + "\"\nsize\nwalk\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr("load-file: refused by the database: "));
    EXPECT_THAT(result.err, HasSubstr("no e here (at entry 5 of"));
    // a to d went in before e was refused. size and walk run in the same process and show that its
    // table does not keep them either.
    EXPECT_EQ(result.out, "1\n0  #2  \"kept\"\n");
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"kept"}));
}

TEST_F(ShellTest, RollbackCommandUndoesAndReloads) {
    // a is stored before begin, so the rollback gives it back after its erasure and takes b away.
    const ShellRun result =
        run(quoted_db(), "append a 1\nbegin\nappend b 2\nerase 0\nrollback\nnames\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("rolled back; the table was reloaded (1 entry)\n\"a\"\n"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a"}));
}

TEST_F(ShellTest, QuitStopsTheScript) {
    // frob would raise the status to 1 if the script were read on after quit.
    const ShellRun result = run(quoted_db(), "append a 1\nquit\nappend b 2\nfrob\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a"}));
}

TEST_F(ShellTest, InMemoryDefaultAndCommandLineAnswers) {
    // Without a path the database lives in memory and ends with the process, so the whole check
    // has to fit into one run.
    const ShellRun memory = run("-c 'append a 1; append b 2; count; dump 2'");
    EXPECT_EQ(memory.status, 0);
    EXPECT_THAT(memory.out, HasSubstr("2\nZtDbObjectTable\n  Table Name   : main\n"));

    const ShellRun help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("inside quotes \\\""));
    EXPECT_THAT(help.out, HasSubstr("load-file PATH"));

    const ShellRun unknown = run("--frob");
    EXPECT_EQ(unknown.status, 3);
    EXPECT_THAT(unknown.err, HasSubstr("unknown option --frob"));

    // --no-create turns the absent file into a failure to open, and count does not run, hence the
    // empty output.
    const ShellRun missing = run("'" + dir_.file("missing.db") + "' --no-create", "count\n");
    EXPECT_EQ(missing.status, 3);
    EXPECT_THAT(missing.err, HasSubstr("cannot open the database (not found)"));
    EXPECT_EQ(missing.out, "");

    // Text in place of the header is found when the file is opened, hence status 3; a file damaged
    // behind an intact header fails with status 2 at the command that reads it.
    write_file(dir_.file("garbage.db"), std::string(5000, 'g'));
    const ShellRun corrupt = run("'" + dir_.file("garbage.db") + "'", "count\n");
    EXPECT_EQ(corrupt.status, 3);
    EXPECT_THAT(corrupt.err, HasSubstr("(corrupt)"));
}

} // namespace
