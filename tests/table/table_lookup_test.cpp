// The table's lookups and listings: what each asks of the database object and of the
// stored keys, in which order, and what it answers when something is missing.
#include "table_test_support.h"

#include <ztdbmockitemkey_i.h>
#include <ztdbrecordingfailure_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::Return;
using ztdb_test::Calls;
using ztdb_test::TestTable;

class TableLookup : public ztdb_test::TableTest<> {};

TEST_F(TableLookup, ByNameAsksUpToTheFirstMatchOnly) {
    fill({"A", "Dup", "B", "C", "Dup"});
    // The second "Dup" in slot 4 is not reached, as the search ends at slot 1.
    EXPECT_EQ(table_.get_index_by_name(ZtString("Dup")), 1U);
    EXPECT_EQ(calls(), (Calls{"get_name 0", "get_name 1"}));
    // Emptied so that the record below holds the calls of the character form alone.
    db_.clear_calls();
    EXPECT_EQ(table_.get_index_by_name("Dup"), 1U);
    EXPECT_EQ(calls(), (Calls{"get_name 0", "get_name 1"}));
}

TEST_F(TableLookup, ByNamePassesOverEmptySlotsAndAsksEveryKeyWhenNothingMatches) {
    fill({nullptr, "A", nullptr, "B"});
    EXPECT_EQ(table_.get_index_by_name("Z"), NO_INDEX);
    // The number in a call is that of the key's item. fill uses up an item number for an empty
    // slot too, so in these tests item and slot numbers agree.
    EXPECT_EQ(calls(), (Calls{"get_name 1", "get_name 3"}));
}

TEST_F(TableLookup, ByEmptyNameFindsTheFirstEmptyName) {
    fill({"A", "", "B", ""});
    EXPECT_EQ(table_.get_index_by_name(""), 1U);
    // A null character string counts as the empty name, so it finds slot 1 and not an empty slot.
    // The cast selects the character form.
    EXPECT_EQ(table_.get_index_by_name(static_cast<const char*>(nullptr)), 1U);
}

TEST_F(TableLookup, ByNameOnAnEmptyTableAsksNothing) {
    EXPECT_EQ(table_.get_index_by_name("A"), NO_INDEX);
    EXPECT_TRUE(calls().empty());
}

// A derived table's ZtString form decides the answer of the character form too.
class NameLookupTable : public TestTable {
public:
    using TestTable::TestTable;
    // Mutable because the override that fills it is const.
    mutable std::vector<std::string> asked;
    // This override would hide the character form of the base class; the using declaration below
    // brings it back into the class.
    unsigned int get_index_by_name(const ZtString& name) const override {
        asked.emplace_back(name.c_str());
        // A table with one slot could not find index 7 itself, so getting 7 proves that this
        // override answered.
        return 7;
    }
    using TestTable::get_index_by_name;
};

TEST(TableLookupOverride, TheStringFormDecidesTheCharacterForm) {
    ZtDbRecordingDbObj db;
    NameLookupTable table(&db);
    table.place(db.add_item_key("A"));
    // Calling through the base type shows that the character form reaches the override by virtual
    // dispatch, not by the caller's static type.
    const ZtDbObjectTable& base = table;
    EXPECT_EQ(base.get_index_by_name("A"), 7U);
    EXPECT_THAT(table.asked, ElementsAre("A"));
    EXPECT_TRUE(db.calls().empty());
}

TEST_F(TableLookup, ByItemKeyAsksTheStoredKeysInOrder) {
    fill({"A", nullptr, "B", "C"});
    // A separate key object for the item of slot 2. The test keeps ownership: the lookup only
    // passes the pointer to the stored keys.
    const std::unique_ptr<ZtDbItemKey> wanted(db_.make_key(2));
    db_.clear_calls();
    EXPECT_EQ(table_.get_index_by_itemkey(wanted.get()), 2U);
    // The stored key is the one asked, with the wanted key as argument. Slot 1 is empty and is
    // passed over, and key 3 comes after the match.
    EXPECT_EQ(calls(), (Calls{"key 0: same_key 2", "key 2: same_key 2"}));
}

TEST_F(TableLookup, ByNullItemKeyAsksNoKey) {
    fill({"A", "B"});
    db_.clear_calls();
    // A null key is answered before the slots are searched.
    EXPECT_EQ(table_.get_index_by_itemkey(nullptr), NO_INDEX);
    EXPECT_TRUE(calls().empty());
}

