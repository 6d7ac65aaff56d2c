// Nothing hangs: a server that accepts connections and never answers, a network that goes
// silent in the middle of a script, a row another session holds, and a client that lost
// its network inside a transaction each end within the timeouts the module documents, with
// a message saying what happened.
#include "fault_support.h"
#include "pg_own_server.h"
#include "pg_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace test_process;
using fault_test::Proxy;
using pg_test::Connection;
using pg_test::OwnServer;
using pg_test::TempDatabase;
using testing::HasSubstr;

namespace {

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A server that accepts the connection and then never answers: the shell gives up within
// the connect timeout, the module's default or the one the URI or environment set.
struct SilentCase {
    const char* name;
    const char* uri_option; // added to the URI
    const char* env;        // added to the environment
    double bound;           // seconds the open may take at most
    double least;           // and at least (the timeout did not end it early)
};

void PrintTo(const SilentCase& c, std::ostream* out) {
    *out << c.name;
}

class Blackhole : public testing::TestWithParam<SilentCase> {};

TEST_P(Blackhole, OpeningEndsWithinTheConnectTimeout) {
    const SilentCase& c = GetParam();
    const Proxy silent("", {"--blackhole"});
    ASSERT_NE(silent.port(), 0);
    std::string uri = "postgresql://ztdb@127.0.0.1:" + std::to_string(silent.port()) +
                      "/postgres?sslmode=disable" + c.uri_option;
    std::vector<std::string> env;
    if (*c.env != '\0') {
        env.emplace_back(c.env);
    }
    const auto start = Clock::now();
    const Result run =
        test_process::run(Command({ZTDB_SHELL_PATH, uri, "-c", "count"}).env(env), c.bound + 20);
    const double took = since(start);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot open the database"));
    EXPECT_THAT(run.err, HasSubstr("timeout expired"));
    EXPECT_LE(took, c.bound + 3) << run.err;
    EXPECT_GE(took, c.least) << run.err;
}

const SilentCase kSilentCases[] = {
    {"ModuleDefault", "", "", 10, 9},
    {"FromTheUri", "&connect_timeout=3", "", 3, 2.5},
    {"FromTheEnvironment", "", "PGCONNECT_TIMEOUT=2", 2, 1.5},
};
INSTANTIATE_TEST_SUITE_P(Timeouts, Blackhole, testing::ValuesIn(kSilentCases),
                         [](const testing::TestParamInfo<SilentCase>& info) {
                             return std::string(info.param.name);
                         });

// Another session holds the entry's row: the shell's change waits for its busy timeout,
// then reports the database as locked, as over a SQLite file, and stores nothing.
TEST(BusyTimeout, AChangeWaitsForTheBusyTimeoutThenReportsTheLock) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    ASSERT_EQ(
        test_process::run(Command({ZTDB_SHELL_PATH, database.uri()}).input("append a p\n"), 30)
            .status,
        0);
    Connection holder(database.uri());
    holder.exec("BEGIN");
    holder.exec("UPDATE ztdb.items SET payload = 'held' WHERE name = 'a'::bytea");
    for (const int timeout : {300, 1500}) {
        const auto start = Clock::now();
        const Result run = test_process::run(
            Command({ZTDB_SHELL_PATH, database.uri(), "--busy-timeout", std::to_string(timeout)})
                .input("rename 0 b\n"),
            30);
        const double took = since(start);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_THAT(run.err, HasSubstr("database is locked"));
        EXPECT_THAT(run.err, HasSubstr("not stored"));
        EXPECT_GE(took, timeout / 1000.0) << "the busy timeout was not waited for";
        EXPECT_LE(took, timeout / 1000.0 + 3) << run.err;
    }
    holder.exec("ROLLBACK");
    Connection check(database.uri());
    EXPECT_EQ(check.number("SELECT count(*) FROM ztdb.items WHERE name = 'b'::bytea"), 0);
}

