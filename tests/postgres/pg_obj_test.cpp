// The PostgreSQL database object and table, each service round-tripped through a real
// server.
#include "pg_test_support.h"

#include <ztdbsqldbkey_i.h>
#include <ztdbsqlentry_i.h>
#include <ztdbsqliterator_i.h>
#include <ztdbsqltable_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using pg_test::Connection;
using pg_test::id_of;
using pg_test::TempDatabase;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

std::unique_ptr<ZtDbItemKey> append(ZtDbPgObj& db, ZtDbItemKey* parent, const std::string& name,
                                    const std::string& payload) {
    ZtDbItemKey* key = nullptr;
    const ZtResult result =
        db.append_object(ZtDbSqlEntry(name.c_str(), payload.c_str()), key, parent);
    EXPECT_TRUE(result.ok()) << db.last_error().c_str();
    return std::unique_ptr<ZtDbItemKey>(key);
}

std::vector<std::string> names_of(const ZtDbSqlTable& table) {
    ZtArray<ZtString> names;
    EXPECT_TRUE(table.list_by_name(names));
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < names.count(); ++i) {
        out.emplace_back(names.data()[i].c_str());
    }
    return out;
}

class PgObjTest : public testing::Test {
protected:
    void SetUp() override {
        ZTDB_REQUIRE_SERVER();
        database_ = std::make_unique<TempDatabase>();
        ASSERT_TRUE(db_.open(database_->uri().c_str()).ok()) << db_.last_error().c_str();
    }

    std::unique_ptr<ZtDbItemKey> table(const char* name = "main") {
        ZtDbItemKey* key = nullptr;
        EXPECT_TRUE(db_.find_or_create_table(name, key).ok()) << db_.last_error().c_str();
        return std::unique_ptr<ZtDbItemKey>(key);
    }

    std::unique_ptr<TempDatabase> database_;
    ZtDbPgObj db_;
};

TEST_F(PgObjTest, AppendedItemReadsBackWithNameTypeParentAndPayload) {
    const auto main = table();
    const auto key = append(db_, main.get(), "alpha", "first text");

    ZtObject* object = nullptr;
    ASSERT_TRUE(db_.get_object(key.get(), object).ok());
    const std::unique_ptr<ZtObject> owned(object);
    const ZtDbSqlEntry* entry = ZtDbSqlEntry::cast(*object);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name().c_str(), "alpha");
    EXPECT_STREQ(entry->payload().c_str(), "first text");
    EXPECT_EQ(db_.get_type_id(key.get()), ZtDbSqlEntry::type_id());
    EXPECT_EQ(db_.get_type_id(main.get()), ZtDbSqlTable::type_id());
    ZtDbItemKey* parent = db_.parent_key(key.get());
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->same_key(main.get()));
    EXPECT_EQ(db_.parent_key(main.get()), nullptr);
    EXPECT_EQ(db_.n_children(main.get()), 1U);
}

TEST_F(PgObjTest, RenameReplaceAndDeleteChangeOnlyTheirItem) {
    const auto main = table();
    const auto first = append(db_, main.get(), "first", "one");
    const auto second = append(db_, main.get(), "second", "two");

    ASSERT_TRUE(db_.set_name(first.get(), "renamed").ok());
    ASSERT_TRUE(db_.replace_object(second.get(), ZtDbSqlEntry("ignored", "new text")).ok());
    EXPECT_STREQ(db_.get_name(first.get()).c_str(), "renamed");
    EXPECT_STREQ(db_.get_name(second.get()).c_str(), "second");
    ZtObject* object = nullptr;
    ASSERT_TRUE(db_.get_object(second.get(), object).ok());
    EXPECT_STREQ(ZtDbSqlEntry::cast(*object)->payload().c_str(), "new text");
    delete object;

    ASSERT_TRUE(db_.delete_object(first.get()).ok());
    EXPECT_EQ(db_.get_object(first.get(), object).code(), ZtResult::NOT_FOUND);
    EXPECT_EQ(db_.set_name(first.get(), "x").code(), ZtResult::NOT_FOUND);
    EXPECT_THAT(db_.last_error().c_str(), HasSubstr("no such item"));
    EXPECT_EQ(db_.delete_object(first.get()).code(), ZtResult::NOT_FOUND);
    EXPECT_EQ(db_.n_children(main.get()), 1U);
}

TEST_F(PgObjTest, DeletingATableDeletesItsEntries) {
    const auto main = table();
    const auto entry = append(db_, main.get(), "child", "");
    ASSERT_TRUE(db_.delete_object(main.get()).ok());
    EXPECT_EQ(db_.get_name(entry.get()), ZtString());
    EXPECT_EQ(db_.n_children(main.get()), 0U);
}

