// The counts of entries per block of positions beside a SQLite file's entries: what a rank, the
// entry at an index and the count are read from, kept by the file's own triggers whoever
// writes, made for a file without them by its first change, and what a large load does to the
// name index meanwhile.
#include "sqlite_test_support.h"

#include <ztdbsqlentry_i.h>
#include <ztdbsqlitemkey_i.h>
#include <ztdbsqliteobj_i.h>
#include <ztdbsqltable_i.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using sqlite_test::OtherConnection;
using sqlite_test::TempDir;

// The counts as the triggers left them, and as counting the entries gives them.
const char* const kKeptCounts =
    "SELECT group_concat(parent || ':' || block || ':' || count, ' ') FROM (SELECT * FROM "
    "ztdb_blocks WHERE count <> 0 ORDER BY parent, block)";
const char* const kRecounted =
    "SELECT group_concat(parent || ':' || block || ':' || n, ' ') FROM (SELECT parent, position "
    ">> 12 AS block, count(*) AS n FROM ztdb_items WHERE parent IS NOT NULL GROUP BY parent, "
    "block ORDER BY parent, block)";

std::string text_of(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
        text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return text;
}

long long number_of(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
}

// Public: the cases' changes reach them through a reference.
class SqliteRanks : public testing::Test {
public:
    void SetUp() override { path_ = dir_.file("ranks.db"); }

    // Opens the file and the table "main".
    void open(ZtDbSqliteObj::OpenMode mode = ZtDbSqliteObj::CREATE) {
        table_.reset();
        db_ = std::make_unique<ZtDbSqliteObj>();
        ASSERT_TRUE(db_->open(path_.c_str(), mode).ok()) << db_->last_error().c_str();
        table_ = std::make_unique<ZtDbSqlTable>(db_.get(), "main");
        ASSERT_TRUE(table_->load_entries()) << db_->last_error().c_str();
    }

    void append(int count, const std::string& prefix = "e") {
        std::vector<ZtDbSqlEntry> entries;
        for (int i = 0; i < count; ++i) {
            entries.emplace_back((prefix + std::to_string(i)).c_str(), "text");
        }
        ASSERT_TRUE(table_->append_entries(entries)) << db_->last_error().c_str();
    }

    // Every index names the entry the ordered listing has there, and every entry's rank is
    // its index; past the last there is none, and the count is the listing's.
    void expect_ranks() {
        std::vector<std::int64_t> ids;
        ASSERT_TRUE(db_->child_ids(table_->get_table_key(), ids).ok());
        EXPECT_EQ(db_->n_children(table_->get_table_key()), ids.size());
        // Each block's first and last entries, and a stride through the rest.
        for (std::size_t i = 0; i < ids.size(); i += (i % 4096 < 20 || i % 4096 > 4076) ? 1 : 37) {
            bool found = false;
            std::int64_t id = 0;
            ASSERT_TRUE(db_->child_at_index(table_->get_table_key(), i, found, id).ok());
            ASSERT_TRUE(found) << i;
            ASSERT_EQ(id, ids[i]) << i;
            const ZtDbSqlItemKey key(ids[i]);
            std::uint64_t rank = 0;
            ASSERT_TRUE(db_->index_of_child(table_->get_table_key(), &key, found, rank).ok());
            ASSERT_TRUE(found);
            ASSERT_EQ(rank, i);
        }
        bool found = true;
        std::int64_t id = 0;
        EXPECT_TRUE(db_->child_at_index(table_->get_table_key(), ids.size(), found, id).ok());
        EXPECT_FALSE(found);
    }

    std::string kept() { return text_of(db_->native_handle(), kKeptCounts); }
    std::string recounted() { return text_of(db_->native_handle(), kRecounted); }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<ZtDbSqliteObj> db_;
    std::unique_ptr<ZtDbSqlTable> table_;
};

