// Appending many entries at once: the rows reach the server pipelined, in batches, and
// come back as children in their order; a refused row leaves nothing of the call behind
// outside a transaction, and fails the transaction inside one.
#include "pg_test_support.h"

#include <ztdbpgentry_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using pg_test::Connection;
using pg_test::TempDatabase;

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

Rows numbered(std::size_t count, std::size_t refused_at = static_cast<std::size_t>(-1)) {
    Rows rows;
    for (std::size_t i = 0; i < count; ++i) {
        rows.emplace_back(i == refused_at ? "refused" : "entry " + std::to_string(i),
                          "payload " + std::to_string(i));
    }
    return rows;
}

class PgAppendEntriesTest : public testing::Test {
protected:
    void SetUp() override {
        ZTDB_REQUIRE_SERVER();
        database_ = std::make_unique<TempDatabase>();
        ASSERT_TRUE(db_.open(database_->uri().c_str()).ok()) << db_.last_error().c_str();
        ZtDbItemKey* key = nullptr;
        ASSERT_TRUE(db_.find_or_create_table("main", key).ok()) << db_.last_error().c_str();
        table_.reset(key);
        // A row named "refused" is refused by the server, wherever it stands.
        Connection other(database_->uri());
        other.exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN "
                   "RAISE EXCEPTION 'no row named refused'; END $$ LANGUAGE plpgsql");
        other.exec("CREATE TRIGGER refuse BEFORE INSERT ON ztdb.items FOR EACH ROW "
                   "WHEN (NEW.name = 'refused'::bytea) EXECUTE FUNCTION refuse()");
    }

    std::vector<std::string> stored() {
        std::vector<std::int64_t> ids;
        std::vector<std::string> names;
        EXPECT_TRUE(db_.child_names(table_.get(), ids, names).ok()) << db_.last_error().c_str();
        return names;
    }

    std::unique_ptr<TempDatabase> database_;
    ZtDbPgObj db_;
    std::unique_ptr<ZtDbItemKey> table_;
};

TEST_F(PgAppendEntriesTest, RowsOfManyBatchesArriveInTheirOrder) {
    const Rows rows = numbered(700);
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(db_.append_entries(table_.get(), rows.data(), rows.size(), ids).ok())
        << db_.last_error().c_str();
    ASSERT_EQ(ids.size(), rows.size());
    std::vector<std::int64_t> stored_ids;
    ASSERT_TRUE(db_.child_ids(table_.get(), stored_ids).ok());
    EXPECT_EQ(stored_ids, ids);
    ZtObject* object = nullptr;
    const ZtDbPgItemKey last(ids.back());
    ASSERT_TRUE(db_.get_object(&last, object).ok());
    const std::unique_ptr<ZtObject> owned(object);
    EXPECT_STREQ(ZtDbPgEntry::cast(*object)->payload().c_str(), "payload 699");
    EXPECT_EQ(stored()[300], "entry 300");
    EXPECT_EQ(db_.transaction_depth(), 0);
}

TEST_F(PgAppendEntriesTest, ARefusedRowLeavesNothingOfTheCallOutsideATransaction) {
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(db_.append_entries(table_.get(), numbered(2).data(), 2, ids).ok());
    for (const std::size_t refused_at : {std::size_t{0}, std::size_t{5}, std::size_t{400}}) {
        SCOPED_TRACE(refused_at);
        const Rows rows = numbered(500, refused_at);
        const ZtResult result = db_.append_entries(table_.get(), rows.data(), rows.size(), ids);
        EXPECT_FALSE(result.ok());
        EXPECT_THAT(db_.last_error().c_str(), testing::HasSubstr("no row named refused"));
        EXPECT_TRUE(ids.empty());
        EXPECT_EQ(db_.transaction_depth(), 0);
        EXPECT_EQ(stored(), (std::vector<std::string>{"entry 0", "entry 1"}));
    }
    ASSERT_TRUE(db_.append_entries(table_.get(), numbered(3).data(), 3, ids).ok())
        << "the connection works after a refusal: " << db_.last_error().c_str();
    EXPECT_EQ(stored().size(), 5U);
}

TEST_F(PgAppendEntriesTest, ARefusedRowFailsTheTransactionItRunsIn) {
    ASSERT_TRUE(db_.begin_transaction().ok());
    const Rows rows = numbered(300, 260);
    std::vector<std::int64_t> ids;
    EXPECT_FALSE(db_.append_entries(table_.get(), rows.data(), rows.size(), ids).ok());
    EXPECT_EQ(ids.size(), 260U) << "the rows stored before the refused one";
    EXPECT_EQ(db_.commit_transaction().code(), ZtResult::FAILED);
    ASSERT_TRUE(db_.rollback_transaction().ok());
    EXPECT_TRUE(stored().empty());
}

TEST_F(PgAppendEntriesTest, BytesAreStoredVerbatimAndAWrongKeyIsRefused) {
    const Rows rows = {{std::string("nul\0inside", 10), "'; DROP TABLE ztdb.items; --"},
                       {"", std::string(70000, 'p')}};
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(db_.append_entries(table_.get(), rows.data(), rows.size(), ids).ok())
        << db_.last_error().c_str();
    EXPECT_EQ(stored(), (std::vector<std::string>{rows[0].first, ""}));
    EXPECT_EQ(db_.append_entries(nullptr, rows.data(), rows.size(), ids).code(),
              ZtResult::INVALID_ARGUMENT);
    const ZtDbPgItemKey missing(ids.back() + 1000);
    EXPECT_EQ(db_.append_entries(&missing, rows.data(), rows.size(), ids).code(),
              ZtResult::NOT_FOUND);
    EXPECT_EQ(stored().size(), 2U);
}

} // namespace
