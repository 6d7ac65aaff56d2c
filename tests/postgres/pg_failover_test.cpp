// The shell and the module on a primary with a synchronous standby, reached by one
// multi-host URI with target_session_attrs=read-write: a script of appends run with
// --wait-for-primary rides through a planned switchover and a killed primary, with no
// acknowledged append missing on the new primary and none stored twice; and a wait that
// meets no primary ends at its bound, saying so. The same tests run on a pair the tests
// switch themselves (a standby made by pg_basebackup) and on a pg_auto_failover formation.
#include "pg_cluster_support.h"

#include <ztdbpgobj_i.h>

#include <libpq-fe.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace test_process;
using pg_cluster::cluster;
using testing::HasSubstr;

namespace {

// The names of table `table`'s entries in their stored order, read through `uri`.
std::vector<std::string> stored_names(const std::string& uri, const std::string& table) {
    PGconn* conn = PQconnectdb(uri.c_str());
    PGresult* result =
        PQexec(conn, ("SELECT convert_from(e.name, 'UTF8') FROM ztdb.items e JOIN ztdb.items t "
                      "ON e.parent = t.id WHERE t.parent IS NULL AND t.name = convert_to('" +
                      table + "', 'UTF8') ORDER BY e.position")
                         .c_str());
    std::vector<std::string> names;
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << PQerrorMessage(conn);
    }
    for (int i = 0; i < PQntuples(result); ++i) {
        names.emplace_back(PQgetvalue(result, i, 0));
    }
    PQclear(result);
    PQfinish(conn);
    return names;
}

// The hosts of the cluster's URI ("postgresql://ztdb@HOST:PORT,HOST:PORT") without the
// database and query.
std::string hosts() {
    const std::string uri = cluster()["uri"];
    return uri.substr(0, uri.find('/', uri.find("://") + 3));
}

// A script of appends fed to a shell through a pipe, one line every few milliseconds,
// while the cluster changes its primary twice: a planned switchover, then a kill. The
// shell waits for each new primary; every append it acknowledged is on the last primary,
// once, in the order the script gave them, and it acknowledged every one but those whose
// commit a change of primary cut off where the new primary never saw the transaction:
// those it reports with the outcome unknown (status 7), and each is stored at most once.
TEST(Failover, AScriptOfAppendsRidesThroughASwitchoverAndAKilledPrimary) {
    ZTDB_REQUIRE_CLUSTER();
    const std::string table = "ride" + std::to_string(getpid());
    Process shell(
        Command({ZTDB_SHELL_PATH, cluster()["uri"], "--table", table, "--wait-for-primary", "60"})
            .live_input());
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        while (!stop) {
            if (!shell.send("append w" + std::to_string(written) + " x\n")) {
                break;
            }
            ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int before_switch = written;
    const Result switched = pg_cluster::act("switchover");
    EXPECT_EQ(switched.status, 0) << switched.err;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int before_kill = written;
    const Result killed = pg_cluster::act("kill-primary");
    EXPECT_EQ(killed.status, 0) << killed.err;
    // Appends go on while the new primary is found, and after.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    writer.join();
    const int status = shell.finish(120);
    // The script's lines whose outcome the shell could not learn ("line N"), each an
    // append of "w<N-1>".
    std::vector<bool> unknown(static_cast<std::size_t>(written.load()), false);
    int n_unknown = 0;
    std::istringstream errors(shell.err());
    for (std::string line; std::getline(errors, line);) {
        const std::string head = "ztdb-shell: line ";
        ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
        ASSERT_THAT(line, HasSubstr(": append: "));
        ASSERT_THAT(line, HasSubstr("the outcome is unknown: check before retrying"));
        const int n = std::stoi(line.substr(head.size())) - 1;
        ASSERT_TRUE(n >= 0 && n < written && !unknown[static_cast<std::size_t>(n)]) << line;
        unknown[static_cast<std::size_t>(n)] = true;
        ++n_unknown;
    }
    EXPECT_EQ(status, n_unknown > 0 ? 7 : 0) << shell.err();

    int acknowledged = 0;
    for (std::size_t at = shell.out().find("appended entry "); at != std::string::npos;
         at = shell.out().find("appended entry ", at + 1)) {
        ++acknowledged;
    }
    EXPECT_EQ(acknowledged + n_unknown, written.load());
    // Every acknowledged append is stored once, in the script's order; one whose outcome
    // was unknown is stored at most once, in its place.
    const std::vector<std::string> names = stored_names(cluster()["uri"], table);
    std::string missing;
    std::size_t at = 0;
    for (int i = 0; i < written; ++i) {
        if (at < names.size() && names[at] == "w" + std::to_string(i)) {
            ++at;
        } else if (!unknown[static_cast<std::size_t>(i)]) {
            missing += " w" + std::to_string(i);
        }
    }
    EXPECT_EQ(at, names.size()) << "an entry is stored twice or out of order";
    EXPECT_EQ(missing, "") << "an acknowledged append is missing";
    std::printf("%d appends: %d before the switchover, %d before the kill, %d unknown\n",
                written.load(), before_switch, before_kill, n_unknown);
}

// A wait for a primary that none answers ends at its bound with a message saying so: no
// server at all, and servers that take no writes (here sessions made read-only; a standby
// answers alike), whether target_session_attrs refuses them or the shell finds them so.
// The library form answers the same; a reader waits for nothing.
TEST(Failover, AWaitThatMeetsNoPrimaryEndsAtItsBoundSayingSo) {
    ZTDB_REQUIRE_CLUSTER();
    const std::string read_only = "options=-cdefault_transaction_read_only%3Don";
    struct Case {
        const char* what;
        std::string uri;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"no server", "postgresql://ztdb@127.0.0.1:1/postgres", 3, "cannot connect"},
        {"read-only servers, read-write wanted",
         hosts() + "/postgres?" + read_only + "&target_session_attrs=read-write", 3,
         "cannot connect"},
        {"read-only servers, any taken", hosts() + "/postgres?" + read_only, 3, "takes no writes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const Result shell =
            test_process::run(Command({ZTDB_SHELL_PATH, c.uri, "--table", "bounded",
                                       "--wait-for-primary", "2", "-c", "append never x"}),
                              60);
        EXPECT_EQ(shell.status, c.status) << shell.err;
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, 2.0);
        EXPECT_LT(took, 20.0);
        EXPECT_THAT(shell.err, HasSubstr(c.says));
        EXPECT_THAT(shell.err, HasSubstr("no primary within 2 s"));
        EXPECT_EQ(shell.out, "");
    }
    ZtDbPgObj db;
    db.set_primary_wait(1000);
    const auto start = std::chrono::steady_clock::now();
    const ZtResult refused =
        db.open((hosts() + "/postgres?" + read_only + "&target_session_attrs=read-write").c_str());
    EXPECT_EQ(refused.code(), ZtResult::CONNECTION_REFUSED);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_THAT(db.last_error().c_str(), HasSubstr("no primary within 1 s"));
    // A reader takes any server and waits for none.
    ASSERT_TRUE(db.open((hosts() + "/postgres?" + read_only).c_str(), ZtDbPgObj::READ_ONLY).ok())
        << db.last_error().c_str();
    EXPECT_TRUE(db.wait_for_primary(1000).ok());
}

} // namespace
