// The SQLite table: every table service over a real database, and what a reopened file
// shows.
#include "sqlite_test_support.h"

#include <ztdbsqlentry_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using sqlite_test::names_of;
using sqlite_test::state_of;
using sqlite_test::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Returns nothing because gtest's ASSERT macros need a void function. A failure leaves only this
// helper, and the calling test goes on. Each payload is made from the name, so "beta" gets "text
// of beta".
void append_all(ZtDbSqlTable& table, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        ASSERT_TRUE(
            table.append_entry(ZtDbSqlEntry(name, (std::string("text of ") + name).c_str())));
    }
}

std::string payload_at(const ZtDbSqlTable& table, unsigned int index) {
    ZtObject* object = nullptr;
    const bool ok = table.get_entry(index, object);
    const std::unique_ptr<ZtObject> owned(object);
    return ok ? ZtDbSqlEntry::cast(*object)->payload().c_str() : "<none>";
}

// Works on a file rather than in memory, because reopen() has to find what an earlier object
// wrote.
class SqliteTableTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("table.db");
        open();
    }

    // The table holds a bare pointer to the database object, so it is dropped before that object
    // is replaced. load_entries() then fills the slots from what the file holds.
    void open() {
        table_.reset();
        db_ = std::make_unique<ZtDbSqliteObj>();
        ASSERT_TRUE(db_->open(path_.c_str()).ok()) << db_->last_error().c_str();
        table_ = std::make_unique<ZtDbSqlTable>(db_.get(), "main");
        ASSERT_TRUE(table_->load_entries()) << db_->last_error().c_str();
    }

    // Closes the old database object before open() makes the next. Without this, the new object
    // would be built while the old one still had the file open.
    void reopen() {
        table_.reset();
        db_.reset();
        open();
    }

    // The order matters on the way out: members are destroyed from last to first, so the table
    // goes before its database, and both before the directory that holds the file.
    TempDir dir_;
    std::string path_;
    std::unique_ptr<ZtDbSqliteObj> db_;
    std::unique_ptr<ZtDbSqlTable> table_;
};

// Loading a table that the file does not have succeeds and leaves it without a key. Its own item
// is made only by the first append, together with the entry.
TEST_F(SqliteTableTest, NewTableGetsItsOwnItemWithItsFirstEntry) {
    EXPECT_EQ(table_->size(), 0U);
    EXPECT_FALSE(table_->exists());
    EXPECT_EQ(table_->get_table_key(), nullptr) << "loading creates nothing";
    EXPECT_EQ(db_->n_children(nullptr), 0U);
    EXPECT_EQ(table_->get_entry_type(), ZtDbSqlEntry::type_id());
    EXPECT_TRUE(table_->append_entry(ZtDbSqlEntry("a", "b"))) << "resizable";
    ASSERT_NE(table_->get_table_key(), nullptr);
    EXPECT_STREQ(db_->get_name(table_->get_table_key()).c_str(), "main");
    EXPECT_EQ(db_->get_type_id(table_->get_table_key()), ZtDbSqlTable::type_id());
    EXPECT_EQ(db_->n_children(table_->get_table_key()), 1U);
    reopen();
    EXPECT_TRUE(table_->exists());
    EXPECT_EQ(names_of(*table_), (std::vector<std::string>{"a"}));
}

// The slots go from alpha, beta, gamma, delta through the rename to alpha, bravo, gamma, delta,
// and by the erase to bravo, gamma, delta. Each change is checked in the table and, where it
// matters, in the database.
TEST_F(SqliteTableTest, EveryEntryServiceReachesTheDatabase) {
    append_all(*table_, {"alpha", "beta", "gamma", "delta"});
    EXPECT_EQ(table_->get_index_by_name("gamma"), 2U);
    EXPECT_EQ(payload_at(*table_, 1), "text of beta");

    ASSERT_TRUE(table_->rename_entry(1, "bravo"));
    ASSERT_TRUE(table_->replace_entry(1, ZtDbSqlEntry("ignored", "new text")));
    EXPECT_STREQ(db_->get_name(table_->get_itemkey_by_index(1)).c_str(), "bravo");
    EXPECT_EQ(payload_at(*table_, 1), "new text");

    // A copy of the key, made from the id, because the table owns the one in the slot and that
    // slot is about to move.
    const ZtDbSqlItemKey gamma(ZtDbSqlItemKey::cast(table_->get_itemkey_by_index(2))->id());
    // Deleting empties the slot but keeps it, so the size stays 4. Erasing the same slot then
    // closes the gap, and gamma moves from 2 to 1.
    ASSERT_TRUE(table_->delete_entry(0));
    EXPECT_FALSE(table_->is_entry_valid(0));
    EXPECT_EQ(table_->size(), 4U);
    ASSERT_TRUE(table_->erase_entry(0));
    EXPECT_EQ(table_->get_index_by_itemkey(&gamma), 1U) << "later entries moved down";
    // Slot 2 holds delta by now, since the erase moved it down from 3.
    ASSERT_TRUE(table_->remove_entry(2));
    EXPECT_EQ(names_of(*table_), (std::vector<std::string>{"bravo", "gamma"}));
    EXPECT_EQ(db_->n_children(table_->get_table_key()), 2U) << "deleted items left the file";

    ZtArray<ZtString> names;
    ASSERT_TRUE(table_->list_by_name(names));
    ASSERT_EQ(names.count(), 2U);
    EXPECT_STREQ(names[1].c_str(), "gamma");
    // Growing adds empty slots only: the size is 4 while two entries are valid.
    table_->resize(4);
    EXPECT_EQ(table_->size(), 4U);
    EXPECT_EQ(table_->n_valid_entries(), 2U);
    // Shrinking also deletes the items of the slots it cuts off. Here gamma leaves the database,
    // not just the table.
    table_->resize(1);
    EXPECT_EQ(names_of(*table_), (std::vector<std::string>{"bravo"}));
    EXPECT_EQ(db_->n_children(table_->get_table_key()), 1U);
    table_->resize(0);
    EXPECT_EQ(table_->size(), 0U);
    EXPECT_EQ(db_->n_children(table_->get_table_key()), 0U);
}

