// The shell through pgbouncer, in session mode (each client keeps a server connection) and
// in transaction mode (two server connections shared by every client, handed to another
// client after each transaction): shells one after another and many at once, with their
// own transactions, a bulk load and a read-only client among them.
#include "pg_cluster_support.h"

#include <libpq-fe.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <temp_files.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace test_process;
using pg_cluster::cluster;
using testing::HasSubstr;
using testing::Not;

namespace {

// Runs `sql` on the server behind the poolers, answering the first column of the first
// row ("" when none); fails the test on an error.
std::string server_scalar(const std::string& uri, const std::string& sql) {
    PGconn* conn = PQconnectdb(uri.c_str());
    std::string value;
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
        value = PQgetvalue(result, 0, 0);
    } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
    }
    PQclear(result);
    PQfinish(conn);
    return value;
}

// A test of one pool mode, on a database of its own (the poolers take any database name).
class PoolerTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ZTDB_REQUIRE_CLUSTER();
        static std::atomic<int> counter{0};
        name_ = "ztdb_pool_" + std::string(GetParam()) + "_" + std::to_string(getpid()) + "_" +
                std::to_string(counter++);
        server_scalar(cluster()["server"], "CREATE DATABASE " + name_);
        made_ = true;
        // Through a pooler in transaction mode the connection string says so.
        const std::string mode = GetParam();
        uri_ = pg_cluster::with_database(cluster()[mode], name_) +
               (mode == "transaction" ? "?ztdb_pool_mode=transaction" : "");
        direct_ = pg_cluster::with_database(cluster()["server"], name_);
    }
    void TearDown() override {
        if (made_) {
            server_scalar(cluster()["server"],
                          "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        }
    }

    std::string file(const std::string& name) const { return folder_.file(name); }
    // A shell on the pooler running `args`, with `script` on its standard input.
    Command shell(std::vector<std::string> args, const std::string& script = "") const {
        args.insert(args.begin(), {ZTDB_SHELL_PATH, uri_});
        return Command(args).input(script);
    }
    // The names of table `table`'s entries in their stored order, read on the server itself.
    std::vector<std::string> stored_names(const std::string& table = "main") const {
        const std::string list = server_scalar(
            direct_, "SELECT string_agg(convert_from(e.name, 'UTF8'), ',' ORDER BY e.position) "
                     "FROM ztdb.items e JOIN ztdb.items t ON e.parent = t.id "
                     "WHERE t.parent IS NULL AND t.name = convert_to('" +
                         table + "', 'UTF8')");
        std::vector<std::string> names;
        std::size_t start = 0;
        while (!list.empty() && start <= list.size()) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            names.push_back(list.substr(start, comma - start));
            start = comma + 1;
        }
        return names;
    }

    std::string name_;
    std::string uri_;
    std::string direct_;
    test_files::TempDir folder_;
    bool made_ = false;
};

// The reported failure: in transaction mode the second shell met the first one's prepared
// statements on the shared server connection and could not even load its table.
TEST_P(PoolerTest, ShellsOneAfterAnotherEachWorkFromTheStart) {
    const char* const scripts[] = {"append first one; count",
                                   "append second two; find first",
                                   "walk",
                                   "rename 0 renamed; show 0",
                                   "delete 1; count",
                                   "load-file /dev/null; names"};
    const char* const expected[] = {
        "appended entry 0\n1\n", "appended entry 1\n0\n", nullptr,
        "renamed entry 0\n",     "deleted entry 1\n1\n",  "loaded 0 entries"};
    for (std::size_t i = 0; i < sizeof scripts / sizeof scripts[0]; ++i) {
        const Result run = test_process::run(shell({"-c", scripts[i]}), 60);
        EXPECT_EQ(run.status, 0) << scripts[i] << ": " << run.err;
        EXPECT_EQ(run.err, "") << scripts[i];
        if (expected[i] != nullptr) {
            EXPECT_THAT(run.out, HasSubstr(expected[i])) << scripts[i];
        }
    }
    EXPECT_EQ(stored_names(), std::vector<std::string>{"renamed"});
}