// A client whose network went silent inside `begin ... rename` (the proxy freezes its
// connection) holds one row; no other writer waits behind it for longer than its own busy
// timeout, appends and changes to other entries do not wait at all, and the server ends the
// silent session after its idle-in-transaction timeout, so that the row is free again.
TEST(ZombieClient, CannotHoldOtherWritersPastABound) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    ASSERT_EQ(test_process::run(
                  Command({ZTDB_SHELL_PATH, database.uri()}).input("append a p\nappend b p\n"), 30)
                  .status,
              0);
    const Proxy proxy(fault_test::host_port(database.uri()), {});
    ASSERT_NE(proxy.port(), 0);
    // The zombie's session ends after 3 s idle in its transaction (set the way a user
    // would, through PGOPTIONS, over the module's own default).
    Process zombie(Command({ZTDB_SHELL_PATH, fault_test::via_port(database.uri(), proxy.port())})
                       .live_input()
                       .env({"PGOPTIONS=-c idle_in_transaction_session_timeout=3s"}));
    zombie.send_line("begin");
    zombie.send_line("append z p");
    zombie.send_line("rename 0 zombie");
    ASSERT_TRUE(zombie.wait_for_output("renamed entry 0")) << zombie.err();
    EXPECT_THAT(proxy.control("freeze"), HasSubstr("ok"));
    zombie.send_line("count"); // waits on the silent network

    const auto start = Clock::now();
    const Result others =
        test_process::run(Command({ZTDB_SHELL_PATH, database.uri(), "--busy-timeout", "1000"})
                              .input("append c p\nrename 1 B\nload-file /dev/null\n"),
                          30);
    EXPECT_EQ(others.status, 0) << others.err;
    EXPECT_LE(since(start), 2.5) << "writers of other entries waited behind the zombie";
    const Result same =
        test_process::run(Command({ZTDB_SHELL_PATH, database.uri(), "--busy-timeout", "500"})
                              .input("rename 0 other\n"),
                          30);
    EXPECT_EQ(same.status, 2) << same.err;
    EXPECT_THAT(same.err, HasSubstr("database is locked"));

    // The server ends the zombie's session; its row is free within the bound.
    Result freed;
    test_process::poll_until(
        [&] {
            freed = test_process::run(
                Command({ZTDB_SHELL_PATH, database.uri(), "--busy-timeout", "500"})
                    .input("rename 0 free\n"),
                30);
            return freed.status == 0;
        },
        15, std::chrono::milliseconds(0));
    EXPECT_EQ(freed.status, 0) << freed.err;
    EXPECT_LE(since(start), 3 + 10) << "the zombie held its row past its idle timeout";

    // Back on the network, the zombie learns that its transaction is gone.
    EXPECT_THAT(proxy.control("pass"), HasSubstr("ok"));
    zombie.send_line("commit");
    EXPECT_EQ(zombie.finish(30), 2) << zombie.err();
    EXPECT_THAT(zombie.err(), HasSubstr("nothing of it was stored"));
    Connection check(database.uri());
    EXPECT_EQ(check.number("SELECT count(*) FROM ztdb.items WHERE name IN ('z'::bytea, "
                           "'zombie'::bytea)"),
              0);
    EXPECT_EQ(check.number("SELECT count(*) FROM ztdb.items WHERE name = 'free'::bytea"), 1);
}

} // namespace