// A name must be unique among the tables of the database. A refused change has to leave both the
// table object and its stored item with the old name.
TEST_F(SqliteTableTest, TableNameGoesToItsItemAndStaysUnique) {
    append_all(*table_, {"a"});
    ASSERT_TRUE(table_->set_name("renamed"));
    EXPECT_STREQ(db_->get_name(table_->get_table_key()).c_str(), "renamed");
    ASSERT_TRUE(table_->set_name("renamed")) << "its own name is no clash";

    ZtDbSqlTable other(db_.get(), "other");
    ASSERT_TRUE(other.load_entries());
    ASSERT_TRUE(other.append_entry(ZtDbSqlEntry("b", "")));
    EXPECT_FALSE(other.set_name("renamed"));
    EXPECT_THAT(db_->last_error().c_str(), HasSubstr("a table named \"renamed\" already exists"));
    EXPECT_STREQ(other.get_name().c_str(), "other") << "a refused name is not kept";
    EXPECT_STREQ(db_->get_name(other.get_table_key()).c_str(), "other");
    // Renaming keeps a table's place: "renamed" still comes before "other", which was made later.
    std::vector<std::string> tables;
    ASSERT_TRUE(db_->table_names(tables).ok());
    EXPECT_EQ(tables, (std::vector<std::string>{"renamed", "other"}));

    // A table not created yet may not take an existing name either.
    ZtDbSqlTable missing(db_.get(), "missing");
    ASSERT_TRUE(missing.load_entries());
    EXPECT_FALSE(missing.set_name("other"));
    // A free name is accepted, but only the table object takes it. The table is still not created
    // in the database.
    EXPECT_TRUE(missing.set_name("fresh"));
    EXPECT_FALSE(missing.exists());
}

TEST_F(SqliteTableTest, DumpShowsEntriesAndTheirObjects) {
    append_all(*table_, {"alpha", "beta"});
    // The emptied slot is still counted and listed, without a name, while only "beta" has an
    // object to print below its line.
    ASSERT_TRUE(table_->delete_entry(0));
    std::ostringstream out;
    ZtJournal journal(out);
    table_->debug(journal, 3, false, 0);
    EXPECT_EQ(out.str(), "ZtDbObjectTable\n"
                         "  Table Name   : main\n"
                         "  Resizable    : 1\n"
                         "  Active index : 4294967294\n"
                         "  Entries      : 2\n"
                         "    0.   \n"
                         "    1.   beta\n"
                         "    ZtDbSqlEntry \"beta\": text of beta\n");
}

// After the changes the slots hold two, three, FOUR, five, six. "six" therefore sits at index 4,
// the place of "five" before the erase.
TEST_F(SqliteTableTest, ReopeningShowsTheSameEntriesNamesAndOrder) {
    append_all(*table_, {"one", "two", "three", "four", "five"});
    ASSERT_TRUE(table_->rename_entry(3, "FOUR"));
    ASSERT_TRUE(table_->erase_entry(0));
    ASSERT_TRUE(table_->append_entry(ZtDbSqlEntry("six", "6")));
    // A copy of names and ids, taken now because reopen() destroys this table.
    const sqlite_test::TableState before = state_of(*table_);

    reopen();
    EXPECT_EQ(state_of(*table_).names, before.names);
    EXPECT_EQ(state_of(*table_).ids, before.ids) << "the same items, by key";
    EXPECT_EQ(payload_at(*table_, 4), "6");
}

