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

namespace {

// The names of table "main"'s entries on the server `uri`, in their order.
std::vector<std::string> names_on(const std::string& uri) {
    const Result read = test_process::run(Command({ZTDB_SHELL_PATH, uri}).input("names\n"), 30);
    std::vector<std::string> names;
    for (const std::string& line : test_files::lines_of(read.out)) {
        names.push_back(line.size() >= 2 ? line.substr(1, line.size() - 2) : line);
    }
    return names;
}

// The URI naming the server behind `port` first and `standby` second, writes going to the
// one that takes them.
std::string both_servers(int port, const OwnServer& standby) {
    return "postgresql://ztdb@127.0.0.1:" + std::to_string(port) + "," +
           fault_test::host_port(standby.uri()) +
           "/postgres?sslmode=disable&target_session_attrs=read-write";
}

// A failover before the change reached the server: the connection dies with the change
// unsent, the standby takes over, and with --wait-for-primary the shell finds out that
// nothing was committed, waits for the new primary and runs the change again there, once.
TEST(Failover, AChangeTheServerNeverCommittedRunsAgainOnTheNewPrimary) {
    ZTDB_REQUIRE_SERVER();
    const OwnServer primary;
    ASSERT_EQ(primary.unavailable(), "");
    const OwnServer standby(OwnServer::StandbyOf{primary});
    ASSERT_EQ(standby.unavailable(), "");
    // Commits flushed at once, so that the standby has them before the failover (the tests'
    // servers commit asynchronously otherwise).
    pg_test::Connection on_primary(primary.uri());
    on_primary.exec("ALTER DATABASE postgres SET synchronous_commit = on");
    ASSERT_EQ(test_process::run(
                  Command({ZTDB_SHELL_PATH, primary.uri()}).input("append a p\nappend b p\n"), 30)
                  .status,
              0);
    const Proxy proxy(fault_test::host_port(primary.uri()), {});
    Process shell(
        Command({ZTDB_SHELL_PATH, both_servers(proxy.port(), standby), "--wait-for-primary", "30"})
            .live_input());
    shell.send_line("count");
    ASSERT_TRUE(shell.wait_for_output("2\n")) << shell.err();
    // The network goes silent before the append reaches the primary, which then fails.
    EXPECT_THAT(proxy.control("freeze"), HasSubstr("ok"));
    shell.send_line("append c p");
    // The standby has everything the primary wrote before it is halted.
    const std::string written = on_primary.scalar("SELECT pg_current_wal_flush_lsn()::text");
    pg_test::Connection on_standby(standby.uri());
    ASSERT_TRUE(test_process::poll_until(
        [&] {
            return on_standby.scalar("SELECT pg_last_wal_replay_lsn() >= '" + written +
                                     "'::pg_lsn") == "t";
        },
        10));
    ASSERT_TRUE(primary.control("halt"));
    ASSERT_TRUE(standby.control("promote"));
    EXPECT_THAT(proxy.control("down"), HasSubstr("ok"));
    EXPECT_THAT(proxy.control("cut"), HasSubstr("ok"));

    EXPECT_EQ(shell.finish(60), 0) << shell.err();
    EXPECT_EQ(shell.out(), "2\nappended entry 2\n") << shell.err();
    EXPECT_EQ(names_on(standby.uri()), (std::vector<std::string>{"a", "b", "c"}));
}

// A promoted standby reuses the transaction ids it never saw: a commit cut off on a primary
// whose standby never received it (its WAL sender frozen) must not be taken for committed
// because the new primary's transaction of the same id committed. The lookup asks for the
// writer's own counter, which only that transaction raised: not stored there, the change is
// run again within the wait, and is stored once; never reported done without being stored.
TEST(Failover, ACommitLostWithItsPrimaryIsNotTakenForAnotherOfTheSameId) {
    ZTDB_REQUIRE_SERVER();
    const OwnServer primary;
    ASSERT_EQ(primary.unavailable(), "");
    const OwnServer standby(OwnServer::StandbyOf{primary});
    ASSERT_EQ(standby.unavailable(), "");
    pg_test::Connection on_primary(primary.uri());
    // Commits wait for the standby (the tests' servers commit asynchronously otherwise).
    on_primary.exec("ALTER DATABASE postgres SET synchronous_commit = on");
    on_primary.exec("ALTER SYSTEM SET synchronous_standby_names = '*'");
    on_primary.exec("SELECT pg_reload_conf()");
    ASSERT_TRUE(test_process::poll_until(
        [&] { return on_primary.scalar("SELECT sync_state FROM pg_stat_replication") == "sync"; },
        10));
    ASSERT_EQ(test_process::run(Command({ZTDB_SHELL_PATH, primary.uri()}).input("append a p\n"), 30)
                  .status,
              0);
    pg_test::Connection on_standby(standby.uri());
    ASSERT_EQ(on_standby.scalar("SELECT count(*) FROM ztdb.items"), "2");
    // The WAL sender stops: nothing more reaches the standby, and commits wait.
    const std::string sender = on_primary.scalar("SELECT pid FROM pg_stat_replication");
    ASSERT_FALSE(sender.empty());
    ASSERT_EQ(test_process::run(Command({"kill", "-STOP", sender}), 10).status, 0);

    Process shell(Command({ZTDB_SHELL_PATH,
                           "postgresql://ztdb@" + fault_test::host_port(primary.uri()) + "," +
                               fault_test::host_port(standby.uri()) +
                               "/postgres?sslmode=disable&target_session_attrs=read-write",
                           "--wait-for-primary", "60"})
                      .live_input());
    shell.send_line("append lost x");
    std::string xid;
    ASSERT_TRUE(test_process::poll_until(
        [&] {
            xid = on_primary.scalar("SELECT backend_xid::text FROM pg_stat_activity WHERE "
                                    "wait_event = 'SyncRep'");
            return !xid.empty();
        },
        10));
    // Every process of the primary goes, the standby takes over, and transactions there
    // take ids up to the lost one's and past it.
    ASSERT_TRUE(primary.control("halt"));
    test_process::run(Command({"kill", "-CONT", sender}), 10); // if it is still there
    ASSERT_TRUE(standby.control("promote"));
    pg_test::Connection promoted(standby.uri());
    promoted.exec("CREATE TABLE IF NOT EXISTS ids_taken(x int)");
    for (int i = 0; i < 100 && promoted.number("SELECT pg_current_xact_id()::text::bigint") <=
                                   std::atoll(xid.c_str()) + 1;
         ++i) {
        promoted.exec("INSERT INTO ids_taken VALUES (1)");
    }

    const int status = shell.finish(90);
    const std::vector<std::string> names = names_on(standby.uri());
    const bool stored = names == std::vector<std::string>{"a", "lost"};
    if (shell.out().find("appended entry") != std::string::npos) {
        EXPECT_EQ(status, 0) << shell.err();
        EXPECT_TRUE(stored) << "reported done but not stored: " << testing::PrintToString(names)
                            << "\n"
                            << shell.out() << shell.err();
    } else {
        EXPECT_EQ(names, std::vector<std::string>{"a"}) << "not reported done, but stored";
        EXPECT_NE(status, 0);
    }
    // Within its wait the change runs again on the new primary.
    EXPECT_TRUE(stored) << shell.err();
}

} // namespace