TEST_F(PgObjTest, WrongKeysAndObjectsAreInvalidArguments) {
    const auto main = table();
    ZtDbItemKey* key = nullptr;
    EXPECT_EQ(db_.set_name(nullptr, "x").code(), ZtResult::INVALID_ARGUMENT);
    class PlainObject : public ZtObject {
    public:
        const char* module_name() const override { return "test"; }
    } plain;
    EXPECT_EQ(db_.append_object(plain, key, main.get()).code(), ZtResult::INVALID_ARGUMENT);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(db_.append_object(ZtDbSqlEntry("a", "b"), key, nullptr).code(), ZtResult::OK);
    delete key;
    const ZtDbSqlItemKey missing(987654);
    EXPECT_EQ(db_.append_object(ZtDbSqlEntry("a", "b"), key, const_cast<ZtDbSqlItemKey*>(&missing))
                  .code(),
              ZtResult::NOT_FOUND);
    EXPECT_THAT(db_.last_error().c_str(), HasSubstr("no table item #987654"));
}

TEST_F(PgObjTest, ClosedObjectAnswersFailed) {
    ZtDbPgObj closed;
    ZtDbItemKey* key = nullptr;
    EXPECT_EQ(closed.find_or_create_table("main", key).code(), ZtResult::FAILED);
    EXPECT_THAT(closed.last_error().c_str(), HasSubstr("not open"));
    EXPECT_TRUE(closed.is_read_only());
    EXPECT_EQ(closed.get_db_key(), nullptr);
}

// Nothing is written by opening or reading; the first write makes the module's schema,
// of its own, beside other programs' tables.
TEST_F(PgObjTest, SchemaIsMadeByTheFirstWriteInASchemaOfItsOwn) {
    Connection other(database_->uri());
    other.exec("CREATE TABLE public.items(id int, name text)");
    other.exec("INSERT INTO public.items VALUES (1, 'not ours')");

    ZtDbItemKey* key = nullptr;
    EXPECT_EQ(db_.find_table("main", key).code(), ZtResult::NOT_FOUND);
    EXPECT_EQ(db_.n_children(nullptr), 0U);
    EXPECT_EQ(db_.find_key(nullptr, "main"), nullptr);
    EXPECT_EQ(other.scalar("SELECT count(*) FROM pg_namespace WHERE nspname = 'ztdb'"), "0");

    const auto main = table();
    EXPECT_EQ(other.scalar("SELECT count(*) FROM ztdb.items"), "1");
    EXPECT_EQ(other.scalar("SELECT name FROM public.items"), "not ours");
}

TEST_F(PgObjTest, SchemaMadeInsideARolledBackTransactionIsMadeAgain) {
    ASSERT_TRUE(db_.begin_transaction().ok());
    const auto first = table();
    ASSERT_TRUE(db_.rollback_transaction().ok());
    const auto second = table();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(db_.n_children(nullptr), 1U);
}

TEST_F(PgObjTest, TablesAreFoundByNameAndTheirNamesAreUnique) {
    const auto main = table("main");
    const auto again = table("main");
    EXPECT_TRUE(main->same_key(again.get()));
    const auto other = table("other");
    EXPECT_FALSE(main->same_key(other.get()));

    EXPECT_EQ(db_.set_name(other.get(), "main").code(), ZtResult::DUPLICATE);
    EXPECT_THAT(db_.last_error().c_str(), HasSubstr("duplicate"));
    EXPECT_STREQ(db_.get_name(other.get()).c_str(), "other");
}

TEST_F(PgObjTest, TransactionsNestAndRollBackEachLevel) {
    const auto main = table();
    ASSERT_TRUE(db_.begin_transaction().ok());
    append(db_, main.get(), "kept", "");
    ASSERT_TRUE(db_.begin_transaction().ok());
    EXPECT_EQ(db_.transaction_depth(), 2);
    append(db_, main.get(), "dropped", "");
    ASSERT_TRUE(db_.rollback_transaction().ok());
    ASSERT_TRUE(db_.begin_transaction().ok());
    append(db_, main.get(), "inner kept", "");
    ASSERT_TRUE(db_.commit_transaction().ok());
    EXPECT_TRUE(db_.flush().code() == ZtResult::FAILED);
    ASSERT_TRUE(db_.commit_transaction().ok());
    EXPECT_TRUE(db_.flush().ok());

    ZtDbSqlTable reopened(&db_, "main");
    ASSERT_TRUE(reopened.load_entries());
    EXPECT_THAT(names_of(reopened), ElementsAre("kept", "inner kept"));
    EXPECT_EQ(db_.commit_transaction().code(), ZtResult::FAILED);
    EXPECT_EQ(db_.rollback_transaction().code(), ZtResult::FAILED);
}

// A server error fails the whole transaction: nothing later in it runs, and commit refuses.
TEST_F(PgObjTest, ServerErrorFailsTheTransactionUntilRolledBack) {
    const auto main = table("main");
    const auto other = table("other");
    ASSERT_TRUE(db_.begin_transaction().ok());
    append(db_, main.get(), "lost", "");
    EXPECT_EQ(db_.set_name(other.get(), "main").code(), ZtResult::DUPLICATE);
    EXPECT_THAT(db_.last_error().c_str(), HasSubstr("must be rolled back"));
    ZtDbItemKey* key = nullptr;
    EXPECT_EQ(db_.append_object(ZtDbSqlEntry("x", ""), key, main.get()).code(), ZtResult::FAILED);
    EXPECT_EQ(db_.commit_transaction().code(), ZtResult::FAILED);
    ASSERT_TRUE(db_.rollback_transaction().ok());
    EXPECT_EQ(db_.transaction_depth(), 0);
    EXPECT_EQ(db_.n_children(main.get()), 0U);
    append(db_, main.get(), "after", "");
    EXPECT_EQ(db_.n_children(main.get()), 1U);
}