// Before closing, the five slots are a, empty, c, empty, empty, with c at index 2 active. Only the
// two items are in the file, so c comes back at index 1, and the choice of active entry is lost.
TEST_F(SqliteTableTest, EmptySlotsAreNotStoredSoLaterEntriesMoveUpOnReopen) {
    append_all(*table_, {"a", "b", "c"});
    ASSERT_TRUE(table_->delete_entry(1));
    table_->resize(5);
    ASSERT_TRUE(table_->set_active_entry(2));
    ASSERT_EQ(table_->size(), 5U);

    reopen();
    EXPECT_THAT(names_of(*table_), ElementsAre("a", "c"));
    EXPECT_EQ(table_->n_valid_entries(), 2U);
    EXPECT_EQ(table_->get_active_entry_index(), NO_INDEX);
}

TEST_F(SqliteTableTest, TablesOfOneFileKeepTheirEntriesApart) {
    append_all(*table_, {"main-1", "main-2"});
    ZtDbSqlTable other(db_.get(), "other");
    ASSERT_TRUE(other.load_entries());
    ASSERT_TRUE(other.append_entry(ZtDbSqlEntry("other-1", "")));
    EXPECT_FALSE(other.get_table_key()->same_key(table_->get_table_key()));

    reopen();
    EXPECT_THAT(names_of(*table_), ElementsAre("main-1", "main-2"));
    // A new table object on the new database object, since reopen() has replaced the one that
    // "other" was made with.
    ZtDbSqlTable reopened(db_.get(), "other");
    ASSERT_TRUE(reopened.load_entries());
    EXPECT_THAT(names_of(reopened), ElementsAre("other-1"));
}

// The count of live keys shows whether a reload frees the keys it replaces. The three slots added
// by resize() are empty and hold none, so the table owns four keys: three for its entries and one
// for itself.
TEST_F(SqliteTableTest, ReloadingReplacesTheKeysWithoutLeakingAny) {
    append_all(*table_, {"a", "b", "c"});
    table_->resize(6);
    ASSERT_TRUE(table_->set_active_entry(1));
    const long keys = ZtDbSqlItemKey::live_count();
    ASSERT_TRUE(table_->load_entries());
    EXPECT_EQ(table_->get_active_entry_index(), NO_INDEX) << "the active key was replaced too";
    ASSERT_TRUE(table_->load_entries());
    EXPECT_THAT(names_of(*table_), ElementsAre("a", "b", "c"));
    EXPECT_EQ(ZtDbSqlItemKey::live_count(), keys);
    table_.reset();
    EXPECT_EQ(ZtDbSqlItemKey::live_count(), keys - 4) << "three entries and the table key";
}

// Unlike resize(), this drops the slots and frees their keys but leaves the items stored. Two keys
// go, yet the database still counts three children.
TEST_F(SqliteTableTest, DiscardFromForgetsSlotsWithoutTouchingTheDatabase) {
    append_all(*table_, {"a", "b", "c"});
    ASSERT_TRUE(table_->set_active_entry(2));
    const long keys = ZtDbSqlItemKey::live_count();
    table_->discard_from(1);
    EXPECT_THAT(names_of(*table_), ElementsAre("a"));
    EXPECT_EQ(table_->get_active_entry_index(), NO_INDEX);
    EXPECT_EQ(ZtDbSqlItemKey::live_count(), keys - 2);
    EXPECT_EQ(db_->n_children(table_->get_table_key()), 3U);
}

// The active entry survives exactly when its index is below the first discarded one: active 1
// stays when discarding from 2, active 2 does not. Discarding from 3 drops nothing, as there are
// only three slots.
TEST_F(SqliteTableTest, DiscardFromForgetsTheActiveEntryOnlyWhenItGoes) {
    struct Case {
        unsigned int active;
        std::uint64_t from;
        unsigned int expected;
    };
    for (const Case c : {Case{2, 2, NO_INDEX}, Case{2, 1, NO_INDEX}, Case{1, 2, 1}, Case{0, 3, 0},
                         Case{NO_INDEX, 0, NO_INDEX}}) {
        // Brings back the slots that the last round discarded, whose items are still stored, and
        // clears the active entry. The append therefore runs in the first round only.
        ASSERT_TRUE(table_->load_entries());
        if (table_->size() == 0) {
            append_all(*table_, {"a", "b", "c"});
        }
        if (c.active != NO_INDEX) {
            ASSERT_TRUE(table_->set_active_entry(c.active));
        }
        table_->discard_from(c.from);
        EXPECT_EQ(table_->size(), c.from);
        EXPECT_EQ(table_->get_active_entry_index(), c.expected)
            << "active " << c.active << ", discarded from " << c.from;
    }
}

// The rollback acts on the database object, not on the table, whose slots were filled by the
// append. Reload a table after a rollback, so that its slots match the stored items again.
TEST_F(SqliteTableTest, RolledBackAppendsAreForgottenByReloading) {
    append_all(*table_, {"kept"});
    ASSERT_TRUE(db_->begin_transaction().ok());
    append_all(*table_, {"undone"});
    ASSERT_TRUE(db_->rollback_transaction().ok());
    ASSERT_TRUE(table_->load_entries());
    EXPECT_THAT(names_of(*table_), ElementsAre("kept"));
}

} // namespace