TEST_F(TableLookup, ByItemKeyWithNoMatch) {
    fill({"A", "B"});
    // No stored key belongs to item 9, so both are asked and both say no.
    const std::unique_ptr<ZtDbItemKey> wanted(db_.make_key(9));
    db_.clear_calls();
    EXPECT_EQ(table_.get_index_by_itemkey(wanted.get()), NO_INDEX);
    EXPECT_EQ(calls(), (Calls{"key 0: same_key 9", "key 1: same_key 9"}));
}

// The match is same_key's answer alone: the very pointer a slot holds is not found when its
// key says no, and another object is found when the key says yes.
TEST(TableLookupByItemKey, DecidedBySameKeyNotByPointer) {
    TestTable table;
    // The table takes ownership of placed keys and deletes them, hence the plain new. NiceMock
    // keeps calls without an expectation from printing warnings.
    auto* first = new ::testing::NiceMock<ZtDbMockItemKey>();
    auto* second = new ::testing::NiceMock<ZtDbMockItemKey>();
    table.place(first);
    table.place(second);
    ::testing::NiceMock<ZtDbMockItemKey> other;
    {
        ::testing::InSequence order;
        // The sequence fixes slot order within a lookup as well as the order of the two lookups.
        // Since first denies itself, the search must go on to second.
        EXPECT_CALL(*first, same_key(first)).WillOnce(Return(false));
        EXPECT_CALL(*second, same_key(first)).WillOnce(Return(false));
        EXPECT_CALL(*first, same_key(&other)).WillOnce(Return(false));
        EXPECT_CALL(*second, same_key(&other)).WillOnce(Return(true));
    }
    EXPECT_EQ(table.get_index_by_itemkey(first), NO_INDEX);
    EXPECT_EQ(table.get_index_by_itemkey(&other), 1U);
    // Set before the table goes out of scope at the end of the test, when it deletes its keys.
    // Without Times each is expected exactly once, and outside the sequence block their order is
    // free.
    EXPECT_CALL(*first, destroyed());
    EXPECT_CALL(*second, destroyed());
}

TEST_F(TableLookup, ItemKeyByIndex) {
    fill({"A", nullptr});
    EXPECT_EQ(ztdb_test::key_id(table_, 0), 0);
    EXPECT_EQ(table_.get_itemkey_by_index(1), nullptr);
    // Index 2 equals the size and is the first one out of range. It gives null just as the empty
    // slot 1 does.
    EXPECT_EQ(table_.get_itemkey_by_index(2), nullptr);
    EXPECT_EQ(table_.get_itemkey_by_index(NO_INDEX), nullptr);
    EXPECT_TRUE(calls().empty());
}

TEST_F(TableLookup, NameByIndex) {
    fill({"A", nullptr, ""});
    struct Case {
        unsigned int index;
        bool found;
        const char* name;
        Calls calls;
    };
    // Slots 1 and 2 both yield an empty string, so only the result tells an empty slot from an
    // empty name.
    const Case cases[] = {{0, true, "A", {"get_name 0"}},
                          {1, false, "", {}},
                          {2, true, "", {"get_name 2"}}, // an empty name is still a name
                          {3, false, "", {}},
                          {NO_INDEX, false, "", {}}};
    for (const Case& c : cases) {
        db_.clear_calls();
        // Starts with other text to show that a failed lookup empties the caller's string instead
        // of leaving it.
        ZtString name("previous");
        EXPECT_EQ(table_.get_name_by_index(c.index, name), c.found) << c.index;
        EXPECT_STREQ(name.c_str(), c.name) << c.index;
        EXPECT_EQ(calls(), c.calls) << c.index;
    }
}