// Whatever changes the entries, by the module or another program, the counts are those of
// the entries, and ranks and indexes follow the entries' order across blocks.
TEST_F(SqliteRanks, CountsFollowEveryChangeAndGiveEachEntrysIndex) {
    struct Case {
        const char* label;
        std::function<void(SqliteRanks&)> change;
    };
    const Case cases[] = {
        {"appends across three blocks", [](SqliteRanks&) {}},
        {"deletions at the ends of blocks",
         [](SqliteRanks& t) {
             for (unsigned int index : {4096u, 4095u, 0u, 9000u}) {
                 ASSERT_TRUE(t.table_->erase_entry(index)) << index;
             }
         }},
        {"another program's deletion and insert",
         [](SqliteRanks& t) {
             OtherConnection other(t.path_);
             other.exec("PRAGMA foreign_keys = ON; DELETE FROM ztdb_items WHERE parent IS NOT "
                        "NULL AND position BETWEEN 100 AND 5000;"
                        "INSERT INTO ztdb_items(parent, name, type, payload, position) SELECT "
                        "parent, 'late', type, '', 4500 FROM ztdb_items WHERE parent IS NOT NULL "
                        "LIMIT 1;"
                        "UPDATE ztdb_items SET position = 20000 WHERE name = 'e7'");
             t.open();
         }},
        {"a rolled-back removal and append",
         [](SqliteRanks& t) {
             ASSERT_TRUE(t.db_->begin_transaction().ok());
             ASSERT_TRUE(t.table_->erase_entry(10));
             ASSERT_TRUE(t.table_->append_entry(ZtDbSqlEntry("undone", "")));
             ASSERT_TRUE(t.db_->rollback_transaction().ok());
             t.open();
         }},
        {"emptied at once, then appended",
         [](SqliteRanks& t) {
             t.table_->resize(0);
             ASSERT_TRUE(t.db_->last_result().ok()) << t.db_->last_error().c_str();
             t.append(5000, "again");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        table_.reset();
        db_.reset();
        for (const char* side : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path_ + side);
        }
        open();
        append(10000);
        ZtDbSqlTable other(db_.get(), "other"); // another table's entries count apart
        ASSERT_TRUE(other.load_entries());
        ASSERT_TRUE(other.append_entry(ZtDbSqlEntry("o", "")));
        c.change(*this);
        EXPECT_EQ(kept(), recounted());
        expect_ranks();
    }
}

// A file made before the counts opens and answers by counting; reading, even with a writable
// connection, makes nothing; its first change makes the counts from its entries.
TEST_F(SqliteRanks, AFileWithoutCountsIsCountedUntilItsFirstChangeMakesThem) {
    open();
    append(5000);
    {
        OtherConnection other(path_);
        other.exec("DROP TRIGGER ztdb_blocks_added; DROP TRIGGER ztdb_blocks_removed; "
                   "DROP TRIGGER ztdb_blocks_moved; DROP TABLE ztdb_blocks;");
    }
    const auto has_counts = [&] {
        OtherConnection other(path_);
        return other.count("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'ztdb_blocks%'");
    };
    for (ZtDbSqliteObj::OpenMode mode : {ZtDbSqliteObj::READ_ONLY, ZtDbSqliteObj::READ_WRITE}) {
        open(mode);
        expect_ranks();
        EXPECT_EQ(has_counts(), 0) << "reads make nothing";
    }
    ASSERT_TRUE(table_->rename_entry(3, "renamed"));
    EXPECT_EQ(has_counts(), 4);
    EXPECT_EQ(kept(), recounted());
    expect_ranks();
}

// A transaction that appends at least as many entries as the file held sets the name index
// aside and builds it again before its commit, or before a lookup by name inside it; a
// rollback brings the file back with its index; a small load into a large file keeps it.
TEST_F(SqliteRanks, ALargeLoadBuildsTheNameIndexOnceWithinItsTransaction) {
    const auto indexed = [&] {
        return number_of(db_->native_handle(), "SELECT count(*) FROM sqlite_schema WHERE type "
                                               "= 'index' AND name = 'ztdb_items_by_name'");
    };
    const auto integrity = [&] {
        std::vector<std::string> problems;
        return db_->check_integrity(problems).ok();
    };
    open();
    ASSERT_TRUE(db_->begin_transaction().ok());
    append(70000);
    EXPECT_EQ(indexed(), 0) << "set aside while the load goes on";
    ASSERT_TRUE(db_->rollback_transaction().ok());
    EXPECT_EQ(indexed(), 1);
    open();
    EXPECT_EQ(table_->size(), 0u);

    ASSERT_TRUE(db_->begin_transaction().ok());
    append(70000);
    EXPECT_EQ(table_->get_index_by_name("e69999"), 69999u) << "a lookup inside builds it";
    EXPECT_EQ(indexed(), 1);
    ASSERT_TRUE(db_->commit_transaction().ok());
    EXPECT_TRUE(integrity());

    ASSERT_TRUE(db_->begin_transaction().ok());
    append(140000, "more");
    EXPECT_EQ(indexed(), 0);
    ASSERT_TRUE(db_->commit_transaction().ok()) << db_->last_error().c_str();
    EXPECT_EQ(indexed(), 1);
    EXPECT_TRUE(integrity());
    open(ZtDbSqliteObj::READ_ONLY);
    EXPECT_EQ(table_->get_index_by_name("more139999"), 209999u);

    open();
    ASSERT_TRUE(db_->begin_transaction().ok());
    append(70000, "few");
    EXPECT_EQ(indexed(), 1) << "fewer than the file held: inserted into the index";
    ASSERT_TRUE(db_->commit_transaction().ok());
    EXPECT_EQ(kept(), recounted());
}

} // namespace