namespace {

// Why network namespaces cannot be made here, or empty when they can.
std::string namespaces_missing() {
    if (geteuid() != 0) {
        return "making network namespaces needs root (CI runs as root)";
    }
    for (const char* tool : {"/usr/sbin/ip", "/usr/sbin/nft"}) {
        if (access(tool, X_OK) != 0) {
            return std::string(tool) + " is missing (install iproute2 and nftables)";
        }
    }
    return "";
}

// Two network namespaces joined by a pair of virtual links, a server side and a client
// side, removed with the object; traffic only between the two.
class NamespacePair {
public:
    NamespacePair() {
        const std::string id = std::to_string(getpid() % 100000);
        const std::string net = "10.213." + std::to_string(getpid() % 200 + 20);
        server_ = "ztdb-s" + id;
        client_ = "ztdb-c" + id;
        server_address_ = net + ".1";
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", server_},
            {"ip", "netns", "add", client_},
            {"ip", "link", "add", "zs" + id, "netns", server_, "type", "veth", "peer", "name",
             "zc" + id, "netns", client_},
            {"ip", "-n", server_, "addr", "add", server_address_ + "/24", "dev", "zs" + id},
            {"ip", "-n", client_, "addr", "add", net + ".2/24", "dev", "zc" + id},
            {"ip", "-n", server_, "link", "set", "zs" + id, "up"},
            {"ip", "-n", client_, "link", "set", "zc" + id, "up"},
            {"ip", "-n", server_, "link", "set", "lo", "up"},
            {"ip", "-n", client_, "link", "set", "lo", "up"},
        };
        for (const auto& step : steps) {
            const Result run = test_process::run(Command(step), 20);
            if (run.status != 0) {
                problem_ = step[0] + " " + step[1] + " " + step[2] + ": " + run.err;
                return;
            }
        }
    }
    ~NamespacePair() {
        for (const std::string& name : {client_, server_}) {
            test_process::run(Command({"ip", "netns", "delete", name}), 20);
        }
    }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    /// Drops every packet reaching the server's side from the link from now on: the
    /// client's packets leave and are never answered, connection requests included.
    bool drop_server_traffic() {
        const std::string rules =
            "table inet ztdb_drop {\n"
            " chain in { type filter hook input priority 0; iifname != \"lo\" drop; }\n"
            "}\n";
        test_files::write_file(dir_.file("drop.nft"), rules);
        return test_process::run(
                   Command({"ip", "netns", "exec", server_, "nft", "-f", dir_.file("drop.nft")}),
                   20)
                   .status == 0;
    }
    std::vector<std::string> in_server() const { return {"ip", "netns", "exec", server_}; }
    std::vector<std::string> in_client() const { return {"ip", "netns", "exec", client_}; }
    const std::string& server_address() const { return server_address_; }
    const std::string& problem() const { return problem_; }

private:
    test_files::TempDir dir_;
    std::string server_;
    std::string client_;
    std::string server_address_;
    std::string problem_;
};

// The network between the shell and its server goes silent in the middle of a script
// (every packet to the server dropped): the change under way, its commit in its own
// statement, ends within the module's TCP user timeout; the attempts to reconnect and ask
// the server whether it committed end within the connect timeout, and the change is
// reported as of unknown outcome (status 7), never as stored nor as not stored; the shell
// ends instead of waiting for the network, and a shell started then gives up connecting
// within the connect timeout too.
TEST(DroppedNetwork, AScriptEndsWithinTheTimeoutsWithAClearMessage) {
    ZTDB_REQUIRE_SERVER();
    const std::string missing = namespaces_missing();
    if (!missing.empty()) {
        GTEST_SKIP() << "network namespace case skipped: " << missing;
    }
    NamespacePair net;
    ASSERT_EQ(net.problem(), "");
    const OwnServer server(net.in_server(), net.server_address());
    ASSERT_EQ(server.unavailable(), "");
    std::vector<std::string> argv = net.in_client();
    argv.insert(argv.end(), {ZTDB_SHELL_PATH, server.uri()});
    Process shell(Command(argv).live_input());
    shell.send_line("append a p");
    ASSERT_TRUE(shell.wait_for_output("appended entry 0")) << shell.err();

    ASSERT_TRUE(net.drop_server_traffic());
    const auto start = Clock::now();
    shell.send_line("append b p");
    shell.send_line("count");
    // 15 s of unacknowledged data, then up to 10 s of reconnecting for each command, and
    // some slack.
    const int status = shell.finish(90);
    const double took = since(start);
    EXPECT_EQ(status, 7) << shell.err();
    EXPECT_LE(took, 15 + 2 * 10 + 5) << shell.err();
    EXPECT_GE(took, 14) << "ended before the user timeout: " << shell.err();
    EXPECT_THAT(shell.err(), HasSubstr("line 2: append: "));
    EXPECT_THAT(shell.err(), HasSubstr("connection to the server was lost"));
    EXPECT_THAT(shell.err(), HasSubstr("the outcome is unknown"));
    // The count, which asks the server first whether the view is current, is refused too.
    EXPECT_EQ(shell.out(), "appended entry 0\n");
    EXPECT_THAT(shell.err(), HasSubstr("line 3: count: refused by the database"));

    const auto opening = Clock::now();
    const Result late = test_process::run(Command(argv).input("count\n"), 60);
    EXPECT_EQ(late.status, 3) << late.err;
    EXPECT_THAT(late.err, HasSubstr("timeout expired"));
    EXPECT_LE(since(opening), 10 + 3) << late.err;

    std::vector<std::string> check = net.in_server();
    check.insert(check.end(), {ZTDB_SHELL_PATH, server.uri(), "-c", "names"});
    EXPECT_EQ(test_process::run(Command(check), 30).out, "\"a\"\n");
}

} // namespace