TEST_F(TableLookup, EntryByIndex) {
    fill({"A", nullptr});
    const int live = ZtDbRecordingObject::live_count();
    ZtDbRecordingObject previous("previous");
    struct Case {
        unsigned int index;
        bool found;
        Calls calls;
    };
    const Case cases[] = {
        {0, true, {"get_object 0"}}, {1, false, {}}, {2, false, {}}, {NO_INDEX, false, {}}};
    for (const Case& c : cases) {
        db_.clear_calls();
        // Points to a live object so that a failed lookup must be seen to set the pointer to null.
        // The old target is neither deleted nor taken over.
        ZtObject* object = &previous;
        EXPECT_EQ(table_.get_entry(c.index, object), c.found) << c.index;
        // The object handed out belongs to the caller, so it is deleted at the end of each turn;
        // the live count after the loop depends on that.
        const std::unique_ptr<ZtObject> owner(object);
        ASSERT_EQ(object != nullptr, c.found) << c.index;
        if (object != nullptr) {
            EXPECT_EQ(ZtDbRecordingObject::payload_of(*object), "p0");
        }
        EXPECT_EQ(calls(), c.calls) << c.index;
    }
    EXPECT_EQ(ZtDbRecordingObject::live_count(), live + 1); // `previous` only
}

TEST_F(TableLookup, EntryRefusedLeavesWhatTheDatabaseObjectHandedOut) {
    fill({"A"});
    db_.refuse("get_object");
    ZtObject* object = nullptr;
    EXPECT_FALSE(table_.get_entry(0, object));
    EXPECT_EQ(object, nullptr);
    db_.set_object_handed_out_on_refusal(true);
    // The result alone does not settle ownership: with false the pointer may still hold an object,
    // which the caller must then delete.
    EXPECT_FALSE(table_.get_entry(0, object));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(ZtDbRecordingObject::payload_of(*object), "p0");
    delete object;
}

TEST_F(TableLookup, ListsNamesAndIndicesOfValidEntriesInOrder) {
    fill({"A", nullptr, "B", "A", nullptr, ""});
    ZtArray<ZtString> names;
    // A leftover element, to show that the listing replaces the contents instead of adding to
    // them.
    names.append(ZtString("stale"));
    EXPECT_TRUE(table_.list_by_name(names));
    std::vector<std::string> listed;
    for (std::uint64_t i = 0; i < names.count(); ++i) {
        listed.emplace_back(names.data()[i].c_str());
    }
    // Repeated and empty names are listed too; only empty slots are left out. A place in this list
    // is therefore not a slot: "B" is second here but sits in slot 2.
    EXPECT_THAT(listed, ElementsAre("A", "B", "A", ""));
    EXPECT_EQ(calls(), (Calls{"get_name 0", "get_name 2", "get_name 3", "get_name 5"}));

    ZtArray<unsigned int> indices;
    indices.append(99);
    db_.clear_calls();
    table_.list_by_valid_indices(indices);
    // The same order as the names, so the two lists pair up element by element: the third name
    // belongs to slot 3.
    EXPECT_THAT(std::vector<unsigned int>(indices.data(), indices.data() + indices.count()),
                ElementsAre(0U, 2U, 3U, 5U));
    EXPECT_EQ(table_.n_valid_entries(), 4U);
    EXPECT_EQ(table_.size(), 6U);
    EXPECT_TRUE(calls().empty());
}

TEST_F(TableLookup, ListsOfAnEmptyTableLeaveNoBlock) {
    ZtArray<unsigned int> indices;
    // Gives the array a block first, so that the null data pointer below shows it was released.
    for (unsigned int i = 0; i < 5; ++i) {
        indices.append(i);
    }
    table_.list_by_valid_indices(indices);
    EXPECT_EQ(indices.data(), nullptr);
    EXPECT_EQ(indices.capacity(), 0U);
    EXPECT_EQ(indices.count(), 0U);
    ZtArray<ZtString> names;
    names.append(ZtString("stale"));
    EXPECT_TRUE(table_.list_by_name(names));
    EXPECT_EQ(names.data(), nullptr);
    EXPECT_EQ(names.capacity(), 0U);
    EXPECT_EQ(table_.n_valid_entries(), 0U);
}

// The listings empty the caller's array through its own virtual operations.
template <class T>
class WatchedArray : public ZtArray<T> {
public:
    // Each override notes its arguments and then forwards to the base, so the array behaves as
    // usual. The keep flag is written as 0 or 1.
    std::vector<std::string> calls;
    void set_size(std::uint64_t count, bool keep) override {
        calls.push_back("set_size " + std::to_string(count) + " " + std::to_string(keep));
        ZtArray<T>::set_size(count, keep);
    }
    void set_capacity(std::uint64_t capacity, bool keep) override {
        calls.push_back("set_capacity " + std::to_string(capacity) + " " + std::to_string(keep));
        ZtArray<T>::set_capacity(capacity, keep);
    }
};

TEST_F(TableLookup, ListingsEmptyTheArrayThroughItsVirtualOperations) {
    fill({"A", "B", "C"});
    WatchedArray<ZtString> names;
    names.append(ZtString("stale"));
    EXPECT_TRUE(table_.list_by_name(names));
    // Appends grow the block by the append policy, never through set_capacity.
    EXPECT_THAT(names.calls, ElementsAre("set_size 0 0", "set_capacity 0 0"));
    // The capacity was 0 before the three appends, so growth goes beyond the count needed.
    EXPECT_EQ(names.capacity(), 4U);
    WatchedArray<unsigned int> indices;
    table_.list_by_valid_indices(indices);
    // The two calls are made even for an array that is already empty.
    EXPECT_THAT(indices.calls, ElementsAre("set_size 0 0", "set_capacity 0 0"));
    EXPECT_EQ(indices.count(), 3U);
}

// Without a database object: the lookups that need names or objects fail, the others work.
TEST(TableLookupWithoutDatabase, OnlyTheSlotLookupsWork) {
    // Declared before the table so that it outlives it: the keys it made are destroyed with the
    // table.
    ZtDbRecordingDbObj db; // makes the keys; the table does not know it
    TestTable table;
    table.place(db.add_item_key("A"));
    table.place(nullptr);
    table.place(db.add_item_key("B"));
    EXPECT_EQ(table.get_index_by_name("A"), NO_INDEX);
    EXPECT_EQ(table.get_index_by_name(ZtString("")), NO_INDEX);
    ZtString name("previous");
    EXPECT_FALSE(table.get_name_by_index(0, name));
    // The string is emptied even though there is no database object to ask.
    EXPECT_STREQ(name.c_str(), "");
    ZtDbRecordingObject previous;
    ZtObject* object = &previous;
    EXPECT_FALSE(table.get_entry(0, object));
    EXPECT_EQ(object, nullptr);
    ZtArray<ZtString> names;
    names.append(ZtString("kept"));
    // Kept to show that list_by_name gives up before touching the array, unlike get_name_by_index
    // and get_entry, which reset their output on failure.
    const ZtString* block = names.data();
    EXPECT_FALSE(table.list_by_name(names));
    EXPECT_EQ(names.data(), block);
    EXPECT_EQ(names.count(), 1U);
    EXPECT_STREQ(names.data()[0].c_str(), "kept");

    EXPECT_EQ(ztdb_test::key_id(table, 0), 0);
    // Here keys are added directly and the empty slot uses up no item number, so item 1 is "B" in
    // slot 2.
    const std::unique_ptr<ZtDbItemKey> wanted(db.make_key(1));
    db.clear_calls();
    EXPECT_EQ(table.get_index_by_itemkey(wanted.get()), 2U);
    ZtArray<unsigned int> indices;
    table.list_by_valid_indices(indices);
    EXPECT_THAT(std::vector<unsigned int>(indices.data(), indices.data() + indices.count()),
                ElementsAre(0U, 2U));
    EXPECT_EQ(table.n_valid_entries(), 2U);
    EXPECT_EQ(db.calls(), (Calls{"key 0: same_key 1", "key 1: same_key 1"}));
}

// Exceptions of the database object pass to the caller; a listing keeps what it appended.
TEST_F(TableLookup, ExceptionsPassThrough) {
    fill({"A", "B", "C"});
    // The second get_name call throws, after "A" was appended and before "B" could be.
    db_.throw_on("get_name", 2);
    ZtArray<ZtString> names;
    EXPECT_THROW(table_.list_by_name(names), ZtDbRecordingFailure);
    ASSERT_EQ(names.count(), 1U);
    EXPECT_STREQ(names.data()[0].c_str(), "A");
    db_.clear_faults();
    // Without a number the fault strikes from the first call on and stays armed, so both lookups
    // below throw.
    db_.throw_on("get_name");
    EXPECT_THROW(table_.get_index_by_name("C"), ZtDbRecordingFailure);
    ZtString name;
    EXPECT_THROW(table_.get_name_by_index(0, name), ZtDbRecordingFailure);
    db_.throw_on("get_object");
    ZtObject* object = nullptr;
    EXPECT_THROW(table_.get_entry(0, object), ZtDbRecordingFailure);
    EXPECT_EQ(object, nullptr);
}

} // namespace