TEST_F(PgObjTest, ServerErrorInANestedLevelFailsOnlyThatLevel) {
    const auto main = table("main");
    const auto other = table("other");
    ASSERT_TRUE(db_.begin_transaction().ok());
    append(db_, main.get(), "outer", "");
    ASSERT_TRUE(db_.begin_transaction().ok());
    append(db_, main.get(), "inner", "");
    EXPECT_EQ(db_.set_name(other.get(), "main").code(), ZtResult::DUPLICATE);
    EXPECT_EQ(db_.commit_transaction().code(), ZtResult::FAILED);
    ASSERT_TRUE(db_.rollback_transaction().ok()) << db_.last_error().c_str();
    EXPECT_EQ(db_.transaction_depth(), 1);
    append(db_, main.get(), "outer again", "");
    ASSERT_TRUE(db_.commit_transaction().ok()) << db_.last_error().c_str();
    ZtDbSqlTable reopened(&db_, "main");
    ASSERT_TRUE(reopened.load_entries());
    EXPECT_THAT(names_of(reopened), ElementsAre("outer", "outer again"));
}

TEST_F(PgObjTest, SchemaMadeInsideARolledBackSavepointIsMadeAgain) {
    ASSERT_TRUE(db_.begin_transaction().ok());
    ASSERT_TRUE(db_.begin_transaction().ok());
    const auto first = table();
    ASSERT_TRUE(db_.rollback_transaction().ok());
    const auto second = table();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(db_.commit_transaction().ok()) << db_.last_error().c_str();
    EXPECT_EQ(db_.n_children(nullptr), 1U);
}

TEST_F(PgObjTest, IteratorAndFindKeyFollowTheStoredOrder) {
    const auto main = table();
    append(db_, main.get(), "b", "");
    append(db_, main.get(), "a", "");
    append(db_, main.get(), "b", "second b");
    std::unique_ptr<ZtDbIterator> iterator(db_.create_iterator(main.get(), nullptr));
    ASSERT_NE(iterator, nullptr);
    std::vector<std::string> seen;
    for (ZtDbItemKey* key = iterator->first(); key != nullptr; key = iterator->next()) {
        seen.emplace_back(db_.get_name(key).c_str());
    }
    EXPECT_THAT(seen, ElementsAre("b", "a", "b"));
    const std::unique_ptr<ZtDbItemKey> found(db_.find_key(main.get(), "b"));
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(db_.get_name(found.get()).c_str(), "b");
    ZtObject* object = nullptr;
    ASSERT_TRUE(db_.get_object(found.get(), object).ok());
    EXPECT_STREQ(ZtDbSqlEntry::cast(*object)->payload().c_str(), "");
    delete object;
    EXPECT_EQ(db_.find_key(main.get(), "c"), nullptr);
    EXPECT_EQ(db_.n_children(nullptr), 1U);
}

TEST_F(PgObjTest, TableReopensWithTheSameEntriesNamesAndOrder) {
    {
        ZtDbSqlTable table(&db_, "main");
        ASSERT_TRUE(table.load_entries());
        for (const char* name : {"one", "two", "three", "four"}) {
            ASSERT_TRUE(table.append_entry(ZtDbSqlEntry(name, name)));
        }
        ASSERT_TRUE(table.delete_entry(1));
        ASSERT_TRUE(table.rename_entry(2, "THREE"));
        EXPECT_EQ(table.get_index_by_name("four"), 3U);
    }
    db_.close();
    ZtDbPgObj reopened;
    ASSERT_TRUE(reopened.open(database_->uri().c_str()).ok());
    ZtDbSqlTable table(&reopened, "main");
    ASSERT_TRUE(table.load_entries());
    EXPECT_THAT(names_of(table), ElementsAre("one", "THREE", "four"));
    EXPECT_EQ(table.size(), 3U);
    EXPECT_EQ(table.get_active_entry_index(), NO_INDEX);
    ASSERT_TRUE(table.set_active_entry(1));
    ASSERT_TRUE(table.load_entries());
    EXPECT_EQ(table.get_active_entry_index(), NO_INDEX) << "a reload replaces the active key too";
}

