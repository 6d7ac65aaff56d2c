// Ctrl-C over a server: a command that waits on the server (here for another client's lock)
// stops at once, stores nothing and leaves the shell at its prompt, also once the shell has
// made its connection again after losing it (the server process it cancels is the new one).
// In a script, SIGINT and SIGTERM stop the waiting statement on the server too, and the shell
// ends with the signal's status.
#include "pg_test_support.h"

#include <shell_terminal.h>
#include <temp_files.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

using pg_test::Connection;
using pg_test::TempDatabase;
using testing::HasSubstr;

namespace {

using Clock = std::chrono::steady_clock;

// Another client holding every entry's row until it ends.
class RowHolder {
public:
    explicit RowHolder(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
        EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
        PGresult* held = PQexec(conn_, "BEGIN; SELECT 1 FROM ztdb.items WHERE parent IS NOT NULL "
                                       "FOR UPDATE");
        EXPECT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQerrorMessage(conn_);
        PQclear(held);
    }
    ~RowHolder() {
        PQclear(PQexec(conn_, "ROLLBACK"));
        PQfinish(conn_);
    }
    RowHolder(const RowHolder&) = delete;
    RowHolder& operator=(const RowHolder&) = delete;

private:
    PGconn* conn_;
};

TEST(ServerInterrupt, CtrlCStopsAWaitOnTheServerAlsoAfterAReconnect) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    test_files::TempDir home;
    ASSERT_EQ(mkdir(home.file("h").c_str(), 0700), 0);
    ASSERT_EQ(
        test_process::run(
            test_process::Command({ZTDB_SHELL_PATH, database.uri()}).input("append a x\n"), 30)
            .status,
        0);
    // Waits for the lock as long as the test could ever take: only Ctrl-C ends the wait.
    test_terminal::Terminal terminal(
        ZTDB_SHELL_PATH, {database.uri(), "--busy-timeout", "600000"},
        {"TERM=xterm", "HOME=" + home.file("h"), "ZTDB_HISTORY", "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(terminal.prompt());
    terminal.type("count\r");
    ASSERT_TRUE(terminal.expect("1\r\n"));
    ASSERT_TRUE(terminal.prompt());
    Connection admin(database.uri());
    std::string shell_backend; // the shell's server process, seen waiting
    for (const char* round : {"first connection", "after a reconnect"}) {
        SCOPED_TRACE(round);
        if (std::string(round) == "after a reconnect") {
            // The server ends the shell's session: the command that meets it says so, and the
            // next one connects again.
            admin.exec("SELECT pg_terminate_backend(" + shell_backend + ", 5000)");
            terminal.type("count\r");
            ASSERT_TRUE(terminal.expect("the next command reconnects"));
            ASSERT_TRUE(terminal.prompt());
            terminal.type("count\r");
            ASSERT_TRUE(terminal.expect("1\r\n"));
            ASSERT_TRUE(terminal.prompt());
        }
        const RowHolder holder(database.uri());
        terminal.type("rename 0 b\r");
        // Waiting on the server for the holder's lock.
        ASSERT_TRUE(test_process::poll_until(
            [&] {
                shell_backend = admin.scalar("SELECT pid FROM pg_stat_activity WHERE datname = "
                                             "current_database() AND wait_event_type = 'Lock'");
                return !shell_backend.empty();
            },
            10));
        const auto pressed = Clock::now();
        terminal.type("\x03");
        EXPECT_TRUE(terminal.expect("rename: interrupted (Ctrl-C)", std::chrono::seconds(5)));
        EXPECT_LT(Clock::now() - pressed, std::chrono::seconds(3)) << "the wait went on";
        ASSERT_TRUE(terminal.prompt());
        EXPECT_EQ(admin.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                               "current_database() AND wait_event_type = 'Lock'"),
                  "0")
            << "the server still waits";
    }
    terminal.type("names\r");
    EXPECT_TRUE(terminal.expect("\"a\"\r\n")) << "nothing of the renames was stored";
    terminal.type("\x04");
    EXPECT_EQ(terminal.finish(), 0);
}

TEST(ServerInterrupt, ASignalInAScriptStopsTheStatementOnTheServer) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    ASSERT_EQ(test_process::run(
                  test_process::Command({ZTDB_SHELL_PATH, database.uri(), "-c", "append a x"}), 30)
                  .status,
              0);
    Connection admin(database.uri());
    const auto waiting = [&] {
        return admin.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                            "current_database() AND wait_event_type = 'Lock'");
    };
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        const RowHolder holder(database.uri());
        // Waits for the lock as long as the test could ever take: only the signal ends it.
        test_process::Process shell(test_process::Command(
            {ZTDB_SHELL_PATH, database.uri(), "--busy-timeout", "600000", "-c", "rename 0 b"}));
        ASSERT_TRUE(test_process::poll_until([&] { return waiting() == "1"; }, 10)) << shell.err();
        const auto sent = Clock::now();
        EXPECT_EQ(shell.stop(signal, 10), 128 + signal) << shell.err();
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(3)) << "the wait went on";
        EXPECT_TRUE(test_process::poll_until([&] { return waiting() == "0"; }, 3))
            << "the server still waits";
    }
    EXPECT_EQ(admin.scalar("SELECT string_agg(convert_from(name, 'UTF8'), ',') FROM ztdb.items "
                           "WHERE parent IS NOT NULL"),
              "a")
        << "nothing of the renames was stored";
}

} // namespace
