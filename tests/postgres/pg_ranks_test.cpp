// The counts of entries per block of positions beside a server's entries: what a rank, the
// entry at an index and the count are read from, kept by the schema's own triggers whoever
// writes, on rows of each writing session's own, and made for a schema without them by a
// write outside a transaction.
#include "pg_test_support.h"

#include <ztdbsqlentry_i.h>
#include <ztdbsqltable_i.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using pg_test::Connection;
using pg_test::TempDatabase;

// The counts as the triggers left them, summed over the writers, and as counting the entries
// gives them.
const char* const kKeptCounts =
    "SELECT coalesce(string_agg(parent || ':' || block || ':' || n, ' ' ORDER BY parent, block), "
    "'') FROM (SELECT parent, block, sum(count) AS n FROM ztdb.blocks GROUP BY parent, block) s "
    "WHERE n <> 0";
const char* const kRecounted =
    "SELECT coalesce(string_agg(parent || ':' || block || ':' || n, ' ' ORDER BY parent, block), "
    "'') FROM (SELECT parent, position >> 12 AS block, count(*) AS n FROM ztdb.items WHERE parent "
    "IS NOT NULL GROUP BY parent, block) s";

// Public: the cases' changes reach them through a reference.
class PgRanks : public testing::Test {
public:
    void SetUp() override {
        ZTDB_REQUIRE_SERVER();
        database_ = std::make_unique<TempDatabase>();
        open();
    }

    void open() {
        table_.reset();
        db_ = std::make_unique<ZtDbPgObj>();
        ASSERT_TRUE(db_->open(database_->uri().c_str()).ok()) << db_->last_error().c_str();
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

    // Every index names the entry the ordered listing has there (each block's first and last
    // entries, and a stride through the rest), and every entry's rank is its index; past the
    // last there is none, and the count is the listing's.
    void expect_ranks() {
        std::vector<std::int64_t> ids;
        ASSERT_TRUE(db_->child_ids(table_->get_table_key(), ids).ok());
        EXPECT_EQ(db_->n_children(table_->get_table_key()), ids.size());
        for (std::size_t i = 0; i < ids.size(); i += (i % 4096 < 8 || i % 4096 > 4088) ? 1 : 211) {
            bool found = false;
            std::int64_t id = 0;
            ASSERT_TRUE(db_->child_at_index(table_->get_table_key(), i, found, id).ok())
                << db_->last_error().c_str();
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
        if (!ids.empty()) {
            bool named = false;
            std::uint64_t index = 0;
            ZtString name;
            const ZtDbSqlItemKey last(ids.back());
            ASSERT_TRUE(db_->name_of(&last, name).ok());
            ASSERT_TRUE(
                db_->index_of_child_named(table_->get_table_key(), name, named, index).ok());
            EXPECT_TRUE(named);
            EXPECT_EQ(index, ids.size() - 1);
        }
    }

    std::string kept() { return Connection(database_->uri()).scalar(kKeptCounts); }
    std::string recounted() { return Connection(database_->uri()).scalar(kRecounted); }

    std::unique_ptr<TempDatabase> database_;
    std::unique_ptr<ZtDbPgObj> db_;
    std::unique_ptr<ZtDbSqlTable> table_;
};

// Whatever changes the entries, by the module or another program, by one client or two at
// once, the counts are those of the entries, and ranks and indexes follow the entries' order
// across blocks.
TEST_F(PgRanks, CountsFollowEveryChangeAndGiveEachEntrysIndex) {
    struct Case {
        const char* label;
        std::function<void(PgRanks&)> change;
    };
    const Case cases[] = {
        {"appends across three blocks", [](PgRanks&) {}},
        {"deletions at the ends of blocks",
         [](PgRanks& t) {
             for (unsigned int index : {4096u, 4095u, 0u, 8000u}) {
                 ASSERT_TRUE(t.table_->erase_entry(index)) << index;
             }
         }},
        {"another program's deletion, insert and move",
         [](PgRanks& t) {
             Connection other(t.database_->uri());
             other.exec("UPDATE ztdb.items SET position = position + 1000000 WHERE name = 'e1'");
             other.exec("INSERT INTO ztdb.items(parent, name, type, position) SELECT parent, "
                        "'late'::bytea, type, position - 1000000 FROM ztdb.items WHERE name = "
                        "'e1'");
             other.exec("DELETE FROM ztdb.items WHERE parent IS NOT NULL AND name LIKE 'e2%'");
             t.open();
         }},
        {"a rolled-back removal and append",
         [](PgRanks& t) {
             ASSERT_TRUE(t.db_->begin_transaction().ok());
             ASSERT_TRUE(t.table_->erase_entry(10));
             ASSERT_TRUE(t.table_->append_entry(ZtDbSqlEntry("undone", "")));
             ASSERT_TRUE(t.db_->rollback_transaction().ok());
             t.open();
         }},
        {"emptied, then appended by two clients at once",
         [](PgRanks& t) {
             t.table_->resize(0);
             ASSERT_TRUE(t.db_->last_result().ok()) << t.db_->last_error().c_str();
             ZtDbPgObj second;
             ASSERT_TRUE(second.open(t.database_->uri().c_str()).ok());
             ZtDbSqlTable other(&second, "main");
             ASSERT_TRUE(other.load_entries());
             ASSERT_TRUE(t.db_->begin_transaction().ok());
             t.append(3000, "one");
             ASSERT_TRUE(other.append_entry(ZtDbSqlEntry("two", ""))) << "meets no row of ours";
             ASSERT_TRUE(t.db_->commit_transaction().ok()) << t.db_->last_error().c_str();
             t.open();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        database_ = std::make_unique<TempDatabase>();
        open();
        append(9000);
        ZtDbSqlTable other(db_.get(), "other"); // another table's entries count apart
        ASSERT_TRUE(other.load_entries());
        ASSERT_TRUE(other.append_entry(ZtDbSqlEntry("o", "")));
        c.change(*this);
        EXPECT_EQ(kept(), recounted());
        expect_ranks();
    }
}

// A schema made before the counts is read by counting; a write inside a transaction leaves it
// so, and the first write outside one makes the counts from its entries.
TEST_F(PgRanks, ASchemaWithoutCountsIsCountedUntilAWriteOutsideATransactionMakesThem) {
    append(5000);
    {
        Connection other(database_->uri());
        other.exec("DROP TRIGGER blocks_added ON ztdb.items; DROP TRIGGER blocks_removed ON "
                   "ztdb.items; DROP TRIGGER blocks_moved ON ztdb.items; DROP TABLE ztdb.blocks");
    }
    const auto has_counts = [&] {
        return Connection(database_->uri()).scalar("SELECT to_regclass('ztdb.blocks') IS NOT NULL");
    };
    open();
    expect_ranks();
    ASSERT_TRUE(db_->begin_transaction().ok());
    ASSERT_TRUE(table_->rename_entry(3, "inside"));
    ASSERT_TRUE(db_->commit_transaction().ok());
    EXPECT_EQ(has_counts(), "f");
    expect_ranks();
    ASSERT_TRUE(table_->erase_entry(4));
    EXPECT_EQ(has_counts(), "t");
    EXPECT_EQ(kept(), recounted());
    expect_ranks();
}

} // namespace
