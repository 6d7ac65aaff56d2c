// A write to a hot standby (made with pg_basebackup from a server of the test's own) says
// that the server is a standby and how to reach the primary; a URI naming both with
// target_session_attrs=read-write reaches the primary.
#include "fault_support.h"
#include "pg_own_server.h"
#include "pg_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace test_process;
using fault_test::Proxy;
using pg_test::OwnServer;
using testing::HasSubstr;
using testing::Not;

namespace {

TEST(Standby, AWriteSaysHowToReachThePrimary) {
    ZTDB_REQUIRE_SERVER();
    const OwnServer primary;
    ASSERT_EQ(primary.unavailable(), "");
    const OwnServer standby(OwnServer::StandbyOf{primary});
    ASSERT_EQ(standby.unavailable(), "");
    const test_files::TempDir dir;
    ASSERT_EQ(test_process::run(Command({ZTDB_SHELL_PATH, primary.uri()}).input("append a p\n"), 30)
                  .status,
              0);

    // Reading on the standby works once it has replayed the append (bounded wait).
    Result read;
    test_process::poll_until(
        [&] {
            read =
                test_process::run(Command({ZTDB_SHELL_PATH, standby.uri()}).input("count\n"), 30);
            return read.out == "1\n";
        },
        10, std::chrono::milliseconds(50));
    EXPECT_EQ(read.out, "1\n") << read.err;

    test_files::write_file(dir.file("one.txt"), "l\tp\n");
    for (const std::string& change :
         std::vector<std::string>{"append b p", "rename 0 x", "load-file " + dir.file("one.txt")}) {
        const Result run =
            test_process::run(Command({ZTDB_SHELL_PATH, standby.uri()}).input(change + "\n"), 30);
        EXPECT_EQ(run.status, 2) << change;
        EXPECT_THAT(run.err, HasSubstr("the server is a standby (read-only)")) << change;
        EXPECT_THAT(run.err, HasSubstr("target_session_attrs=read-write")) << change;
        EXPECT_THAT(run.err, Not(HasSubstr("must be rolled back"))) << change;
        EXPECT_THAT(run.err, Not(HasSubstr("during recovery"))) << change;
    }

    // Both servers named, the primary first or not: the writable one is taken.
    const std::string both = "postgresql://ztdb@" + fault_test::host_port(standby.uri()) + "," +
                             fault_test::host_port(primary.uri()) +
                             "/postgres?target_session_attrs=read-write";
    const Result run =
        test_process::run(Command({ZTDB_SHELL_PATH, both}).input("append c p\ncount\n"), 30);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "appended entry 1\n2\n");
}

} // namespace

namespace {

// A failover in the middle of a commit: the primary commits and is lost before the shell
// hears of it, the standby that had received the commit takes over, and the shell,
// reconnecting to it through the URI that names both, asks it what became of the
// transaction: committed, so the change is reported done and is there once.
TEST(Failover, ACommitCutOffIsResolvedOnTheServerThatTookOver) {
    ZTDB_REQUIRE_SERVER();
    const OwnServer primary;
    ASSERT_EQ(primary.unavailable(), "");
    const OwnServer standby(OwnServer::StandbyOf{primary});
    ASSERT_EQ(standby.unavailable(), "");
    ASSERT_EQ(test_process::run(
                  Command({ZTDB_SHELL_PATH, primary.uri()}).input("append a p\nappend b p\n"), 30)
                  .status,
              0);
    const auto both = [&](int port) {
        return "postgresql://ztdb@127.0.0.1:" + std::to_string(port) + "," +
               fault_test::host_port(standby.uri()) +
               "/postgres?sslmode=disable&target_session_attrs=read-write";
    };
    // The append, a transaction of its own in one statement, reaches the primary, which
    // commits it and answers into a network gone silent.
    const Proxy proxy(fault_test::host_port(primary.uri()),
                      {"--mark", "RETURNING id, position", "--freeze-at-mark"});
    Process shell(Command({ZTDB_SHELL_PATH, both(proxy.port())}).live_input());
    shell.send_line("append c p");
    ASSERT_TRUE(test_process::poll_until([&] { return proxy.fired(); }, 20));
    // The standby has everything the primary wrote, then takes over.
    pg_test::Connection on_primary(primary.uri());
    const std::string written = on_primary.scalar("SELECT pg_current_wal_insert_lsn()::text");
    pg_test::Connection on_standby(standby.uri());
    test_process::poll_until(
        [&] {
            return on_standby.scalar("SELECT pg_last_wal_replay_lsn() >= '" + written +
                                     "'::pg_lsn") == "t";
        },
        4);
    ASSERT_TRUE(primary.control("halt"));
    ASSERT_TRUE(standby.control("promote"));
    // The old primary's address takes no connection any more; the network comes back.
    EXPECT_THAT(proxy.control("down"), HasSubstr("ok"));
    EXPECT_THAT(proxy.control("cut"), HasSubstr("ok"));

    EXPECT_EQ(shell.finish(60), 0) << shell.err();
    EXPECT_EQ(shell.out(), "appended entry 2\n") << shell.err();
    const Result check =
        test_process::run(Command({ZTDB_SHELL_PATH, standby.uri()}).input("names\n"), 30);
    EXPECT_EQ(check.out, "\"a\"\n\"b\"\n\"c\"\n") << check.err;
}

} // namespace