// The table's own lookups give the base class's answers: the lowest index, empty slots
// skipped, NO_INDEX for a missing name.
TEST_F(PgObjTest, TableLookupsAnswerAsTheBaseClassDoes) {
    ZtDbSqlTable table(&db_, "main");
    ASSERT_TRUE(table.load_entries());
    for (const char* name : {"x", "dup", "y", "dup", "z"}) {
        ASSERT_TRUE(table.append_entry(ZtDbSqlEntry(name, "")));
    }
    ASSERT_TRUE(table.delete_entry(1));
    table.resize(7);
    ASSERT_EQ(table.size(), 7U);
    struct Case {
        const char* name;
        unsigned int index;
    };
    for (const Case& c :
         {Case{"dup", 3}, Case{"x", 0}, Case{"z", 4}, Case{"none", NO_INDEX}, Case{"", NO_INDEX}}) {
        EXPECT_EQ(table.get_index_by_name(c.name), c.index) << c.name;
        EXPECT_EQ(table.get_index_by_name(c.name),
                  table.ZtDbObjectTable::get_index_by_name(ZtString(c.name)))
            << c.name;
    }
    EXPECT_THAT(names_of(table), ElementsAre("x", "y", "dup", "z"));
    ZtArray<ZtString> base;
    ASSERT_TRUE(table.ZtDbObjectTable::list_by_name(base));
    EXPECT_EQ(base.count(), 4U);
}

// Loading never writes: a table not there loads as empty, and the first append makes it.
TEST_F(PgObjTest, ATableNotThereLoadsEmptyAndIsMadeByTheFirstAppend) {
    ZtDbSqlTable table(&db_, "missing");
    ASSERT_TRUE(table.load_entries());
    EXPECT_FALSE(table.exists());
    EXPECT_EQ(table.size(), 0U);
    ZtDbItemKey* found = nullptr;
    EXPECT_EQ(db_.find_table("missing", found).code(), ZtResult::NOT_FOUND);
    EXPECT_THAT(db_.last_error().c_str(), HasSubstr("no table \"missing\""));
    ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("a", "")));
    EXPECT_TRUE(table.exists());
    ASSERT_TRUE(db_.find_table("missing", found).ok());
    const std::unique_ptr<ZtDbItemKey> owned(found);
    EXPECT_TRUE(found->same_key(table.get_table_key()));
}

// The table's version moves with every change of it, a client's own seen inside its
// transaction and a rolled-back one counting for nothing; each client counts on a row of its
// own, so that clients changing different entries never meet. Removals also count apart:
// by them a view tells a change that moved entries from one that did not.
TEST_F(PgObjTest, TableVersionRisesWithEveryChange) {
    const auto main = table();
    const auto version = [&] {
        std::int64_t value = -1;
        EXPECT_TRUE(db_.table_version(main.get(), value).ok()) << db_.last_error().c_str();
        return value;
    };
    const auto removals = [&] {
        ZtDbSqlObj::Prefix prefix;
        EXPECT_TRUE(db_.read_prefix(main.get(), prefix).ok()) << db_.last_error().c_str();
        EXPECT_TRUE(prefix.known);
        return prefix.removals;
    };
    const std::int64_t before = version();
    const auto entry = append(db_, main.get(), "a", "");
    EXPECT_EQ(version(), before + 1);
    const auto other = append(db_, main.get(), "b", "");
    ASSERT_TRUE(db_.set_name(entry.get(), "renamed").ok());
    EXPECT_EQ(version(), before + 3);
    ASSERT_TRUE(db_.replace_object(entry.get(), ZtDbSqlEntry("renamed", "text")).ok());
    EXPECT_EQ(version(), before + 4);
    EXPECT_EQ(removals(), 0);

    ASSERT_TRUE(db_.delete_object(entry.get()).ok());
    EXPECT_EQ(version(), before + 5);
    EXPECT_EQ(removals(), 1);
    ASSERT_TRUE(db_.begin_transaction().ok());
    ASSERT_TRUE(db_.delete_object(other.get()).ok());
    EXPECT_EQ(version(), before + 6) << "a change is seen inside its own transaction";
    EXPECT_EQ(removals(), 2);
    ASSERT_TRUE(db_.rollback_transaction().ok());
    EXPECT_EQ(version(), before + 5) << "a change rolled back counts for nothing";
    EXPECT_EQ(removals(), 1);

    // Another client's changes count on a row of its own and add up with these.
    ZtDbPgObj other_client;
    ASSERT_TRUE(other_client.open(database_->uri().c_str()).ok());
    ZtDbSqlItemKey key(pg_test::id_of(other.get()));
    ASSERT_TRUE(other_client.delete_object(&key).ok());
    EXPECT_EQ(version(), before + 6);
    EXPECT_EQ(removals(), 2);
}

