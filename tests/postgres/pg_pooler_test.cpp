// The shell through pgbouncer, in session mode (each client keeps a server connection) and
// in transaction mode (two server connections shared by every client, handed to another
// client after each transaction): shells one after another and many at once, with their
// own transactions, a bulk load and a read-only client among them.
#include "pg_cluster_support.h"

#include <libpq-fe.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using pg_cluster::cluster;
using pg_cluster::Program;
using testing::HasSubstr;

namespace {

constexpr int kShells = 8;
constexpr int kAppendsPerShell = 25;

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
        char folder[] = "/tmp/ztdb-pool-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override {
        if (made_) {
            server_scalar(cluster()["server"],
                          "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    std::string file(const std::string& name) const { return folder_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
    }
    // A shell on the pooler running `args`, its input from `input` (a file of the test's).
    std::unique_ptr<Program> shell(const std::string& tag, std::vector<std::string> args,
                                   const std::string& input = "") const {
        args.insert(args.begin(), {ZTDB_SHELL_PATH, uri_});
        return std::make_unique<Program>(args, file(tag + ".out"), file(tag + ".err"),
                                         input.empty() ? "/dev/null" : file(input));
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
    std::string folder_;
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
        auto run = shell("s" + std::to_string(i), {"-c", scripts[i]});
        EXPECT_EQ(run->wait(60), 0) << scripts[i] << ": " << run->err();
        EXPECT_EQ(run->err(), "") << scripts[i];
        if (expected[i] != nullptr) {
            EXPECT_THAT(run->out(), HasSubstr(expected[i])) << scripts[i];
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
    std::vector<std::unique_ptr<Program>> shells;
    for (int s = 0; s < kShells; ++s) {
        std::string script;
        for (int i = 0; i < kAppendsPerShell; ++i) {
            script += "append s" + std::to_string(s) + "-" + std::to_string(i) + " payload\n";
        }
        std::string lines;
        for (int i = kAppendsPerShell; i < 2 * kAppendsPerShell; ++i) {
            lines += "s" + std::to_string(s) + "-" + std::to_string(i) + "\tloaded\n";
        }
        write("lines" + std::to_string(s), lines);
        script += "load-file " + file("lines" + std::to_string(s)) + "\n";
        write("script" + std::to_string(s), script);
        shells.push_back(shell("shell" + std::to_string(s), {}, "script" + std::to_string(s)));
    }
    std::set<std::string> acknowledged;
    for (int s = 0; s < kShells; ++s) {
        const int status = shells[s]->wait(120);
        EXPECT_TRUE(status == 0 || status == 2) << "shell " << s << ": " << shells[s]->err();
        const std::set<int> refused = refused_lines(shells[s]->err());
        for (int i = 0; i < kAppendsPerShell; ++i) {
            if (refused.count(i + 1) == 0) {
                acknowledged.insert("s" + std::to_string(s) + "-" + std::to_string(i));
            }
        }
        if (refused.count(kAppendsPerShell + 1) == 0) {
            EXPECT_THAT(shells[s]->out(),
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
    write("kept", "begin\nappend k1 one\nappend k2 two\nfind k1\ncommit\ncount\n");
    write("dropped", "append base zero\nbegin\nappend d1 one\nappend d2 two\nrollback\ncount\n");
    auto kept = shell("kept", {"--table", "kept"}, "kept");
    auto dropped = shell("dropped", {"--table", "dropped"}, "dropped");
    auto other = shell("other", {"--table", "other", "-c", "append o1 x; append o2 y"});
    EXPECT_EQ(kept->wait(60), 0) << kept->err();
    EXPECT_EQ(dropped->wait(60), 0) << dropped->err();
    EXPECT_EQ(other->wait(60), 0) << other->err();
    EXPECT_EQ(stored_names("kept"), (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(stored_names("dropped"), std::vector<std::string>{"base"});
    EXPECT_EQ(stored_names("other"), (std::vector<std::string>{"o1", "o2"}));
}

// A read-only shell's setting stays its own: a writing shell served afterwards by the same
// server connection is not made read-only, and the read-only shell itself writes nothing.
TEST_P(PoolerTest, AReadOnlyShellLeavesNothingBehindOnTheSharedConnection) {
    auto first = shell("first", {"-c", "append made x"});
    ASSERT_EQ(first->wait(60), 0) << first->err();
    for (int round = 0; round < 3; ++round) {
        auto reader = shell("reader", {"--read-only", "-c", "walk; append refused y"});
        EXPECT_EQ(reader->wait(60), 2) << reader->err();
        auto writer = shell("writer", {"-c", "append w" + std::to_string(round) + " z"});
        EXPECT_EQ(writer->wait(60), 0) << writer->err();
    }
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"made", "w0", "w1", "w2"}));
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
    char folder[] = "/tmp/ztdb-pool-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    for (int client = 0; client < 3; ++client) {
        const std::string table =
            "detect" + std::to_string(getpid()) + "_" + std::to_string(client);
        Program shell({ZTDB_SHELL_PATH, cluster()["single"], "--table", table, "-c",
                       "append a x; append b y; rename 0 c; begin; delete 1; commit; walk"},
                      dir + "/out", dir + "/err");
        EXPECT_EQ(shell.wait(60), 0) << "client " << client << ": " << shell.err();
        EXPECT_EQ(shell.err(), "") << "client " << client;
        EXPECT_THAT(shell.out(), HasSubstr("deleted entry 1\ncommitted\n0  #"));
        EXPECT_THAT(shell.out(), HasSubstr("\"c\"\n1  (empty)\n"));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace
