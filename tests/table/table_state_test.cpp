// The table's own state: construction, destruction, its name, the active entry, the
// variable-table offset and the simple queries.
#include "table_test_support.h"

#include <ztdbmockdbobj_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using ::testing::ElementsAre;
using ztdb_test::Calls;
using ztdb_test::TestTable;

struct ConstructorCase {
    const char* name;
    // Takes the base type so that the cases share one signature; the Default case ignores its
    // argument.
    std::function<std::unique_ptr<TestTable>(ZtDbObj*)> make;
    // Whether db_obj() must return the object passed to make, or null.
    bool has_db_obj;
    const char* table_name;
};

void PrintTo(const ConstructorCase& c, std::ostream* out) {
    *out << c.name;
}

class TableConstruction : public ::testing::TestWithParam<ConstructorCase> {};

TEST_P(TableConstruction, StartsEmptyAndAsksNothing) {
    ZtDbRecordingDbObj db;
    const std::unique_ptr<TestTable> table = GetParam().make(&db);
    EXPECT_EQ(table->size(), 0U);
    EXPECT_EQ(table->entries().capacity(), 0U);
    EXPECT_EQ(table->entries().data(), nullptr);
    EXPECT_EQ(table->get_active_entry_index(), NO_INDEX);
    // Pins the value of NO_INDEX, one below the largest unsigned value, so that a change of the
    // constant shows up here.
    EXPECT_EQ(table->get_active_entry_index(), 0xFFFFFFFEU);
    EXPECT_EQ(table->get_variable_table_offset(), 0U);
    EXPECT_FALSE(table->resizable());
    EXPECT_EQ(table->get_table_key(), nullptr);
    EXPECT_EQ(table->db_obj(), GetParam().has_db_obj ? &db : nullptr);
    EXPECT_STREQ(table->get_name().c_str(), GetParam().table_name);
    EXPECT_EQ(table->n_valid_entries(), 0U);
    // Covers the construction and the queries above: neither reaches the database object.
    EXPECT_TRUE(db.calls().empty());
}

// The copy case gives its source a value other than the default for each property tested, so
// anything a copy took over would fail a check above.
INSTANTIATE_TEST_SUITE_P(
    Constructors, TableConstruction,
    ::testing::Values(ConstructorCase{"Default",
                                      [](ZtDbObj*) { return std::make_unique<TestTable>(); }, false,
                                      ""},
                      ConstructorCase{"DatabaseObject",
                                      [](ZtDbObj* db) { return std::make_unique<TestTable>(db); },
                                      true, ""},
                      ConstructorCase{"DatabaseObjectAndName",
                                      [](ZtDbObj* db) {
                                          return std::make_unique<TestTable>(db, ZtString("Tools"));
                                      },
                                      true, "Tools"},
                      ConstructorCase{"CopyOfAFullTable",
                                      [](ZtDbObj* db) {
                                          // Valid because the test passes a ZtDbRecordingDbObj;
                                          // the cast is needed for add_item_key and make_key.
                                          auto* recording = static_cast<ZtDbRecordingDbObj*>(db);
                                          TestTable source(db, ZtString("Source"));
                                          source.place(recording->add_item_key("A"));
                                          source.place(nullptr);
                                          source.set_table_key(recording->make_key(100));
                                          source.set_resizable(true);
                                          // Must follow the two place calls: index 1 is refused
                                          // while the table has fewer than two slots. The same
                                          // holds for offset 2 below, which may equal the size but
                                          // not exceed it.
                                          source.set_active_entry(1);
                                          source.set_variable_table_offset(2);
                                          // The source's keys go with it; their destruction is not
                                          // what this case looks at.
                                          recording->ledger()->set_key_calls_recorded(false);
                                          // The copy is built before the source is destroyed on
                                          // return, so the test looks at a table whose source is
                                          // gone.
                                          return std::make_unique<TestTable>(source);
                                      },
                                      false, ""}),
    [](const ::testing::TestParamInfo<ConstructorCase>& info) {
        return std::string(info.param.name);
    });

TEST(TableCopyConstruction, TakesNoKeyFromTheSource) {
    ZtDbRecordingDbObj db;
    TestTable source(&db);
    source.place(db.add_item_key("A"));
    source.set_table_key(db.make_key(100));
    {
        const TestTable copy(source);
        // The two are the key in slot 0 and the table key; a copy that cloned keys would raise the
        // count.
        EXPECT_EQ(db.live_keys(), 2);
    }
    // Still two after the copy's destruction: it deleted none of the source's keys, which would
    // otherwise be deleted twice.
    EXPECT_EQ(db.live_keys(), 2);
    EXPECT_EQ(source.size(), 1U);
    EXPECT_EQ(ztdb_test::key_id(source, 0), 0);
}

class TableDestruction : public ztdb_test::TableTest<> {};

TEST_F(TableDestruction, DestroysExactlyItsKeysAndAsksNothing) {
    // Held by pointer so that reset() runs the destructor while db_ is still there to be examined.
    auto table = std::make_unique<TestTable>(&db_);
    fill(*table, {"A", nullptr, "C", nullptr});
    table->set_table_key(db_.make_key(100));
    db_.clear_calls();
    table.reset();
    EXPECT_EQ(db_.live_keys(), 0);
    // The slots go first, in slot order, and the table key last. Empty slots leave no trace.
    EXPECT_EQ(calls(), (Calls{"key 0: destroyed", "key 2: destroyed", "key 100: destroyed"}));
    EXPECT_EQ(db_.n_items(), 4U); // the items stay in the database object
}

// Renaming the table: stored always, passed on only with both a table key and a database
// object, and reported false only when the database object refuses.
struct SetNameCase {
    const char* name;
    bool table_key;
    bool db_obj;
    bool refuse;
    // What set_name must return, which is not whether the name was stored: it is stored in every
    // case.
    bool result;
    Calls calls;
};

void PrintTo(const SetNameCase& c, std::ostream* out) {
    *out << c.name;
}

class TableSetName : public ::testing::TestWithParam<SetNameCase> {
protected:
    // Runs once for each form of set_name, with a new database object and table, so the calls of
    // one form do not show up in the other's. The form's name marks which one failed.
    void check(const std::function<bool(TestTable&)>& rename, const char* form) {
        ZtDbRecordingDbObj db;
        TestTable table(GetParam().db_obj ? &db : nullptr, ZtString("Old"));
        if (GetParam().table_key) {
            // The table key belongs to item 0, which starts with the same name as the table, so
            // the two can be compared after the rename.
            table.set_table_key(db.make_key(db.add_item("Old")));
        }
        if (GetParam().refuse) {
            db.refuse("set_name");
        }
        EXPECT_EQ(rename(table), GetParam().result) << form;
        // Holds for a refusal too: the table keeps the new name and does not go back to "Old".
        EXPECT_STREQ(table.get_name().c_str(), "New") << form;
        EXPECT_EQ(db.calls(), GetParam().calls) << form;
        if (GetParam().table_key && GetParam().db_obj) {
            // After a refusal the two names differ: the table says "New" and the item still "Old".
            // A caller that gets false must expect this.
            EXPECT_EQ(db.name_of(0), GetParam().refuse ? "Old" : "New") << form;
        }
    }
};

TEST_P(TableSetName, BothFormsStoreTheNameAndPassItOn) {
    check([](TestTable& t) { return t.set_name(ZtString("New")); }, "ZtString form");
    check([](TestTable& t) { return t.set_name("New"); }, "character form");
}

// NoKey and NoDatabase set up a refusal and still expect true with no calls, which shows that a
// missing part ends the matter before the database object is asked.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableSetName,
    ::testing::Values(SetNameCase{"NoKeyNoDatabase", false, false, false, true, {}},
                      SetNameCase{"NoKey", false, true, true, true, {}},
                      SetNameCase{"NoDatabase", true, false, true, true, {}},
                      SetNameCase{"Accepted", true, true, false, true, {"set_name 0 New"}},
                      SetNameCase{"Refused", true, true, true, false, {"set_name 0 New"}}),
    [](const ::testing::TestParamInfo<SetNameCase>& info) { return std::string(info.param.name); });

// What is passed on is the stored name, also for a null character string, which stores the
// empty name; and the database object's ZtString form of set_name is the one asked.
TEST(TableSetName, PassesTheStoredNameOn) {
    ZtDbRecordingDbObj db;
    TestTable table(&db, ZtString("Old"));
    table.set_table_key(db.make_key(db.add_item("Old")));
    EXPECT_TRUE(table.set_name(static_cast<const char*>(nullptr)));
    EXPECT_STREQ(table.get_name().c_str(), "");
    // The space at the end is followed by the empty name, so this is a call that passed an empty
    // string, not a missing one.
    EXPECT_EQ(db.calls(), (Calls{"set_name 0 "}));
}

TEST(TableSetName, DefaultSetNameOfTheDatabaseObjectIsReportedAsItsResultSays) {
    // The library's default set_name answers code NOT_SUPPORTED, which is not ok.
    ::testing::NiceMock<ZtDbMockDbObj> db;
    TestTable table(&db);
    // Without a table key set_name would answer true and not ask the mock at all. The table owns
    // the key and deletes it.
    ZtDbRecordingItemKey* key = new ZtDbRecordingItemKey(100);
    table.set_table_key(key);
    EXPECT_FALSE(table.set_name("New"));
    EXPECT_STREQ(table.get_name().c_str(), "New");
}

TEST(TableName, ChangingItThroughTheReferenceTellsNobody) {
    ZtDbRecordingDbObj db;
    TestTable table(&db);
    table.set_table_key(db.make_key(100));
    // Both a table key and a database object are set, so set_name would have passed this name on.
    // Writing through the reference bypasses that step and leaves the database object with the old
    // name.
    table.get_name() = "Direct";
    const TestTable& constant = table;
    EXPECT_STREQ(constant.get_name().c_str(), "Direct");
    // Both overloads refer to one stored string, so a change through one is seen through the
    // other.
    EXPECT_EQ(&constant.get_name(), &table.get_name());
    EXPECT_TRUE(db.calls().empty());
}

class TableActiveEntry : public ztdb_test::TableTest<> {};

TEST_F(TableActiveEntry, AcceptsValidIndexesOnly) {
    // Index 0 is not valid in an empty table; the refusal leaves NO_INDEX in place.
    EXPECT_FALSE(table_.set_active_entry(0));
    EXPECT_EQ(table_.get_active_entry_index(), NO_INDEX);
    fill({"A", nullptr, "C"});
    struct Case {
        unsigned int index;
        bool accepted;
    };
    // Slot 1 is empty and still accepted: only the range counts, not whether a key is there.
    // NO_INDEX is refused like any index from 3 up, so the active entry is cleared with
    // reset_active_entry instead.
    const Case cases[] = {{0, true},  {1, true},         {2, true},
                          {3, false}, {NO_INDEX, false}, {0xFFFFFFFFU, false}};
    for (const Case& c : cases) {
        table_.set_active_entry(2); // a known state before each case
        EXPECT_EQ(table_.set_active_entry(c.index), c.accepted) << c.index;
        // A refused index leaves the earlier choice, here 2, untouched.
        EXPECT_EQ(table_.get_active_entry_index(), c.accepted ? c.index : 2U) << c.index;
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(TableActiveEntry, ResetAnswersTrueAlsoWithNoActiveEntry) {
    EXPECT_TRUE(table_.reset_active_entry());
    EXPECT_EQ(table_.get_active_entry_index(), NO_INDEX);
    fill({"A"});
    table_.set_active_entry(0);
    EXPECT_TRUE(table_.reset_active_entry());
    EXPECT_EQ(table_.get_active_entry_index(), NO_INDEX);
}

class TableOffset : public ztdb_test::TableTest<> {};

TEST_F(TableOffset, AcceptsUpToTheSizeAndIsNotAdjustedByRemovals) {
    // Zero is accepted in an empty table because the offset may equal the size.
    EXPECT_TRUE(table_.set_variable_table_offset(0));
    EXPECT_FALSE(table_.set_variable_table_offset(1));
    fill({"A", "B", "C"});
    // Three is the size, one past the last index; as an active entry the same value would be
    // refused.
    EXPECT_TRUE(table_.set_variable_table_offset(3));
    EXPECT_FALSE(table_.set_variable_table_offset(4));
    EXPECT_FALSE(table_.set_variable_table_offset(0xFFFFFFFFU));
    EXPECT_EQ(table_.get_variable_table_offset(), 3U);
    // erase_entry takes the slot out and shrinks the table, unlike delete_entry, which leaves an
    // empty slot. Erasing 2 and then 0 brings the size from 3 to 1.
    EXPECT_TRUE(table_.erase_entry(2));
    EXPECT_TRUE(table_.erase_entry(0));
    EXPECT_EQ(table_.size(), 1U);
    // The limit is tested only when the offset is set. Now it is 3 with a size of 1, so code that
    // reads it must not take it to be within the table.
    EXPECT_EQ(table_.get_variable_table_offset(), 3U);
    table_.resize(0);
    EXPECT_EQ(table_.get_variable_table_offset(), 3U);
}

class TableQueries : public ztdb_test::TableTest<> {};

TEST_F(TableQueries, ValidIndexesAndEntries) {
    fill({"A", nullptr, "C"});
    struct Case {
        unsigned int index;
        bool index_valid;
        bool entry_valid;
    };
    // An entry is valid when its index is in range and its slot holds a key, so slot 1 separates
    // the two queries.
    const Case cases[] = {{0, true, true},   {1, true, false},         {2, true, true},
                          {3, false, false}, {NO_INDEX, false, false}, {0xFFFFFFFFU, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(table_.is_index_valid(c.index), c.index_valid) << c.index;
        EXPECT_EQ(table_.is_entry_valid(c.index), c.entry_valid) << c.index;
    }
    EXPECT_EQ(table_.size(), 3U);
    EXPECT_TRUE(calls().empty());
}

TEST_F(TableQueries, TableKeyStaysTheTables) {
    ZtDbItemKey* key = db_.make_key(100);
    table_.set_table_key(key);
    // The getter lends the table's own key, not a copy, so the count below stays at 1. The caller
    // must not delete it, as the table does so in its destructor.
    EXPECT_EQ(table_.get_table_key(), key);
    EXPECT_EQ(db_.live_keys(), 1);
}

} // namespace