// Names and payloads reach the server as bound bytes and come back verbatim, whatever they
// hold; none of them is ever read as SQL.
TEST_F(PgObjTest, HostileNamesAndPayloadsAreStoredVerbatim) {
    const std::vector<std::string> values = {
        "it's",
        "\"quoted\"",
        "'); DROP TABLE ztdb.items; --",
        "line\nbreak\r\n",
        "tab\there",
        "back\\slash",
        "grüße, 日本語, 🙂",
        std::string("\xff\xfe not utf-8 \xc3"),
        "$1 $2 ?1 %s",
        "",
        std::string(100000, 'x') + "end",
    };
    ZtDbSqlTable table(&db_, "t'; --");
    ASSERT_TRUE(table.load_entries());
    for (const std::string& value : values) {
        ASSERT_TRUE(table.append_entry(ZtDbSqlEntry(value.c_str(), value.c_str())))
            << db_.last_error().c_str();
    }
    ZtDbSqlTable reopened(&db_, "t'; --");
    ASSERT_TRUE(reopened.load_entries());
    ASSERT_EQ(reopened.size(), values.size());
    for (unsigned int i = 0; i < values.size(); ++i) {
        ZtObject* object = nullptr;
        ASSERT_TRUE(reopened.get_entry(i, object));
        const std::unique_ptr<ZtObject> owned(object);
        EXPECT_EQ(ZtDbSqlEntry::cast(*object)->name().c_str(), values[i]) << i;
        EXPECT_EQ(ZtDbSqlEntry::cast(*object)->payload().c_str(), values[i]) << i;
        EXPECT_EQ(reopened.get_index_by_name(values[i].c_str()), i) << i;
    }
    ASSERT_TRUE(reopened.rename_entry(0, values[2].c_str()));
    EXPECT_EQ(reopened.get_index_by_name(values[2].c_str()), 0U);
    Connection other(database_->uri());
    EXPECT_EQ(other.number("SELECT count(*) FROM ztdb.items"),
              static_cast<long long>(values.size()) + 1);
}

TEST_F(PgObjTest, DbKeyNamesTheServerWithoutThePassword) {
    const ZtDbDBKey* key = db_.get_db_key();
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->get_location().c_str(), database_->uri().c_str());
    ZtDbSqlDBKey same(database_->uri().c_str());
    EXPECT_TRUE(key->same_db(&same));
    ZtDbSqlDBKey other("postgresql://elsewhere/db");
    EXPECT_FALSE(key->same_db(&other));
    EXPECT_FALSE(db_.is_read_only());
}

// Many entries at once, sent in batches: the same rows, in the same order, as one
// append_entry each, and all or nothing. Rows of a few bytes go to the server in one piece;
// rows past a megabyte in all go in several, and come out once each, in their order.
TEST_F(PgObjTest, AppendEntriesStoresAllInOrderOrNothing) {
    struct Case {
        const char* table;
        int count;
        std::size_t text; // bytes of each entry's text besides its own mark
    };
    const Case cases[] = {{"bulk", 2500, 0}, {"bulk_past_a_megabyte", 3000, 1000}};
    const auto text_of = [](const Case& c, int i) {
        return (i % 2 == 0 ? std::string("it's\n") : std::string()) +
               (c.text > 0
                    ? std::string(c.text, static_cast<char>('a' + i % 26)) + std::to_string(i)
                    : std::string());
    };
    const auto entries_of = [&](const Case& c) {
        std::vector<ZtDbSqlEntry> entries;
        for (int i = 0; i < c.count; ++i) {
            const std::string name = "bulk" + std::to_string(i);
            entries.emplace_back(name.c_str(), text_of(c, i).c_str());
        }
        return entries;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        ZtDbSqlTable table(&db_, c.table);
        ASSERT_TRUE(table.load_entries());
        ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("single", "")));
        ASSERT_TRUE(table.append_entries(entries_of(c))) << db_.last_error().c_str();
        EXPECT_EQ(db_.transaction_depth(), 0);
        const auto stored = static_cast<std::uint64_t>(c.count) + 1;
        ASSERT_EQ(table.size(), stored);
        EXPECT_EQ(table.get_index_by_name("bulk1999"), 2000U);

        ZtDbSqlTable reopened(&db_, c.table);
        ASSERT_TRUE(reopened.load_entries());
        const std::vector<std::string> names = names_of(reopened);
        ASSERT_EQ(names.size(), stored);
        for (int i = 0; i < c.count; ++i) {
            ASSERT_EQ(names[static_cast<std::size_t>(i) + 1], "bulk" + std::to_string(i));
        }
        for (const int i : {0, c.count / 2, c.count - 1}) {
            ZtObject* object = nullptr;
            ASSERT_TRUE(reopened.get_entry(static_cast<std::uint64_t>(i) + 1, object));
            const std::unique_ptr<ZtObject> owned(object);
            EXPECT_EQ(ZtDbSqlEntry::cast(*object)->payload().c_str(), text_of(c, i)) << i;
        }
    }

    ZtDbSqlTable table(&db_, cases[0].table);
    ASSERT_TRUE(table.load_entries());
    const std::vector<ZtDbSqlEntry> entries = entries_of(cases[0]);
    // A refusal in the third batch leaves nothing of the first two.
    Connection admin(database_->uri());
    admin.exec("CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
               "IF NEW.name = 'bulk2100'::bytea THEN RAISE EXCEPTION 'refused' USING ERRCODE = "
               "'53100'; END IF; RETURN NEW; END $$");
    admin.exec("CREATE TRIGGER refuse BEFORE INSERT ON ztdb.items FOR EACH ROW EXECUTE "
               "FUNCTION public.refuse()");
    EXPECT_FALSE(table.append_entries(entries));
    EXPECT_EQ(db_.last_result().code(), ZtResult::FULL) << db_.last_error().c_str();
    EXPECT_EQ(table.size(), 2501U);
    EXPECT_EQ(db_.n_children(table.get_table_key()), 2501U);
    EXPECT_EQ(db_.transaction_depth(), 0);

    // Inside the caller's transaction a refusal fails it, until rolled back.
    ASSERT_TRUE(db_.begin_transaction().ok());
    EXPECT_FALSE(table.append_entries(entries));
    EXPECT_FALSE(table.append_entry(ZtDbSqlEntry("x", "")));
    ASSERT_TRUE(db_.rollback_transaction().ok());
    EXPECT_TRUE(table.append_entries({ZtDbSqlEntry("after", "")})) << db_.last_error().c_str();
    EXPECT_EQ(db_.n_children(table.get_table_key()), 2502U);
}