namespace {

std::string setting(PGconn* conn, const char* keyword) {
    std::string value;
    PQconninfoOption* options = PQconninfo(conn);
    for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
        if (std::strcmp(option->keyword, keyword) == 0 && option->val != nullptr) {
            value = option->val;
        }
    }
    PQconninfoFree(options);
    return value;
}

std::string show(PGconn* conn, const char* name) {
    PGresult* result = PQexec(conn, ("SHOW " + std::string(name)).c_str());
    const std::string value =
        PQresultStatus(result) == PGRES_TUPLES_OK ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    return value;
}

// The timeouts a connection of the module gets: its defaults where nothing else set them,
// and what the URI or the environment sets instead.
struct DefaultsCase {
    const char* name;
    const char* uri_options; // appended to the URI's query
    const char* env;         // NAME=VALUE set while opening, or ""
    const char* connect_timeout;
    const char* tcp_user_timeout;
    const char* keepalives_idle;
    const char* idle_in_transaction;
    const char* lock_timeout;
    const char* jit;
};

void PrintTo(const DefaultsCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectionDefaults : public testing::TestWithParam<DefaultsCase> {};

TEST_P(ConnectionDefaults, AreSetUnlessTheUriOrEnvironmentSaysOtherwise) {
    ZTDB_REQUIRE_SERVER();
    const DefaultsCase& c = GetParam();
    const TempDatabase database;
    const bool pooled = std::string(c.uri_options).find("ztdb_pool_mode") != std::string::npos;
    std::string name;
    std::string value;
    if (*c.env != '\0') {
        name = std::string(c.env).substr(0, std::string(c.env).find('='));
        value = std::string(c.env).substr(name.size() + 1);
        setenv(name.c_str(), value.c_str(), 1);
    }
    ZtDbPgObj db;
    const ZtResult opened = db.open((database.uri() + "?" + c.uri_options).c_str());
    if (!name.empty()) {
        unsetenv(name.c_str());
    }
    ASSERT_TRUE(opened.ok()) << db.last_error().c_str();
    // What the module's own statements run with. Behind a pooler the settings go with each
    // transaction (SET LOCAL), so that they hold whichever server session a pooler lends and
    // leave the session itself as it was for the pooler's other clients.
    const auto seen = [&](const char* setting) {
        if (!pooled) {
            return show(db.native_handle(), setting);
        }
        EXPECT_TRUE(db.begin_transaction().ok()) << db.last_error().c_str();
        EXPECT_EQ(db.n_children(nullptr), 0U);
        const std::string shown = show(db.native_handle(), setting);
        EXPECT_TRUE(db.rollback_transaction().ok()) << db.last_error().c_str();
        return shown;
    };
    EXPECT_EQ(db.n_children(nullptr), 0U); // the session's settings go with its first statement
    EXPECT_EQ(setting(db.native_handle(), "connect_timeout"), c.connect_timeout);
    EXPECT_EQ(setting(db.native_handle(), "tcp_user_timeout"), c.tcp_user_timeout);
    EXPECT_EQ(setting(db.native_handle(), "keepalives_idle"), c.keepalives_idle);
    EXPECT_EQ(setting(db.native_handle(), "keepalives"), "1");
    EXPECT_EQ(seen("idle_in_transaction_session_timeout"), c.idle_in_transaction);
    EXPECT_EQ(seen("lock_timeout"), c.lock_timeout);
    EXPECT_EQ(seen("jit"), c.jit);
    if (pooled) {
        EXPECT_EQ(show(db.native_handle(), "idle_in_transaction_session_timeout"), "0")
            << "the pooler's shared session is left as it was";
    }

    // A busy timeout given when opening is the lock timeout, on the connection made again
    // after a lost one too.
    ZtDbOpenOptions options;
    options.busy_timeout_ms = 1234;
    ASSERT_TRUE(db.open_location(database.uri() + "?" + c.uri_options, options).ok());
    Connection admin(database.uri());
    admin.exec("SELECT pg_terminate_backend(" + std::to_string(PQbackendPID(db.native_handle())) +
               ", 5000)");
    EXPECT_EQ(db.n_children(nullptr), 0U); // fails on the broken connection
    EXPECT_EQ(db.n_children(nullptr), 0U); // reconnects
    EXPECT_EQ(seen("lock_timeout"), "1234ms");
    EXPECT_EQ(seen("idle_in_transaction_session_timeout"), c.idle_in_transaction);

    // An open without one goes back to the defaults: nothing of an earlier open stays.
    // (The environment's options were set for the first open only.)
    ASSERT_TRUE(db.open((database.uri() + "?" + c.uri_options).c_str()).ok());
    EXPECT_EQ(db.n_children(nullptr), 0U);
    EXPECT_EQ(seen("lock_timeout"),
              std::string(c.env).rfind("PGOPTIONS", 0) == 0 ? "30s" : c.lock_timeout);
}

const DefaultsCase kDefaultsCases[] = {
    {"ModuleDefaults", "", "", "10", "15000", "10", "1min", "30s", "off"},
    {"FromTheUri",
     "connect_timeout=4&tcp_user_timeout=2000&keepalives_idle=5&options=-c%20lock_timeout%3D5s%20"
     "-c%20idle_in_transaction_session_timeout%3D7s%20-c%20jit%3Don",
     "", "4", "2000", "5", "7s", "5s", "on"},
    {"FromTheEnvironment", "", "PGCONNECT_TIMEOUT=7", "7", "15000", "10", "1min", "30s", "off"},
    {"OptionsFromTheEnvironment", "", "PGOPTIONS=-c lock_timeout=2s", "10", "15000", "10", "1min",
     "2s", "off"},
    // Behind a pooler the timeouts go with each transaction, not as startup options (which a
    // pooler in its default configuration refuses) nor as settings of the shared session.
    {"ForAPooler", "ztdb_pool_mode=transaction", "", "10", "15000", "10", "1min", "30s", "off"},
    {"ForAPoolerFromTheEnvironment", "ztdb_pool_mode=transaction", "PGOPTIONS=-c lock_timeout=2s",
     "10", "15000", "10", "1min", "2s", "off"},
};
INSTANTIATE_TEST_SUITE_P(Timeouts, ConnectionDefaults, testing::ValuesIn(kDefaultsCases),
                         [](const testing::TestParamInfo<DefaultsCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
