// A connection cut after every client message of a change, in turn: the shell's report
// (the change's own line and the count after it) must agree with what the server holds.
// A change reported done is stored once; one refused is not stored at all and says so; a
// user's transaction is stored whole or not at all.
#include "fault_support.h"
#include "pg_own_server.h"
#include "pg_test_support.h"

#include <ztdbpgobj_i.h>
#include <ztdbsqlentry_i.h>
#include <ztdbsqltable_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace test_process;
using fault_test::Proxy;
using pg_test::Connection;
using pg_test::OwnServer;
using pg_test::TempDatabase;

namespace {

constexpr int kMaxMessages = 400; // far beyond any of the scripts below

// One change run through the proxy: its script for cut point K (standard input, one
// command a line), the line on standard output that reports it done, and how many of its
// rows the server holds afterwards (`whole` when all of it is stored).
struct Case {
    const char* name;
    std::function<std::string(int k, const std::string& dir)> script;
    const char* done_line;
    int change_lines; // the script's lines that make the change (refusals there count)
    std::function<long long(Connection&, int k)> stored;
    long long whole;
};

std::string table_items(const std::string& table) {
    return "FROM ztdb.items WHERE parent = (SELECT id FROM ztdb.items WHERE parent IS NULL "
           "AND name = '" +
           table + "'::bytea)";
}

long long count_named(Connection& db, const std::string& pattern) {
    return db.number("SELECT count(*) " + table_items("main") +
                     " AND convert_from(name, 'UTF8') LIKE '" + pattern + "'");
}

const Case kCases[] = {
    {"Append",
     [](int k, const std::string&) { return "append a" + std::to_string(k) + " p\ncount\n"; },
     "appended entry", 1,
     [](Connection& db, int k) { return count_named(db, "a" + std::to_string(k)); }, 1},
    {"Rename",
     [](int k, const std::string&) { return "rename 0 r" + std::to_string(k) + "\ncount\n"; },
     "renamed entry 0", 1,
     [](Connection& db, int k) { return count_named(db, "r" + std::to_string(k)); }, 1},
    {"LoadFile",
     [](int k, const std::string& dir) {
         const std::string path = dir + "/load" + std::to_string(k) + ".txt";
         std::string lines;
         for (int i = 0; i < 3; ++i) {
             lines += "l" + std::to_string(k) + "-" + std::to_string(i) + "\tp\n";
         }
         test_files::write_file(path, lines);
         return "load-file " + path + "\ncount\n";
     },
     "loaded 3 entries", 1,
     [](Connection& db, int k) { return count_named(db, "l" + std::to_string(k) + "-%"); }, 3},
    {"Transaction",
     [](int k, const std::string&) {
         const std::string n = std::to_string(k);
         return "begin\nappend ta" + n + " p\nappend tb" + n + " p\ncommit\ncount\n";
     },
     "committed", 4,
     [](Connection& db, int k) { return count_named(db, "t_" + std::to_string(k)); }, 2},
};

struct Param {
    const Case* change;
    bool before; // cut before forwarding the K-th message, or after
};

void PrintTo(const Param& param, std::ostream* out) {
    *out << param.change->name << (param.before ? " cut before" : " cut after");
}

std::string param_name(const testing::TestParamInfo<Param>& info) {
    return std::string(info.param.change->name) + (info.param.before ? "CutBefore" : "CutAfter");
}

class CutEveryMessage : public testing::TestWithParam<Param> {};

// The line numbers of the script that standard error reports on.
std::vector<int> lines_reported(const std::string& err) {
    std::vector<int> lines;
    static const std::regex line_of("line ([0-9]+):");
    for (std::sregex_iterator it(err.begin(), err.end(), line_of), end; it != end; ++it) {
        lines.push_back(std::stoi((*it)[1]));
    }
    return lines;
}

TEST_P(CutEveryMessage, TheReportAgreesWithTheServer) {
    ZTDB_REQUIRE_SERVER();
    const Case& change = *GetParam().change;
    const TempDatabase database;
    const test_files::TempDir dir;
    Connection check(database.uri());
    // The table and one entry to rename, made without a proxy.
    const Result setup =
        test_process::run(Command({ZTDB_SHELL_PATH, database.uri()}).input("append e0 p\n"), 30);
    ASSERT_EQ(setup.status, 0) << setup.err;

    int k = 1;
    int resolved = 0; // cut, yet reported done: the commit's outcome was asked after it
    for (; k <= kMaxMessages; ++k) {
        SCOPED_TRACE("cut " + std::string(GetParam().before ? "before" : "after") +
                     " client message " + std::to_string(k));
        const Proxy proxy(fault_test::host_port(database.uri()),
                          {GetParam().before ? "--cut-before" : "--cut-after", std::to_string(k)});
        ASSERT_NE(proxy.port(), 0);
        const std::string before_count =
            std::to_string(check.number("SELECT count(*) " + table_items("main")));
        const Result run = test_process::run(
            Command({ZTDB_SHELL_PATH, fault_test::via_port(database.uri(), proxy.port())})
                .input(change.script(k, dir.file(""))),
            60);
        ASSERT_FALSE(run.timed_out) << run.err;
        const long long stored = change.stored(check, k);
        const bool reported_done = run.out.find(change.done_line) != std::string::npos;
        const auto reported = lines_reported(run.err);
        const bool refused_change = std::any_of(reported.begin(), reported.end(), [&](int line) {
            return line <= change.change_lines;
        });
        const std::string report =
            "status " + std::to_string(run.status) + "\nout:\n" + run.out + "err:\n" + run.err;
        EXPECT_NE(run.status, 7) << "the outcome was left unknown with the server up\n" << report;
        EXPECT_THAT(run.err, testing::Not(testing::HasSubstr("(ok)")))
            << "a failure labelled with a success\n"
            << report;
        if (reported_done) {
            resolved += proxy.fired() ? 1 : 0;
            EXPECT_EQ(stored, change.whole) << "reported done but not stored\n" << report;
            EXPECT_FALSE(refused_change) << report;
        } else {
            EXPECT_EQ(stored, 0) << "not reported done but stored (in part)\n" << report;
            EXPECT_NE(run.status, 0) << report;
            if (refused_change) {
                EXPECT_THAT(run.err, testing::ContainsRegex("not stored|nothing was loaded|"
                                                            "nothing of it was stored"))
                    << report;
            }
        }
        // The count the shell printed after the change is the server's.
        std::smatch printed;
        static const std::regex count_line("(^|\n)([0-9]+)\n$");
        if (std::regex_search(run.out, printed, count_line)) {
            EXPECT_EQ(printed[2].str(),
                      std::to_string(check.number("SELECT count(*) " + table_items("main"))))
                << "the shell's count is not the server's (before: " << before_count << ")\n"
                << report;
        }
        if (!proxy.fired()) {
            // The whole script ran without reaching message K: every point was tried.
            EXPECT_TRUE(reported_done) << report;
            break;
        }
        if (testing::Test::HasFailure()) {
            break; // one broken point says enough
        }
    }
    EXPECT_GT(k, 20) << "too few messages: the proxy did not count them";
    if (!GetParam().before) {
        // A cut after the commit's own message leaves a commit the server made.
        EXPECT_GT(resolved, 0) << "no cut point came after the server committed";
    }
    EXPECT_LE(k, kMaxMessages);
}

const Param kParams[] = {
    {&kCases[0], false}, {&kCases[0], true}, {&kCases[1], false}, {&kCases[1], true},
    {&kCases[2], false}, {&kCases[2], true}, {&kCases[3], false}, {&kCases[3], true},
};

INSTANTIATE_TEST_SUITE_P(Changes, CutEveryMessage, testing::ValuesIn(kParams), param_name);

} // namespace

namespace {

// A change outside any transaction goes in a transaction of its own: a bulk append, and
// the first append to a table, which makes the table with it. Cut before or after every
// client message, it answers done only when all of it is stored, and otherwise says why
// with nothing of it stored, whatever became of the connection.
struct OwnCase {
    const char* name;
    // Runs the change on `db` for entries and tables named after `prefix`.
    std::function<bool(ZtDbPgObj& db, const std::string& prefix)> change;
    // How many of its rows the server holds.
    std::function<long long(Connection& db, const std::string& prefix)> stored;
    long long whole;
};

const OwnCase kOwnCases[] = {
    {"BulkAppend",
     [](ZtDbPgObj& db, const std::string& prefix) {
         ZtDbItemKey* found = nullptr;
         if (!db.find_table("main", found).ok()) {
             return false;
         }
         const std::unique_ptr<ZtDbItemKey> table(found);
         const ZtDbSqlEntry entries[] = {ZtDbSqlEntry((prefix + "0").c_str(), "p"),
                                         ZtDbSqlEntry((prefix + "1").c_str(), "p"),
                                         ZtDbSqlEntry((prefix + "2").c_str(), "p")};
         std::vector<std::int64_t> ids;
         const bool ok =
             db.append_entries({&entries[0], &entries[1], &entries[2]}, table.get(), ids).ok();
         EXPECT_EQ(ids.size(), ok ? 3U : 0U);
         return ok;
     },
     [](Connection& db, const std::string& prefix) { return count_named(db, prefix + "%"); }, 3},
    {"FirstAppendMakesTheTable",
     [](ZtDbPgObj& db, const std::string& prefix) {
         ZtDbSqlTable table(&db, prefix.c_str());
         return table.append_entry(ZtDbSqlEntry("e", "p"));
     },
     [](Connection& db, const std::string& prefix) {
         return db.number("SELECT count(*) " + table_items(prefix));
     },
     1},
};

void PrintTo(const OwnCase& change, std::ostream* out) {
    *out << change.name;
}

class CutOwnTransaction : public testing::TestWithParam<OwnCase> {};

TEST_P(CutOwnTransaction, TheAnswerAgreesWithTheServer) {
    ZTDB_REQUIRE_SERVER();
    const OwnCase& change = GetParam();
    const TempDatabase database;
    Connection check(database.uri());
    {
        ZtDbPgObj db;
        ZtDbItemKey* made = nullptr;
        ASSERT_TRUE(db.open(database.uri().c_str()).ok()) << db.last_error().c_str();
        ASSERT_TRUE(db.find_or_create_table("main", made).ok()) << db.last_error().c_str();
        delete made;
    }
    for (const bool before : {true, false}) {
        int k = 1;
        for (; k <= kMaxMessages; ++k) {
            SCOPED_TRACE(std::string(before ? "cut before" : "cut after") + " client message " +
                         std::to_string(k));
            const Proxy proxy(fault_test::host_port(database.uri()),
                              {before ? "--cut-before" : "--cut-after", std::to_string(k)});
            ASSERT_NE(proxy.port(), 0);
            const std::string prefix = std::string(before ? "b" : "a") + std::to_string(k) + "-";
            ZtDbPgObj db;
            if (db.open(fault_test::via_port(database.uri(), proxy.port()).c_str()).ok()) {
                const bool done = change.change(db, prefix);
                const long long stored = change.stored(check, prefix);
                if (done) {
                    EXPECT_EQ(stored, change.whole) << "reported done but not stored";
                } else {
                    EXPECT_EQ(stored, 0) << "refused but stored: " << db.last_error().c_str();
                    EXPECT_STRNE(db.last_error().c_str(), "") << "refused without a reason";
                }
                EXPECT_EQ(db.transaction_depth(), 0);
            }
            if (testing::Test::HasFailure()) {
                return; // one broken point says enough
            }
            if (!proxy.fired()) {
                break; // every point was tried
            }
        }
        EXPECT_GT(k, 5) << "too few messages: the proxy did not count them";
        EXPECT_LE(k, kMaxMessages);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, CutOwnTransaction, testing::ValuesIn(kOwnCases),
                         [](const testing::TestParamInfo<OwnCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

namespace {

// A commit cut off, after which the shell reconnects to another server that took over
// without ever seeing the transaction (the proxy sends new connections there): the server
// cannot tell the outcome, and the shell says so with a status of its own instead of
// guessing; everywhere else the report agrees with where the entry is stored.
TEST(CutThenFailover, AnOutcomeNoServerCanTellIsReportedUnknown) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    const OwnServer other;
    ASSERT_EQ(other.unavailable(), "");
    // The server taking over has the same database, and has seen fewer transactions.
    Connection(other.uri()).exec("CREATE DATABASE " + database.name());
    const std::string other_uri = pg_test::with_database(other.uri(), database.name());
    ASSERT_EQ(
        test_process::run(Command({ZTDB_SHELL_PATH, database.uri()}).input("append e0 p\n"), 30)
            .status,
        0);
    Connection first(database.uri());
    for (int i = 0; i < 200; ++i) {
        first.exec("SELECT pg_current_xact_id()");
    }
    int unknown = 0;
    for (int k = 1; k <= kMaxMessages; ++k) {
        SCOPED_TRACE("cut after client message " + std::to_string(k));
        const Proxy proxy(
            fault_test::host_port(database.uri()),
            {"--cut-after", std::to_string(k), "--failover", fault_test::host_port(other_uri)});
        const std::string name = "f" + std::to_string(k);
        const Result run = test_process::run(
            Command({ZTDB_SHELL_PATH, fault_test::via_port(database.uri(), proxy.port())})
                .input("append " + name + " p\n"),
            60);
        ASSERT_FALSE(run.timed_out);
        const std::string where =
            "SELECT count(*) FROM ztdb.items WHERE name = '" + name + "'::bytea";
        Connection second(other_uri);
        const long long stored =
            first.number(where) +
            (second.number("SELECT count(*) FROM pg_tables WHERE schemaname = 'ztdb'") > 0
                 ? second.number(where)
                 : 0);
        if (run.status == 7) {
            ++unknown;
            EXPECT_THAT(run.err, testing::HasSubstr("the outcome is unknown: check before "
                                                    "retrying"));
            EXPECT_LE(stored, 1);
        } else if (run.out.find("appended entry") != std::string::npos) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(stored, 1) << run.err;
        } else {
            EXPECT_EQ(stored, 0) << run.err;
        }
        if (!proxy.fired()) {
            break;
        }
    }
    EXPECT_GT(unknown, 0) << "no cut left the commit's outcome to a server that cannot tell";
}

} // namespace