struct MaskCase {
    const char* given;
    const char* shown;
};

TEST(PgMask, PasswordsAreMaskedInEveryFormOfConnectionString) {
    for (const MaskCase& c : {
             MaskCase{"postgresql://user:s3cret@host:5432/db",
                      "postgresql://user:***@host:5432/db"},
             MaskCase{"postgres://u:p%40ss@h/db?sslmode=disable",
                      "postgres://u:***@h/db?sslmode=disable"},
             MaskCase{"postgresql://u@h/db?password=s3cret&application_name=x",
                      "postgresql://u@h/db?password=***&application_name=x"},
             MaskCase{"postgresql://u:p@ss@w0rd@h:5432/db", "postgresql://u:***@h:5432/db"},
             MaskCase{"postgresql://u@h/db", "postgresql://u@h/db"},
             MaskCase{"postgresql://h:5432", "postgresql://h:5432"},
             // An "@" after the host belongs to the path or the query, not to a password.
             MaskCase{"postgresql://h:5432/db?application_name=a@b",
                      "postgresql://h:5432/db?application_name=a@b"},
             MaskCase{"postgresql://u@h:5432?application_name=a@b",
                      "postgresql://u@h:5432?application_name=a@b"},
             // A password may hold an "@" unencoded: the host follows the last one.
             MaskCase{"postgresql://u:p@ss@h:5432/db?application_name=a@b",
                      "postgresql://u:***@h:5432/db?application_name=a@b"},
             MaskCase{"host=h password=s3cret user=u", "host=h password=*** user=u"},
             MaskCase{"host=h password = 'with space \\' q' dbname=d",
                      "host=h password = *** dbname=d"},
             MaskCase{"password=s3cret", "password=***"},
             MaskCase{"dbname=password", "dbname=password"},
         }) {
        EXPECT_EQ(ZtDbPgObj::mask_password(c.given), c.shown) << c.given;
    }
}

} // namespace

namespace {

// A schema as the module's first layout made it, with that layout's own SQL rather than the
// module's code, so that a change to the code cannot change the fixture: the schema ztdb,
// its position sequence, the item table with its counter columns and three indexes (one
// unique over table names tagged "ZtDbPgTable"), and items tagged by the class names of the
// time.
const char* const kReleasedSchema =
    "CREATE SCHEMA ztdb;"
    "CREATE SEQUENCE ztdb.positions;"
    "CREATE TABLE ztdb.items("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " parent bigint NULL REFERENCES ztdb.items(id) ON DELETE CASCADE,"
    " name bytea NOT NULL, type text NOT NULL, payload bytea NOT NULL DEFAULT '',"
    " position bigint NOT NULL DEFAULT nextval('ztdb.positions'),"
    " version bigint NOT NULL DEFAULT 0, writer bigint NULL);"
    "CREATE UNIQUE INDEX items_by_position ON ztdb.items(parent, position);"
    "CREATE INDEX items_by_name ON ztdb.items USING hash (name);"
    "CREATE UNIQUE INDEX items_table_names ON ztdb.items (md5(name))"
    " WHERE parent IS NULL AND type = 'ZtDbPgTable';"
    "INSERT INTO ztdb.items(parent, name, type) VALUES (NULL, 'main', 'ZtDbPgTable');"
    "INSERT INTO ztdb.items(parent, name, type) VALUES (NULL, 'other', 'ZtDbPgTable');"
    "INSERT INTO ztdb.items(parent, name, type, payload) SELECT id, 'first', 'ZtDbPgEntry', 'one'"
    " FROM ztdb.items WHERE name = 'main';"
    "INSERT INTO ztdb.items(parent, name, type, payload) SELECT id, 'second', 'ZtDbPgEntry', 'two'"
    " FROM ztdb.items WHERE name = 'main';";

} // namespace

