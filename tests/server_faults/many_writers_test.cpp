// Many shell processes writing one table at once, on a server of the test's own: appends,
// renames of different entries and whole loads never refuse each other, and nothing is
// lost or stored twice.
#include "pg_own_server.h"
#include "pg_test_support.h"

#include <process_runner.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace test_process;
using pg_test::Connection;
using pg_test::OwnServer;

namespace {

// A table is itself a row without a parent, and its entries are the rows whose parent is its id.
// The text starts at FROM and ends inside a WHERE, so callers put a SELECT list before it and can
// add only AND conditions or an ORDER BY.
const std::string kEntries =
    "FROM ztdb.items WHERE parent = (SELECT id FROM ztdb.items WHERE parent IS NULL AND name = "
    "'main'::bytea)";

// Starts `count` shells at once on `uri`, shell i with the script `script(i)`, and waits
// for all of them (bounded).
std::vector<Result> run_at_once(const std::string& uri, int count,
                                const std::function<std::string(int)>& script, double timeout) {
    std::vector<Command> shells;
    for (int i = 0; i < count; ++i) {
        shells.push_back(Command({ZTDB_SHELL_PATH, uri}).input(script(i)));
    }
    return test_process::run_all(shells, timeout);
}

// The counter is cumulative and covers the whole database, so callers take a value before the
// shells start and subtract it. The server's statistics can lag behind, and the tests only report
// the difference and assert nothing on it.
long long rolled_back(Connection& db) {
    return db.number("SELECT xact_rollback FROM pg_stat_database WHERE datname = "
                     "current_database()");
}

class ManyWriters : public testing::Test {
protected:
    void SetUp() override {
        ZTDB_REQUIRE_SERVER();
        server_ = std::make_unique<OwnServer>();
        ASSERT_EQ(server_->unavailable(), "");
    }
    std::unique_ptr<OwnServer> server_;
    test_files::TempDir dir_;
};

TEST_F(ManyWriters, AppendsAndRenamesOfDifferentEntriesAllSucceed) {
    constexpr int kShells = 32;
    constexpr int kAppendsPerShell = 50;
    constexpr int kRenameEvery = 10;
    constexpr int kSeedsPerShell = kAppendsPerShell / kRenameEvery;

    // The entries each shell renames, the first of the table: the same indexes in every
    // shell's view, whatever the others append meanwhile.
    std::string seeds;
    for (int i = 0; i < kShells * kSeedsPerShell; ++i) {
        seeds += "append seed" + std::to_string(i) + " s\n";
    }
    ASSERT_EQ(
        test_process::run(Command({ZTDB_SHELL_PATH, server_->uri()}).input(seeds), 120).status, 0);
    Connection check(server_->uri());
    const long long rollbacks_before = rolled_back(check);
    // The first shell on the fresh database met no schema (its first statement takes one).
    const std::size_t errors_before = server_->log_lines_with("ERROR:");

    const auto start = Clock::now();
    const auto runs = run_at_once(
        server_->uri(), kShells,
        [](int shell) {
            std::string script;
            for (int i = 0; i < kAppendsPerShell; ++i) {
                script += "append c" + std::to_string(shell) + "-" + std::to_string(i) + " p\n";
                if ((i + 1) % kRenameEvery == 0) {
                    const int seed = shell * kSeedsPerShell + i / kRenameEvery;
                    script +=
                        "rename " + std::to_string(seed) + " renamed" + std::to_string(seed) + "\n";
                }
            }
            return script;
        },
        240);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (int i = 0; i < kShells; ++i) {
        const Result& run = runs[static_cast<std::size_t>(i)];
        EXPECT_EQ(run.status, 0) << "shell " << i << ":\n" << run.err;
        EXPECT_EQ(run.err, "") << "shell " << i;
        EXPECT_FALSE(run.timed_out) << "shell " << i;
    }

    // Every append stored once, each shell's in its own order; every rename stored.
    EXPECT_EQ(check.number("SELECT count(*) " + kEntries),
              kShells * kSeedsPerShell + kShells * kAppendsPerShell);
    PGresult* rows =
        PQexec(check.get(),
               ("SELECT convert_from(name, 'UTF8') " + kEntries + " ORDER BY position").c_str());
    ASSERT_EQ(PQresultStatus(rows), PGRES_TUPLES_OK);
    std::vector<int> next(kShells, 0);
    std::set<std::string> renamed;
    for (int row = 0; row < PQntuples(rows); ++row) {
        const std::string name = PQgetvalue(rows, row, 0);
        int shell = -1;
        int index = -1;
        if (std::sscanf(name.c_str(), "c%d-%d", &shell, &index) == 2) {
            ASSERT_TRUE(shell >= 0 && shell < kShells) << name;
            EXPECT_EQ(index, next[static_cast<std::size_t>(shell)]) << name << " out of order";
            next[static_cast<std::size_t>(shell)] = index + 1;
        } else if (name.rfind("renamed", 0) == 0) {
            renamed.insert(name);
        } else {
            ADD_FAILURE() << "not renamed: " << name;
        }
    }
    PQclear(rows);
    EXPECT_THAT(next, testing::Each(kAppendsPerShell));
    EXPECT_EQ(renamed.size(), static_cast<std::size_t>(kShells * kSeedsPerShell));
    const long long rollbacks = rolled_back(check) - rollbacks_before;
    // Not one statement failed on the server: nothing was refused and run again.
    const std::size_t errors = server_->log_lines_with("ERROR:") - errors_before;
    EXPECT_EQ(errors, 0U) << server_->log_with("ERROR:");
    std::printf("%d shells: %d appends and %d renames of different entries in %.2f s; %lld "
                "transactions rolled back, %zu errors in the server's log\n",
                kShells, kShells * kAppendsPerShell, kShells * kSeedsPerShell, seconds, rollbacks,
                errors);
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("rolled_back", std::to_string(rollbacks));
}

// Shells renaming the same entry at once meet on its row: the one that loses runs its
// command again by itself (a few times, after a pause of random length), so that every
// rename succeeds without the user running it again.
TEST_F(ManyWriters, RenamesOfTheSameEntryAreRunAgainAfterAConflict) {
    constexpr int kRenamers = 6;
    constexpr int kRenames = 10;
    ASSERT_EQ(
        test_process::run(Command({ZTDB_SHELL_PATH, server_->uri()}).input("append e p\n"), 60)
            .status,
        0);
    Connection check(server_->uri());
    const long long rollbacks_before = rolled_back(check);
    const auto runs = run_at_once(
        server_->uri(), kRenamers,
        [](int shell) {
            std::string script;
            for (int i = 0; i < kRenames; ++i) {
                script += "rename 0 s" + std::to_string(shell) + "-" + std::to_string(i) + "\n";
            }
            return script;
        },
        120);
    for (int i = 0; i < kRenamers; ++i) {
        const Result& run = runs[static_cast<std::size_t>(i)];
        EXPECT_EQ(run.status, 0) << "shell " << i << ":\n" << run.err;
        EXPECT_EQ(run.err, "") << "shell " << i;
    }
    // The last rename of one of the shells stands.
    EXPECT_THAT(check.scalar("SELECT convert_from(name, 'UTF8') " + kEntries),
                testing::MatchesRegex("s[0-9]-9"));
    std::printf("%d shells renaming one entry %d times each: %lld transactions rolled back, "
                "%zu conflicts in the server's log, each run again\n",
                kRenamers, kRenames, rolled_back(check) - rollbacks_before,
                server_->log_lines_with("could not serialize"));
}

TEST_F(ManyWriters, ParallelLoadsIntoOneTableAllSucceed) {
    constexpr int kLoads = 8;
    constexpr int kLinesPerLoad = 50000;
    ASSERT_EQ(
        test_process::run(Command({ZTDB_SHELL_PATH, server_->uri()}).input("append first p\n"), 60)
            .status,
        0);
    for (int load = 0; load < kLoads; ++load) {
        std::string lines;
        lines.reserve(static_cast<std::size_t>(kLinesPerLoad) * 16);
        for (int i = 0; i < kLinesPerLoad; ++i) {
            lines += "l" + std::to_string(load) + "-" + std::to_string(i) + "\tp\n";
        }
        test_files::write_file(dir_.file("load" + std::to_string(load) + ".txt"), lines);
    }
    const std::size_t errors_before = server_->log_lines_with("ERROR:");
    const auto start = Clock::now();
    const auto runs = run_at_once(
        server_->uri(), kLoads,
        [&](int load) {
            return "load-file " + dir_.file("load" + std::to_string(load) + ".txt") + "\n";
        },
        240);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (int i = 0; i < kLoads; ++i) {
        const Result& run = runs[static_cast<std::size_t>(i)];
        EXPECT_EQ(run.status, 0) << "load " << i << ":\n" << run.err;
        EXPECT_EQ(run.out, "loaded 50000 entries from " +
                               dir_.file("load" + std::to_string(i) + ".txt") + "\n");
    }
    Connection check(server_->uri());
    EXPECT_EQ(check.number("SELECT count(*) " + kEntries), 1 + kLoads * kLinesPerLoad);
    EXPECT_EQ(check.number("SELECT count(DISTINCT name) " + kEntries), 1 + kLoads * kLinesPerLoad);
    // Each load's lines in their order.
    EXPECT_EQ(check.number("SELECT count(*) FROM (SELECT name, position, lag(position) OVER "
                           "(PARTITION BY split_part(convert_from(name, 'UTF8'), '-', 1) ORDER BY "
                           "split_part(convert_from(name, 'UTF8'), '-', 2)::int) AS before " +
                           kEntries +
                           " AND convert_from(name, 'UTF8') LIKE 'l%') AS o "
                           "WHERE before > position"),
              0);
    EXPECT_EQ(server_->log_lines_with("ERROR:"), errors_before) << server_->log_with("ERROR:");
    std::printf("%d loads of %d lines into one table in %.2f s\n", kLoads, kLinesPerLoad, seconds);
    RecordProperty("seconds", std::to_string(seconds));
}

} // namespace

