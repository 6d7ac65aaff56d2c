// Plans that stay fast whatever the statistics: the module's tables analyzed while they hold
// one row or two (as autovacuum does early in a table's life), the statements a shell caches
// still read by their indexes, so that the rows a change reads do not grow with the table.
#include "pg_test_support.h"

#include <process_runner.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using pg_test::Connection;
using pg_test::TempDatabase;
using test_process::Command;

namespace {

// The rows read by sequential scans of the module's two tables so far, as the server
// counts them.
long long rows_scanned(Connection& db) {
    db.exec("SELECT pg_stat_clear_snapshot()");
    return db.number("SELECT coalesce(sum(seq_tup_read), 0) FROM pg_stat_user_tables "
                     "WHERE schemaname = 'ztdb'");
}

TEST(Plans, ChangesReadByIndexAfterTheTablesWereAnalyzedTiny) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    ASSERT_EQ(test_process::run(Command({ZTDB_SHELL_PATH, database.uri()}).input("append a x\n"),
                                30)
                  .status,
              0);
    Connection db(database.uri());
    db.exec("ANALYZE ztdb.items");
    db.exec("ANALYZE ztdb.changes");
    // One long-running shell, whose statements are prepared once, as a user's would be:
    // appends, changes by index, finds and counts over a table growing to thousands.
    std::string script;
    for (int i = 0; i < 3000; ++i) {
        script += "append e" + std::to_string(i) + " p\n";
        if (i % 100 == 99) {
            script += "rename " + std::to_string(i) + " r" + std::to_string(i) +
                      "\nfind e" + std::to_string(i - 50) + "\ncount\n";
        }
    }
    const long long before = rows_scanned(db);
    const test_process::Result run =
        test_process::run(Command({ZTDB_SHELL_PATH, database.uri()}).input(script), 240);
    ASSERT_EQ(run.status, 0) << run.err;
    // The server's statistics reach the view of them once the session ended.
    long long scanned = 0;
    test_process::poll_until(
        [&] {
            scanned = rows_scanned(db) - before;
            return scanned > 0;
        },
        2);
    // A scan per change would read millions of rows (3000 changes over up to 3000 rows);
    // the few listings of the shell's own (none here) would be the only ones.
    EXPECT_LT(scanned, 3000) << "rows read by sequential scans";
}

} // namespace