// Refused lines (by their number) of a shell's standard error. A refusal may only be a
// conflict with another client's change, never something the pooler caused; the other lines
// say that the shell reloaded the table another client had changed.
std::set<int> refused_lines(const std::string& err) {
    std::set<int> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.find("refused") == std::string::npos) {
            EXPECT_THAT(line, HasSubstr("it was reloaded")) << line;
            continue;
        }
        int number = 0;
        if (std::sscanf(line.c_str(), "ztdb-shell: line %d:", &number) == 1) {
            lines.insert(number);
        }
        EXPECT_THAT(line, HasSubstr("another client changed the same rows")) << line;
    }
    return lines;
}

// Eight shells at once, each appending its own entries, then loading a file, in one table.
// Every entry a shell acknowledged is stored, once, each shell's in its own order; a shell
// may only be refused for a conflict with another's change, never because of the pooler.
TEST_P(PoolerTest, EightShellsAtOnceStoreWhatTheyAcknowledgeInEachShellsOrder) {
    constexpr int kShells = 8;
    constexpr int kAppendsPerShell = 25;

    std::vector<Command> commands;
    for (int s = 0; s < kShells; ++s) {
        std::string script;
        for (int i = 0; i < kAppendsPerShell; ++i) {
            script += "append s" + std::to_string(s) + "-" + std::to_string(i) + " payload\n";
        }
        std::string lines;
        for (int i = kAppendsPerShell; i < 2 * kAppendsPerShell; ++i) {
            lines += "s" + std::to_string(s) + "-" + std::to_string(i) + "\tloaded\n";
        }
        test_files::write_file(file("lines" + std::to_string(s)), lines);
        script += "load-file " + file("lines" + std::to_string(s)) + "\n";
        commands.push_back(shell({}, script));
    }
    const std::vector<Result> shells = test_process::run_all(commands, 120);
    std::set<std::string> acknowledged;
    for (int s = 0; s < kShells; ++s) {
        const int status = shells[s].status;
        EXPECT_TRUE(status == 0 || status == 2) << "shell " << s << ": " << shells[s].err;
        const std::set<int> refused = refused_lines(shells[s].err);
        for (int i = 0; i < kAppendsPerShell; ++i) {
            if (refused.count(i + 1) == 0) {
                acknowledged.insert("s" + std::to_string(s) + "-" + std::to_string(i));
            }
        }
        if (refused.count(kAppendsPerShell + 1) == 0) {
            EXPECT_THAT(shells[s].out,
                        HasSubstr("loaded " + std::to_string(kAppendsPerShell) + " entries"));
            for (int i = kAppendsPerShell; i < 2 * kAppendsPerShell; ++i) {
                acknowledged.insert("s" + std::to_string(s) + "-" + std::to_string(i));
            }
        }
    }
    const std::vector<std::string> names = stored_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), acknowledged);
    EXPECT_EQ(names.size(), acknowledged.size()) << "an entry was stored twice";
    std::vector<int> last(kShells, -1);
    for (const std::string& name : names) {
        int s = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(name.c_str(), "s%d-%d", &s, &i), 2) << name;
        ASSERT_TRUE(s >= 0 && s < kShells) << name;
        EXPECT_GT(i, last[s]) << "shell " << s << "'s entries out of order";
        last[s] = i;
    }
}