// A schema whose counters did not yet count entries (rows of writers that wrote before):
// the first write here counts the entries the tables have once, and every change after
// keeps the count, which answers as the rows stored do.
TEST_F(PgObjTest, ASchemaWhoseCountersCountedNoEntriesCountsThemOnce) {
    Connection admin(database_->uri());
    admin.exec(kReleasedSchema);
    admin.exec("CREATE TABLE ztdb.changes(parent bigint NOT NULL REFERENCES ztdb.items(id) ON "
               "DELETE CASCADE, writer bigint NOT NULL, count bigint NOT NULL DEFAULT 0, "
               "PRIMARY KEY (parent, writer));"
               "INSERT INTO ztdb.changes SELECT id, 12345, 3 FROM ztdb.items WHERE name = 'main'");
    const auto stored = [&] {
        return static_cast<std::uint64_t>(admin.number(
            "SELECT count(*) FROM ztdb.items WHERE parent = (SELECT id FROM ztdb.items WHERE "
            "parent IS NULL AND name = 'main')"));
    };
    ZtDbPgObj db;
    ASSERT_TRUE(db.open(database_->uri().c_str()).ok());
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries()) << db.last_error().c_str();
    ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("third", "three"))) << db.last_error().c_str();
    ASSERT_TRUE(table.append_entries({ZtDbSqlEntry("fourth", "4"), ZtDbSqlEntry("fifth", "5")}));
    ASSERT_TRUE(table.erase_entry(0));
    EXPECT_EQ(db.n_children(table.get_table_key()), 4U);
    EXPECT_EQ(stored(), 4U);
    ZtDbPgObj other;
    ASSERT_TRUE(other.open(database_->uri().c_str()).ok());
    ZtDbSqlTable seen(&other, "main");
    ASSERT_TRUE(seen.load_entries());
    EXPECT_EQ(other.n_children(seen.get_table_key()), 4U);
    table.resize(0);
    EXPECT_EQ(other.n_children(seen.get_table_key()), 0U);
    EXPECT_EQ(stored(), 0U);
}

// Every change on a schema of the first layout, seen again by a new connection; the stored
// tags stay those the schema has, which its unique index of table names depends on.
TEST_F(PgObjTest, ASchemaOfTheFirstLayoutOpensAndChanges) {
    Connection admin(database_->uri());
    admin.exec(kReleasedSchema);
    {
        ZtDbPgObj db;
        ASSERT_TRUE(db.open(database_->uri().c_str()).ok());
        ZtDbSqlTable table(&db, "main");
        ASSERT_TRUE(table.load_entries()) << db.last_error().c_str();
        ASSERT_TRUE(table.exists());
        EXPECT_THAT(names_of(table), ElementsAre("first", "second"));
        EXPECT_EQ(db.get_type_id(table.get_table_key()), ZtDbSqlTable::type_id());
        EXPECT_EQ(db.get_type_id(table.get_itemkey_by_index(0)), ZtDbSqlEntry::type_id());
        EXPECT_EQ(table.get_index_by_name("second"), 1U);
        ASSERT_TRUE(table.rename_entry(0, "renamed"));
        ASSERT_TRUE(table.replace_entry(1, ZtDbSqlEntry("second", "changed")));
        ASSERT_TRUE(table.append_entries({ZtDbSqlEntry("third", "three")}));
        EXPECT_FALSE(table.set_name("other")) << "another table has the name";
        EXPECT_EQ(db.last_result().code(), ZtResult::DUPLICATE);
        ASSERT_TRUE(table.set_name("kept")) << db.last_error().c_str();
    }
    ZtDbSqlTable table(&db_, "kept");
    ASSERT_TRUE(table.load_entries());
    EXPECT_THAT(names_of(table), ElementsAre("renamed", "second", "third"));
    ZtObject* object = nullptr;
    ASSERT_TRUE(table.get_entry(1, object));
    const std::unique_ptr<ZtObject> owned(object);
    EXPECT_STREQ(ZtDbSqlEntry::cast(*object)->payload().c_str(), "changed");
    std::vector<std::string> tables;
    ASSERT_TRUE(db_.table_names(tables).ok());
    EXPECT_THAT(tables, ElementsAre("kept", "other"));
    EXPECT_EQ(admin.number("SELECT count(*) FROM ztdb.items WHERE type = 'ZtDbPgEntry'"), 3);
    EXPECT_EQ(admin.number("SELECT count(*) FROM ztdb.items WHERE type = 'ZtDbPgTable'"), 2);
    // Two clients making the same table still meet the unique index of the time.
    ZtDbItemKey* made = nullptr;
    ASSERT_TRUE(db_.find_or_create_table("other", made).ok());
    const std::unique_ptr<ZtDbItemKey> made_owner(made);
    EXPECT_EQ(admin.number("SELECT count(*) FROM ztdb.items WHERE name = 'other'"), 1);
    table.resize(0);
    EXPECT_EQ(db_.n_children(table.get_table_key()), 0U);
    EXPECT_EQ(admin.number("SELECT count(*) FROM ztdb.items"), 2);
}

