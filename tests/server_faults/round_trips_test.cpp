// What a command costs in round trips to the server, counted by the tests' proxy (a client
// sending after an answer of its server): a one-entry change of the shell's own sends its
// view check with its statement and reads the version after it with its commit, a short
// read sends the check with its query, and opening a table finds it (and lists its entries)
// with its version in one statement. With the check sent ahead, another client's change that came
// first still stops a change by index and still reloads the view of an append.
#include "fault_support.h"
#include "pg_test_support.h"

#include <ztdbpgobj_i.h>
#include <ztdbsqltable_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace test_process;
using fault_test::Proxy;
using pg_test::Connection;
using pg_test::TempDatabase;
using testing::HasSubstr;

namespace {

// The server's address in URI form, through the proxy listening on `port`.
std::string through(const TempDatabase& database, int port) {
    const std::string uri = database.uri();
    const std::size_t slash = uri.find('/', uri.find("://") + 3);
    return "postgresql://ztdb@127.0.0.1:" + std::to_string(port) + uri.substr(slash);
}

// Waits (bounded) until the shell's standard error holds `text`.
bool wait_for_error(const Process& shell, const std::string& text) {
    return test_process::poll_until([&] { return shell.err().find(text) != std::string::npos; },
                                    20);
}

class RoundTrips : public testing::Test {
protected:
    void SetUp() override {
        ZTDB_REQUIRE_SERVER();
        database_ = std::make_unique<TempDatabase>();
        // Three entries, made directly.
        const Result made = test_process::run(Command({ZTDB_SHELL_PATH, database_->uri()})
                                                  .input("append a p\nappend b p\nappend c p\n"),
                                              30);
        ASSERT_EQ(made.status, 0) << made.err;
        proxy_ = std::make_unique<Proxy>(fault_test::host_port(database_->uri()),
                                         std::vector<std::string>{});
        ASSERT_GT(proxy_->port(), 0);
    }

    // The round trips the proxy counted so far, over every connection.
    long counted() const { return proxy_->round_trips(); }

    test_files::TempDir dir_;
    std::unique_ptr<TempDatabase> database_;
    std::unique_ptr<Proxy> proxy_;
};

TEST_F(RoundTrips, AShellOpensTheTableWithItsVersionInOneStatement) {
    const long before = counted();
    Process shell(Command({ZTDB_SHELL_PATH, through(*database_, proxy_->port())}).live_input());
    shell.send_line("count");
    ASSERT_TRUE(shell.wait_for_output("3\n")) << shell.err();
    // The connection's two, the session's settings with the schema's check and the table
    // found with its version, and the count with the view's check.
    EXPECT_EQ(counted() - before, 4);
    EXPECT_EQ(shell.finish(30), 0) << shell.err();
}

TEST_F(RoundTrips, EachCommandCostsWhatItNeeds) {
    Process shell(Command({ZTDB_SHELL_PATH, through(*database_, proxy_->port())}).live_input());
    shell.send_line("valid 2"); // loads the slots, as a command on a slot does
    ASSERT_TRUE(shell.wait_for_output("valid entry\n")) << shell.err();
    struct Case {
        const char* command;
        const char* answer;
        long round_trips;
    };
    const Case cases[] = {
        // The view's check, the change and its commit, in one message.
        {"append d p", "appended entry 3\n", 1},
        {"rename 0 r", "renamed entry 0\n", 1},
        {"replace 1 q", "replaced entry 1\n", 1},
        {"delete 2", "deleted entry 2\n", 1},
        {"find r", "0\n", 1},
        {"count", "3\n", 1},
    };
    for (const Case& c : cases) {
        const long before = counted();
        shell.send_line(c.command);
        ASSERT_TRUE(shell.wait_for_output(c.answer)) << c.command << ": " << shell.err();
        EXPECT_EQ(counted() - before, c.round_trips) << c.command;
    }
    EXPECT_EQ(shell.finish(30), 0) << shell.err();
    Connection direct(database_->uri());
    EXPECT_EQ(direct.scalar("SELECT string_agg(convert_from(name, 'UTF8') || '=' || "
                            "convert_from(payload, 'UTF8'), ',' ORDER BY position) "
                            "FROM ztdb.items WHERE parent IS NOT NULL"),
              "r=p,b=q,d=p");
}

TEST_F(RoundTrips, OpeningATableFindsAndListsItInOneStatement) {
    ZtDbPgObj db;
    ZtDbSqlTable table(&db, "main");
    const long before = counted();
    ASSERT_TRUE(db.open(through(*database_, proxy_->port()).c_str()).ok())
        << db.last_error().c_str();
    ASSERT_TRUE(table.load_entries()) << db.last_error().c_str();
    // The connection's own two (the TLS probe and the start-up), then the session's
    // settings with the schema's check and the table with its version and entries.
    EXPECT_EQ(counted() - before, 3);
    EXPECT_EQ(table.size(), 3U);
    EXPECT_TRUE(table.load_version().steady);
    std::int64_t version = -1;
    ASSERT_TRUE(db.table_version(table.get_table_key(), version).ok());
    EXPECT_EQ(table.load_version().version, version);
}

// Another client removes an entry between two commands: the change that went ahead as if
// the view were current is rolled back and handled as a stale view is.
TEST_F(RoundTrips, AChangeSentAheadOfAStaleViewCheckStoresNothingWrong) {
    Process shell(Command({ZTDB_SHELL_PATH, through(*database_, proxy_->port())}).live_input());
    shell.send_line("indices");
    ASSERT_TRUE(shell.wait_for_output("0 1 2\n")) << shell.err();
    Connection direct(database_->uri());
    const Result other =
        test_process::run(Command({ZTDB_SHELL_PATH, database_->uri()}).input("delete 0\n"), 30);
    ASSERT_EQ(other.status, 0) << other.err;

    // By index: refused, nothing renamed.
    shell.send_line("rename 0 x");
    ASSERT_TRUE(wait_for_error(shell, "slot indexes may name other entries now")) << shell.err();
    EXPECT_EQ(direct.scalar("SELECT count(*) FROM ztdb.items WHERE name = 'x'"), "0");
    // An append goes on over the table as it is now, said so, and is stored once, last.
    shell.send_line("append e p");
    ASSERT_TRUE(shell.wait_for_output("appended entry 2\n")) << shell.err();
    EXPECT_THAT(shell.err(), HasSubstr("it was reloaded (2 slots)"));
    EXPECT_EQ(shell.finish(30), 2); // the refusal's status
    EXPECT_EQ(direct.scalar("SELECT string_agg(convert_from(name, 'UTF8'), ',' ORDER BY "
                            "position) FROM ztdb.items WHERE parent IS NOT NULL"),
              "b,c,e");
}

} // namespace
