// What the shell takes for a server, and what it needs of it: a libpq keyword/value string
// names a server as a URI does, a `word:` prefix no engine takes is refused without making
// a file, and a role that may read but not create reads a database without --read-only.
#include "fault_support.h"
#include "pg_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace test_process;
using pg_test::Connection;
using pg_test::TempDatabase;
using testing::HasSubstr;
using testing::Not;

namespace {

// The shell run in `dir` (as its working folder), so that any file it makes shows there.
Result shell_in(const test_files::TempDir& dir, const std::string& target,
                const std::string& script, const std::vector<std::string>& env = {}) {
    return test_process::run(
        Command({ZTDB_SHELL_PATH, target}).in_dir(dir.file("")).input(script).env(env), 30);
}

std::size_t files_in(const test_files::TempDir& dir, const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) {
        count += entry.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

TEST(Targets, AKeywordValueStringIsAServerAndAnUnknownPrefixIsRefused) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    const test_files::TempDir dir;
    const std::string hp = fault_test::host_port(database.uri());
    const std::string keywords = "host=" + hp.substr(0, hp.find(':')) +
                                 " port=" + hp.substr(hp.find(':') + 1) +
                                 " user=ztdb dbname=" + database.name();
    const Result run = shell_in(dir, keywords, "append a p\ncount\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "appended entry 0\n1\n");
    EXPECT_EQ(files_in(dir, "host="), 0U) << "a keyword/value string made a file";
    EXPECT_EQ(Connection(database.uri())
                  .number("SELECT count(*) FROM ztdb.items WHERE name = "
                          "'a'::bytea"),
              1);

    const Result unknown = shell_in(dir, "nosuchengine:notes", "append a p\n");
    EXPECT_EQ(unknown.status, 3) << unknown.err;
    EXPECT_THAT(unknown.err, HasSubstr("nosuchengine:"));
    EXPECT_EQ(files_in(dir, "nosuchengine"), 0U) << "an unknown prefix made a file";
}

// A role that may connect and read but not create: opening and reading a database with no
// schema yet write nothing and need no right to create; once another role made the table
// and granted reading, the reader reads it, all without --read-only.
TEST(Targets, ReadingNeedsNoRightToCreate) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    const test_files::TempDir dir;
    Connection admin(database.uri());
    const std::string role = "ztdb_reader_" + std::to_string(getpid());
    admin.exec("DO $$ BEGIN CREATE ROLE " + role +
               " LOGIN PASSWORD 'reader-pw'; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    admin.exec("REVOKE CREATE ON DATABASE " + database.name() + " FROM PUBLIC");
    std::string reader = database.uri();
    reader.replace(reader.find("ztdb@"), 5, role + ":reader-pw@");

    const Result fresh = shell_in(dir, reader, "count\nnames\n");
    EXPECT_EQ(fresh.status, 2) << fresh.err;
    EXPECT_THAT(fresh.err, HasSubstr("no table \"main\""));
    EXPECT_THAT(fresh.err, Not(HasSubstr("permission denied")));
    EXPECT_EQ(admin.number("SELECT count(*) FROM pg_namespace WHERE nspname = 'ztdb'"), 0)
        << "reading made the schema";

    ASSERT_EQ(shell_in(dir, database.uri(), "append a p\nappend b q\n").status, 0);
    admin.exec("GRANT USAGE ON SCHEMA ztdb TO " + role);
    admin.exec("GRANT SELECT ON ALL TABLES IN SCHEMA ztdb TO " + role);
    const Result read = shell_in(dir, reader, "count\nnames\nfind b\n");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "2\n\"a\"\n\"b\"\n1\n");
    EXPECT_THAT(read.err, Not(HasSubstr("reader-pw")));

    const Result write = shell_in(dir, reader, "append c r\n");
    EXPECT_EQ(write.status, 2);
    EXPECT_THAT(write.err, HasSubstr("permission denied"));
    EXPECT_THAT(write.err, HasSubstr("not stored"));
    EXPECT_THAT(write.err, Not(HasSubstr("reader-pw")));
    admin.exec("DROP OWNED BY " + role);
}

} // namespace