// How a connection string asks for statements sent whole (for a pooler in transaction
// mode): the parameter is taken out before libpq sees the string, in either form, with the
// rest of the string kept; nothing is then left prepared on the server connection.
TEST_F(PgObjTest, PoolModeParameterSendsStatementsWholeAndKeepsNothingOnTheConnection) {
    const std::string uri = database_->uri();
    const std::size_t port_at = uri.rfind(':');
    const std::string port = uri.substr(port_at + 1, uri.find('/', port_at) - port_at - 1);
    const std::string keywords =
        "host=127.0.0.1 port=" + port + " user=ztdb dbname=" + database_->name();
    struct Case {
        std::string conninfo;
        bool whole;
        const char* application; // application_name the server must see, or null
    };
    const Case cases[] = {
        {uri + "?ztdb_pool_mode=transaction", true, nullptr},
        {uri + "?application_name=first&ztdb_pool_mode=transaction", true, "first"},
        {uri + "?ztdb_pool_mode=transaction&application_name=last", true, "last"},
        {uri + "?ztdb_pool_mode=session", false, nullptr},
        {keywords + " ztdb_pool_mode=transaction", true, nullptr},
        {"ztdb_pool_mode = 'transaction' application_name=kw " + keywords, true, "kw"},
        {keywords, false, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conninfo);
        ZtDbPgObj db;
        ASSERT_TRUE(db.open(c.conninfo.c_str()).ok()) << db.last_error().c_str();
        EXPECT_EQ(db.sends_whole_statements(), c.whole);
        ZtDbSqlTable table(&db, ("pooled" + std::to_string(n++)).c_str());
        ASSERT_TRUE(table.load_entries()) << db.last_error().c_str();
        ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("one", "1"))) << db.last_error().c_str();
        ASSERT_TRUE(table.append_entries({ZtDbSqlEntry("two", "2"), ZtDbSqlEntry("three", "3")}))
            << db.last_error().c_str();
        ASSERT_TRUE(db.begin_transaction().ok());
        EXPECT_TRUE(table.rename_entry(0, "first"));
        EXPECT_TRUE(db.commit_transaction().ok());
        EXPECT_EQ(table.get_index_by_name("three"), 2U);
        PGresult* kept =
            PQexec(db.native_handle(), "SELECT count(*), current_setting('application_name') "
                                       "FROM pg_prepared_statements");
        ASSERT_EQ(PQresultStatus(kept), PGRES_TUPLES_OK);
        EXPECT_EQ(std::string(PQgetvalue(kept, 0, 0)) == "0", c.whole);
        if (c.application != nullptr) {
            EXPECT_STREQ(PQgetvalue(kept, 0, 1), c.application);
        }
        PQclear(kept);
    }
    ZtDbPgObj bad;
    const ZtResult refused = bad.open((uri + "?ztdb_pool_mode=statement").c_str());
    EXPECT_EQ(refused.code(), ZtResult::INVALID_ARGUMENT);
    EXPECT_THAT(bad.last_error().c_str(), HasSubstr("ztdb_pool_mode must be session or"));
    EXPECT_FALSE(bad.is_open());
}

// A read-only object is read-only by its own transactions and refusals, with no setting of
// the session that a pooler could hand on to another client.
TEST_F(PgObjTest, ReadOnlyObjectRefusesWritesWithoutChangingTheSession) {
    ZtDbSqlTable writer(&db_, "main");
    ASSERT_TRUE(writer.load_entries());
    ASSERT_TRUE(writer.append_entry(ZtDbSqlEntry("kept", "")));
    ZtDbPgObj reader;
    ASSERT_TRUE(reader.open(database_->uri().c_str(), ZtDbPgObj::READ_ONLY).ok());
    ZtDbSqlTable table(&reader, "main");
    ASSERT_TRUE(table.load_entries());
    EXPECT_FALSE(table.append_entry(ZtDbSqlEntry("outside", "")));
    EXPECT_EQ(reader.last_result().code(), ZtResult::READ_ONLY);
    // Refused as the connection's own rule, not as a failed transaction to roll back.
    EXPECT_STREQ(reader.last_error().c_str(), "cannot append: the connection is read-only");
    EXPECT_FALSE(table.append_entries({ZtDbSqlEntry("bulk", "")}));
    EXPECT_EQ(reader.last_result().code(), ZtResult::READ_ONLY);
    ASSERT_TRUE(reader.begin_transaction().ok());
    EXPECT_FALSE(table.rename_entry(0, "inside"));
    EXPECT_EQ(reader.last_result().code(), ZtResult::READ_ONLY);
    EXPECT_TRUE(reader.rollback_transaction().ok());
    ZtDbSqlTable other(&reader, "other");
    EXPECT_TRUE(other.load_entries());
    EXPECT_FALSE(other.append_entry(ZtDbSqlEntry("made", ""))); // nor is a missing table made
    EXPECT_FALSE(other.exists());
    EXPECT_STREQ(PQparameterStatus(reader.native_handle(), "default_transaction_read_only"), "off");
    EXPECT_EQ(names_of(table), std::vector<std::string>{"kept"});
}