// Users' transactions through the pooler, at once with other shells' (each on a table of
// its own, so that none conflicts): each is kept whole or dropped whole.
TEST_P(PoolerTest, UsersTransactionsAreKeptWholeOrDroppedWhole) {
    const std::vector<Result> runs = test_process::run_all(
        {shell({"--table", "kept"},
               "begin\nappend k1 one\nappend k2 two\nfind k1\ncommit\ncount\n"),
         shell({"--table", "dropped"},
               "append base zero\nbegin\nappend d1 one\nappend d2 two\nrollback\ncount\n"),
         shell({"--table", "other", "-c", "append o1 x; append o2 y"})},
        60);
    for (const Result& run : runs) {
        EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(stored_names("kept"), (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(stored_names("dropped"), std::vector<std::string>{"base"});
    EXPECT_EQ(stored_names("other"), (std::vector<std::string>{"o1", "o2"}));
}

// A read-only shell's setting stays its own: a writing shell served afterwards by the same
// server connection is not made read-only, and the read-only shell itself writes nothing.
TEST_P(PoolerTest, AReadOnlyShellLeavesNothingBehindOnTheSharedConnection) {
    const Result first = test_process::run(shell({"-c", "append made x"}), 60);
    ASSERT_EQ(first.status, 0) << first.err;
    for (int round = 0; round < 3; ++round) {
        const Result reader =
            test_process::run(shell({"--read-only", "-c", "walk; append refused y"}), 60);
        EXPECT_EQ(reader.status, 2) << reader.err;
        const Result writer =
            test_process::run(shell({"-c", "append w" + std::to_string(round) + " z"}), 60);
        EXPECT_EQ(writer.status, 0) << writer.err;
    }
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"made", "w0", "w1", "w2"}));
}