// An append takes its place when it is made, not when it commits: a late commit moves the
// entries after it. An index another shell reported or showed before it is then refused as
// stale once its entry may have moved, never applied to the entry now there; the entries
// before the late one stand where the shell saw them, and changes by their indexes go on,
// the shell's own removal among them included.
TEST_F(ManyWriters, AnIndexThatALateCommitMovedIsRefusedAsStale) {
    struct Case {
        const char* label;
        const char* seen;    // what the shell reads before the late commit
        const char* answer;  // and the end of its answer
        const char* other;   // another shell's script after the late commit
        const char* changes; // the shell's lines after it
        const char* refused; // the line refused as stale, or nullptr for none
        const char* stored;  // the table's names afterwards
        int before = 2;      // entries a0... before the late one
        int after = 3;       // entries b1... after it
    };
    // Far from the last entries a late commit breaks the marks there, and an index before it
    // still stands on the mark of its own entry: each of the last 64 entries has one.
    std::string far = "a0";
    for (int i = 1; i < 10; ++i) {
        far += " " + std::string(i == 9 ? "A9" : "a" + std::to_string(i));
    }
    far += " late";
    for (int i = 1; i <= 20; ++i) {
        far += " b" + std::to_string(i);
    }
    const Case cases[] = {
        {"an index a find reported, moved", "find b1", "2\n", "", "rename 2 b1-renamed\n",
         "line 2: rename", "a0 a1 late b1 b2 b3"},
        {"a slot shown before the late entry", "names", "\"b3\"\n", "", "rename 1 A1\n", nullptr,
         "a0 A1 late b1 b2 b3"},
        {"a slot shown where the late entry went", "names", "\"b3\"\n", "", "rename 2 X\n",
         "line 2: rename", "a0 a1 late b1 b2 b3"},
        {"the shell's own erasure before it, then the index after it", "names", "\"b3\"\n", "",
         "erase 0\nrename 1 X\n", "line 3: rename", "a1 late b1 b2 b3"},
        // The marks after both count as many entries as before: only the removals tell.
        {"another client's removal after it", "names", "\"b3\"\n", "erase 4\n", "rename 2 X\n",
         "line 2: rename", "a0 a1 late b1 b3"},
        {"a slot shown ten entries before the late one, twenty after it", "names", "\"b20\"\n", "",
         "rename 9 A9\n", nullptr, far.c_str(), 10, 20},
    };
    const std::string uri = server_->uri();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string table = "t" + std::to_string(&c - cases);
        const Command shell({ZTDB_SHELL_PATH, uri, "--table", table});
        std::string before;
        for (int i = 0; i < c.before; ++i) {
            before += "append a" + std::to_string(i) + " " + std::to_string(i) + "\n";
        }
        std::string after;
        for (int i = 1; i <= c.after; ++i) {
            after += "append b" + std::to_string(i) + " " + std::to_string(i) + "\n";
        }
        ASSERT_EQ(run(Command(shell).input(before), 20).status, 0);
        Process late(Command(shell).live_input());
        late.send_line("begin");
        late.send_line("append late x");
        ASSERT_TRUE(late.wait_for_output("appended entry " + std::to_string(c.before)))
            << late.err();
        ASSERT_EQ(run(Command(shell).input(after), 20).status, 0);
        Process client(Command(shell).live_input());
        client.send_line(c.seen);
        ASSERT_TRUE(client.wait_for_output(c.answer)) << client.err();
        late.send_line("commit");
        ASSERT_TRUE(late.wait_for_output("committed")) << late.err();
        if (*c.other != '\0') {
            ASSERT_EQ(run(Command(shell).input(c.other), 20).status, 0);
        }
        client.send(c.changes);
        const int status = client.finish(20);
        EXPECT_EQ(late.finish(20), 0) << late.err();
        if (c.refused != nullptr) {
            EXPECT_EQ(status, 2) << client.err();
            EXPECT_THAT(client.err(), testing::HasSubstr(std::string(c.refused) +
                                                         ": refused: another client changed "
                                                         "the table"));
        } else {
            EXPECT_EQ(status, 0) << client.err();
            EXPECT_THAT(client.err(), testing::Not(testing::HasSubstr("refused")));
        }
        Connection db(uri);
        EXPECT_EQ(db.scalar("SELECT string_agg(convert_from(name, 'UTF8'), ' ' ORDER BY "
                            "position) FROM ztdb.items WHERE parent = (SELECT id FROM ztdb.items "
                            "WHERE parent IS NULL AND name = '" +
                            table + "'::bytea)"),
                  c.stored);
    }
}
