// A follower of a table over a connection that breaks: what was told while it was away is
// lost with the connection, so that once it has made its connection again it tells one
// reload with the table's count, never a silent gap, and then each change one by one again.
// The connection is cut by the tests' fault proxy, and the server ends it another time.
#include "fault_support.h"
#include "pg_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

using fault_test::Proxy;
using pg_test::Connection;
using pg_test::TempDatabase;
using test_process::Command;
using test_process::Process;

namespace {

constexpr double kPatience = 20;

TEST(FeedCut, AConnectionLostWhileFollowingEndsInOneReloadWithTheRightCount) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    ASSERT_EQ(test_process::run(
                  Command({ZTDB_SHELL_PATH, database.uri(), "-c", "append a 1; append b 2"}), 30)
                  .status,
              0);
    Proxy proxy(fault_test::host_port(database.uri()), {});
    const std::string through = fault_test::via_port(database.uri(), proxy.port());
    Process watcher(Command({ZTDB_SHELL_PATH, through, "-c", "watch"}));
    Connection admin(database.uri());
    const auto followers = [&] { return admin.number("SELECT count(*) FROM ztdb.watchers"); };
    ASSERT_TRUE(test_process::poll_until([&] { return followers() == 1; }, kPatience));
    const auto write = [&](const std::string& script) {
        const test_process::Result ran =
            test_process::run(Command({ZTDB_SHELL_PATH, database.uri(), "-c", script}), 30);
        ASSERT_EQ(ran.status, 0) << ran.err;
    };
    write("append c 3");
    ASSERT_TRUE(watcher.wait_for_output("appended 2 \"c\"\n", kPatience)) << watcher.err();

    struct Cut {
        const char* how;
        int entries_after; // the table's count once the follower is back
    };
    for (const Cut& cut : {Cut{"the proxy cuts it", 5}, Cut{"the server ends it", 7}}) {
        SCOPED_TRACE(cut.how);
        const std::size_t before = watcher.out().size();
        if (std::string(cut.how) == "the proxy cuts it") {
            EXPECT_THAT(proxy.control("cut"), testing::HasSubstr("ok"));
        } else {
            admin.exec("SELECT pg_terminate_backend(pid, 5000) FROM ztdb.watchers");
        }
        // Changes while the follower is away, which nobody tells it of.
        write("append away-1 x; append away-2 y");
        // The follower may be back before the writes, between them or after them: one
        // reload with the entries it found, then each append it did not find told.
        std::vector<std::string> ways;
        for (int missed = 0; missed <= 2; ++missed) {
            std::string way =
                "reloaded (" + std::to_string(cut.entries_after - missed) + " entries)\n";
            for (int i = 2 - missed; i < 2; ++i) {
                way += "appended " + std::to_string(cut.entries_after - 2 + i) + " \"away-" +
                       std::to_string(i + 1) + "\"\n";
            }
            ways.push_back(way);
        }
        const auto told = [&](const std::string& after) {
            const std::string out = watcher.out();
            for (const std::string& way : ways) {
                if (out.find(way + after, before) != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        ASSERT_TRUE(test_process::poll_until([&] { return told(""); }, kPatience))
            << watcher.out() << watcher.err();
        ASSERT_TRUE(test_process::poll_until([&] { return followers() == 1; }, kPatience))
            << "the follower registers again, once";
        write("rename 0 back");
        ASSERT_TRUE(
            test_process::poll_until([&] { return told("renamed 0 \"back\"\n"); }, kPatience))
            << watcher.out() << watcher.err();
    }
    EXPECT_EQ(watcher.stop(SIGTERM, kPatience), 128 + SIGTERM);
}

} // namespace