// With pgbouncer's default configuration (no startup parameter ignored) a shell connects, and
// its --busy-timeout reaches the server: a change that waits for another client's lock is
// refused once the timeout passed, not at once and not at the server's default.
TEST_P(PoolerTest, TheBusyTimeoutHoldsBehindAPoolerThatTakesNoStartupOptions) {
    ASSERT_EQ(test_process::run(shell({"-c", "append a x"}), 60).status, 0);
    // Another client holds the entry's row, directly on the server.
    PGconn* holder = PQconnectdb(direct_.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PGresult* held = PQexec(holder, "BEGIN; SELECT 1 FROM ztdb.items WHERE parent IS NOT NULL "
                                    "FOR UPDATE");
    ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQerrorMessage(holder);
    PQclear(held);
    const auto start = std::chrono::steady_clock::now();
    const Result waited =
        test_process::run(shell({"--busy-timeout", "400", "-c", "rename 0 b; count"}), 60);
    const auto took = std::chrono::steady_clock::now() - start;
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_EQ(waited.status, 2) << waited.err;
    EXPECT_THAT(waited.err, Not(HasSubstr("startup parameter")));
    EXPECT_THAT(waited.err, HasSubstr("line 1: rename: refused by the database"));
    EXPECT_THAT(waited.err, HasSubstr("another client holds the rows"));
    EXPECT_EQ(waited.out, "1\n") << "reads go on";
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    EXPECT_EQ(stored_names(), std::vector<std::string>{"a"});
    const Result after = test_process::run(shell({"-c", "rename 0 b"}), 60);
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(stored_names(), std::vector<std::string>{"b"});
}

// A follower through a pooler hears of another client's changes: in session mode by the
// server's notifications, as directly; in transaction mode, where LISTEN cannot hold a
// shared connection, by reading the table's version at the interval it names once.
TEST_P(PoolerTest, AFollowerHearsOfAnotherClientsChanges) {
    ASSERT_EQ(test_process::run(shell({"-c", "append a x"}), 60).status, 0);
    Process watcher(shell({"-c", "watch 60"}));
    const bool pooled = std::string(GetParam()) == "transaction";
    if (pooled) {
        ASSERT_TRUE(poll_until(
            [&] { return watcher.err().find("looked for every 500 ms") != std::string::npos; }, 20))
            << watcher.err();
    } else {
        ASSERT_TRUE(poll_until(
            [&] { return server_scalar(direct_, "SELECT count(*) FROM ztdb.watchers") == "1"; },
            20))
            << watcher.err();
    }
    // Another client, directly on the server.
    ASSERT_EQ(test_process::run(Command({ZTDB_SHELL_PATH, direct_, "-c", "append b y"}), 60).status,
              0);
    const std::string told = pooled ? "reloaded (2 entries)\n" : "appended 1 \"b\"\n";
    EXPECT_TRUE(watcher.wait_for_output(told, 20)) << watcher.out() << watcher.err();
    EXPECT_EQ(watcher.stop(SIGTERM, 20), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Modes, PoolerTest, testing::Values("session", "transaction"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Without the parameter, a client that meets another's statements on the server connection
// it shares through a transaction pooler (here a pool of one, so that which connection
// serves which statement is known) switches by itself to sending statements whole, at its
// first statement, and works from then on like the first client.
TEST(PoolerDetection, ASecondClientOnASharedConnectionSwitchesByItself) {
    ZTDB_REQUIRE_CLUSTER();
    for (int client = 0; client < 3; ++client) {
        const std::string table =
            "detect" + std::to_string(getpid()) + "_" + std::to_string(client);
        const Result shell = test_process::run(
            Command({ZTDB_SHELL_PATH, cluster()["single"], "--table", table, "-c",
                     "append a x; append b y; rename 0 c; begin; delete 1; commit; walk"}),
            60);
        EXPECT_EQ(shell.status, 0) << "client " << client << ": " << shell.err;
        EXPECT_EQ(shell.err, "") << "client " << client;
        EXPECT_THAT(shell.out, HasSubstr("deleted entry 1\ncommitted\n0  #"));
        EXPECT_THAT(shell.out, HasSubstr("\"c\"\n1  (empty)\n"));
    }
}

} // namespace

namespace {

// A commit cut off while the pooler restarts: the change waits on the server for another
// client's lock, the pooler dies (cutting the shell off) and comes back 1.5 s later, and
// meanwhile the server commits the change. The shell's lookup waits for the pooler and
// finds the change committed: reported done, stored once.
TEST(PoolerRestart, ACommitCutOffWhileThePoolerRestartsIsFoundCommitted) {
    ZTDB_REQUIRE_CLUSTER();
    const std::string uri = cluster()["restart"] + "?ztdb_pool_mode=transaction";
    const std::string table = "restart" + std::to_string(getpid());
    ASSERT_EQ(test_process::run(
                  Command({ZTDB_SHELL_PATH, uri, "--table", table}).input("append a x\n"), 60)
                  .status,
              0);
    // Another client, on the server itself, keeps every write of the module's waiting.
    PGconn* holder = PQconnectdb(cluster()["server"].c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PGresult* locked = PQexec(holder, "BEGIN; LOCK TABLE ztdb.changes IN EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder);
    PQclear(locked);
    Process shell(Command({ZTDB_SHELL_PATH, uri, "--table", table}).live_input());
    shell.send_line("append b y");
    ASSERT_TRUE(test_process::poll_until(
        [&] {
            return server_scalar(cluster()["server"],
                                 "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = "
                                 "'Lock' AND query LIKE '%RETURNING id, position%'") == "1";
        },
        10));
    std::thread restart([] {
        test_process::run(
            Command({"/bin/bash", ZTDB_PG_CLUSTER_SCRIPT, "restart-pooler", cluster().file, "1.5"}),
            60);
    });
    // The pooler is gone; the server goes on with the change and commits it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PQclear(PQexec(holder, "COMMIT"));
    PQfinish(holder);
    restart.join();
    // Found out either way, never left unknown (status 7): as a rule committed, or, where the
    // server ended the session before its commit (it found the client gone while it sent the
    // statement's answer), not stored.
    const int status = shell.finish(60);
    const Result names = test_process::run(
        Command({ZTDB_SHELL_PATH, cluster()["server"], "--table", table}).input("names\n"), 60);
    if (status == 0) {
        EXPECT_EQ(shell.out(), "appended entry 1\n") << shell.err();
        EXPECT_EQ(names.out, "\"a\"\n\"b\"\n");
    } else {
        EXPECT_EQ(status, 2) << shell.err();
        EXPECT_THAT(shell.err(), HasSubstr("the server did not commit it"));
        EXPECT_EQ(names.out, "\"a\"\n");
    }
}

} // namespace
