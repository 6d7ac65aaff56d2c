// The table's entry changes: what each asks of the database object, when keys are stored
// or destroyed, where the active entry goes, and which of the table's own virtual
// operations each goes through.
#include "allocation_failure.h"
#include "table_test_support.h"

#include <ztdbrecordingfailure_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ztdb_test::Calls;
using ztdb_test::slot_ids;
using ztdb_test::TestTable;

// A derived table that logs the calls of its overrides, answers is_resizable as told, and
// can veto the reset of the active entry.
class OverridingTable : public TestTable {
public:
    using TestTable::TestTable;

    // Calls in the order they arrive. Setting a table up may add lines of its own, so tests that
    // compare the log clear it first.
    std::vector<std::string> log;
    // True makes the reset fail without reaching the base, so the active index stays as it was and
    // the change that asked for the reset has to give up.
    bool veto_reset = false;
    // With 0 or 1 the answer no longer depends on set_resizable, which lets a test set the two
    // against each other.
    int resizable_answer = -1; // -1: the base answer

    // Logged before the base runs, so a call that is refused or finds a bad index leaves its line
    // too.
    bool delete_entry(unsigned int index) override {
        log.push_back("delete_entry " + std::to_string(index));
        return TestTable::delete_entry(index);
    }
    bool erase_entry(unsigned int index) override {
        log.push_back("erase_entry " + std::to_string(index));
        return TestTable::erase_entry(index);
    }
    // A vetoed reset is logged as well; the log shows that the table asked, not that the reset
    // took place.
    bool reset_active_entry() override {
        log.push_back("reset_active_entry");
        return veto_reset ? false : TestTable::reset_active_entry();
    }

protected:
    // Not logged: tests see its effect through whether append_entry goes ahead.
    bool is_resizable() const override {
        return resizable_answer < 0 ? TestTable::is_resizable() : resizable_answer == 1;
    }
};

// Fixture for the single-scenario tests. Its table_ is an OverridingTable working on db_, so both
// the requests to the database object and the virtual calls can be checked.
class TableChange : public ztdb_test::TableTest<OverridingTable> {};

// Appending.

struct AppendCase {
    const char* name;
    bool resizable;
    bool db_obj;
    bool table_key;
    // The database object answers append_object with a refusal.
    bool refuse;
    // The database object accepts the object but hands back no key, so there is nothing to put in
    // a slot.
    bool without_key;
    // The database object refuses and hands back a key all the same, which the table then has to
    // destroy.
    bool key_on_refusal;
    // The answer expected of append_entry; it also selects which slots and how many live keys the
    // test expects.
    bool appended;
    Calls calls;
};

// GoogleTest finds this by argument-dependent lookup and names the case in failure messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const AppendCase& c, std::ostream* out) {
    *out << c.name;
}

// The tests of this fixture build a table of their own, since whether it gets a database object
// depends on the case.
class TableAppend : public ztdb_test::TableTest<OverridingTable>,
                    public ::testing::WithParamInterface<AppendCase> {};

// An append counts as done only when the object is accepted and a key comes back. In every other
// case the slots and the number of live keys are as before, and in all cases the active index
// stays.
TEST_P(TableAppend, StoresTheKeyHandedBackOnlyOnSuccess) {
    const AppendCase& c = GetParam();
    OverridingTable table(c.db_obj ? &db_ : nullptr);
    // The empty slot uses up an item number too, so the object appended next becomes item 2, not
    // item 1.
    fill(table, {"A", nullptr}); // items 0 and 1
    table.set_resizable(c.resizable);
    table.set_active_entry(1);
    if (c.table_key) {
        // The number 50 is what the expected call "append_object new 50" shows; a table without a
        // key of its own passes null there.
        table.set_table_key(db_.make_key(50));
    }
    if (c.refuse) {
        db_.refuse("append_object");
    }
    db_.set_append_without_key(c.without_key);
    db_.set_key_handed_back_on_refusal(c.key_on_refusal);
    db_.clear_calls();
    // Counted after the table key is made, so that key is in the figure on both sides of the
    // comparison and only the append can change it.
    const int live = db_.live_keys();

    EXPECT_EQ(table.append_entry(ZtDbRecordingObject("new")), c.appended);
    EXPECT_EQ(db_.calls(), c.calls);
    EXPECT_EQ(table.get_active_entry_index(), 1U);
    if (c.appended) {
        EXPECT_THAT(slot_ids(table), ElementsAre(0, -1, 2));
        // The one key more is the key handed back, now held by the new slot.
        EXPECT_EQ(db_.live_keys(), live + 1);
        EXPECT_EQ(db_.payload_of(2), "new");
    } else {
        EXPECT_THAT(slot_ids(table), ElementsAre(0, -1));
        // Holds for the key handed back with a refusal as well: it is created and destroyed within
        // the append, so the balance is zero.
        EXPECT_EQ(db_.live_keys(), live);
    }
}

// The first two cases fail before the database object is asked, hence their empty call lists.
// AcceptedWithoutKey is asked once and still fails, because without a key no slot is added. The
// case names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableAppend,
    ::testing::Values(
        AppendCase{"NotResizable", false, true, false, false, false, false, false, {}},
        AppendCase{"NoDatabaseObject", true, false, false, false, false, false, false, {}},
        AppendCase{
            "Accepted", true, true, false, false, false, false, true, {"append_object new null"}},
        AppendCase{"AcceptedUnderTheTableKey",
                   true,
                   true,
                   true,
                   false,
                   false,
                   false,
                   true,
                   {"append_object new 50"}},
        AppendCase{"AcceptedWithoutKey",
                   true,
                   true,
                   false,
                   false,
                   true,
                   false,
                   false,
                   {"append_object new null"}},
        AppendCase{"RefusedWithoutKey",
                   true,
                   true,
                   false,
                   true,
                   false,
                   false,
                   false,
                   {"append_object new null"}},
        AppendCase{"RefusedWithAKeyThatIsDestroyed",
                   true,
                   true,
                   false,
                   true,
                   false,
                   true,
                   false,
                   {"append_object new null", "key 2: destroyed"}}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

// The flag and the override are set to contradict each other, both ways round. The append follows
// the override each time, so it asks the virtual is_resizable and does not read the flag directly;
// when the answer is no, the database object hears nothing.
TEST_F(TableChange, AppendAsksIsResizableThroughTheVirtualTable) {
    table_.set_resizable(true);
    table_.resizable_answer = 0;
    EXPECT_FALSE(table_.append_entry(ZtDbRecordingObject("x")));
    EXPECT_TRUE(calls().empty());
    table_.set_resizable(false);
    table_.resizable_answer = 1;
    EXPECT_TRUE(table_.append_entry(ZtDbRecordingObject("x")));
    EXPECT_EQ(table_.size(), 1U);
}

// A full block doubles: the third append finds 2 of 2 slots in use and makes 4, the fourth still
// fits, and the fifth makes 8.
TEST_F(TableChange, AppendGrowsByTheArrayPolicy) {
    table_.set_resizable(true);
    std::vector<std::uint64_t> capacities;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(table_.append_entry(ZtDbRecordingObject("x")));
        capacities.push_back(table_.entries().capacity());
    }
    EXPECT_THAT(capacities, ElementsAre(1U, 2U, 4U, 4U, 8U));
    EXPECT_THAT(slot_ids(table_), ElementsAre(0, 1, 2, 3, 4));
}

// The key exists before the array grows, so a growth that throws must not leave it without an
// owner. The table is brought to a full block, and the allocation of the next one is made to fail.
TEST_F(TableChange, AppendWhoseGrowthThrowsDestroysTheNewKey) {
    // The check arms and clears the failing size itself, so it has to run before this test arms
    // its own.
    if (!ztdb_test::allocation_failure_available()) {
        GTEST_SKIP() << "operator new is replaced by the tool running the tests";
    }
    table_.set_resizable(true);
    table_.resize(1024); // a full block of 1024 empty slots
    ASSERT_EQ(table_.entries().capacity(), 1024U);
    // The next append has to double 1024 slots to 2048, and the failure is triggered by that exact
    // byte count. Armed after the resize, so that building the full block cannot set it off.
    ztdb_test::fail_allocation_of_size(2048 * sizeof(ZtDbItemKey*));
    db_.clear_calls();
    EXPECT_THROW(table_.append_entry(ZtDbRecordingObject("x")), std::bad_alloc);
    // Clears the size in case the append did not allocate that many bytes; otherwise a later
    // allocation of the same size, anywhere in the program, would throw.
    ztdb_test::fail_allocation_of_size(0);
    // The order shows that the database object is asked first and that the key it returned is
    // destroyed when the growth fails.
    EXPECT_EQ(calls(), (Calls{"append_object x null", "key 0: destroyed"}));
    EXPECT_EQ(db_.live_keys(), 0);
    // Size and capacity are those from before the append: the old block stays in use.
    EXPECT_EQ(table_.size(), 1024U);
    EXPECT_EQ(table_.entries().capacity(), 1024U);
}

// The exception leaves append_entry with its own type, and as it came before a key was handed
// back, there is neither a new slot nor a live key.
TEST_F(TableChange, AppendPassesTheDatabaseObjectsExceptionOn) {
    table_.set_resizable(true);
    db_.throw_on("append_object");
    EXPECT_THROW(table_.append_entry(ZtDbRecordingObject("x")), ZtDbRecordingFailure);
    EXPECT_EQ(table_.size(), 0U);
    EXPECT_EQ(db_.live_keys(), 0);
}

// Deleting.

struct DeleteCase {
    const char* name;
    bool db_obj;
    unsigned int index;
    // The active index set before the deletion, or NO_INDEX for none.
    unsigned int active_before;
    bool refuse;
    bool veto_reset;
    // The answer expected of delete_entry. An empty slot counts as deleted when there is a
    // database object, though nothing is asked of it.
    bool deleted;
    // May differ from active_before even when the deletion is refused, since the reset comes
    // before the request.
    unsigned int active_after;
    std::vector<int> slots_after; // the ids; -1 for an empty slot
    Calls calls;
    // What the table logs after the line for the delete_entry call itself, which the test adds.
    std::vector<std::string> table_log;
};

void PrintTo(const DeleteCase& c, std::ostream* out) {
    *out << c.name;
}

// As with the appends, each case builds its own table, with or without a database object.
class TableDelete : public ztdb_test::TableTest<OverridingTable>,
                    public ::testing::WithParamInterface<DeleteCase> {};

// A deletion checks the index and the database object, resets the active entry if it is the one
// concerned, asks delete_object and then destroys the key. A stop at one step leaves the later
// ones undone, and the slot itself remains in every case.
TEST_P(TableDelete, DeletesTheObjectThenDestroysTheKey) {
    const DeleteCase& c = GetParam();
    OverridingTable table(c.db_obj ? &db_ : nullptr);
    // Gives the ids 0, -1 and 2: index and item number agree, so "delete_object 2" is the request
    // for index 2.
    fill(table, {"A", nullptr, "C"});
    table.set_active_entry(c.active_before);
    table.veto_reset = c.veto_reset;
    if (c.refuse) {
        db_.refuse("delete_object");
    }
    db_.clear_calls();
    // Cleared last, so that setting up the table and its active entry leaves nothing in the log to
    // compare.
    table.log.clear();

    EXPECT_EQ(table.delete_entry(c.index), c.deleted);
    EXPECT_EQ(table.get_active_entry_index(), c.active_after);
    EXPECT_EQ(slot_ids(table), c.slots_after);
    EXPECT_EQ(db_.calls(), c.calls);
    // The test's own call runs through the override and is logged first; the case lists just what
    // follows it.
    std::vector<std::string> expected_log{"delete_entry " + std::to_string(c.index)};
    expected_log.insert(expected_log.end(), c.table_log.begin(), c.table_log.end());
    EXPECT_EQ(table.log, expected_log);
}

// Keeps the rows of the case tables below short.
constexpr unsigned int kNone = NO_INDEX;

// Three cases fix the order of the steps. In ActiveRefused the active index is lost although the
// key stays, so the reset precedes the request. In ActiveResetVetoed no request is made at all. In
// NoDatabaseObjectEmptySlotActive the reset is not even tried, so the missing database object is
// noticed before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableDelete,
    ::testing::Values(
        DeleteCase{"Accepted",
                   true,
                   2,
                   kNone,
                   false,
                   false,
                   true,
                   kNone,
                   {0, -1, -1},
                   {"delete_object 2", "key 2: destroyed"},
                   {}},
        DeleteCase{"Refused",
                   true,
                   2,
                   kNone,
                   true,
                   false,
                   false,
                   kNone,
                   {0, -1, 2},
                   {"delete_object 2"},
                   {}},
        DeleteCase{"EmptySlot", true, 1, kNone, false, false, true, kNone, {0, -1, 2}, {}, {}},
        DeleteCase{
            "IndexAtTheSize", true, 3, kNone, false, false, false, kNone, {0, -1, 2}, {}, {}},
        DeleteCase{
            "NoIndex", true, NO_INDEX, kNone, false, false, false, kNone, {0, -1, 2}, {}, {}},
        DeleteCase{
            "NoDatabaseObject", false, 0, kNone, false, false, false, kNone, {0, -1, 2}, {}, {}},
        DeleteCase{"NoDatabaseObjectEmptySlotActive",
                   false,
                   1,
                   1,
                   false,
                   false,
                   false,
                   1,
                   {0, -1, 2},
                   {},
                   {}},
        DeleteCase{"ActiveAccepted",
                   true,
                   0,
                   0,
                   false,
                   false,
                   true,
                   kNone,
                   {-1, -1, 2},
                   {"delete_object 0", "key 0: destroyed"},
                   {"reset_active_entry"}},
        DeleteCase{"ActiveRefused",
                   true,
                   0,
                   0,
                   true,
                   false,
                   false,
                   kNone,
                   {0, -1, 2},
                   {"delete_object 0"},
                   {"reset_active_entry"}},
        DeleteCase{"ActiveEmptySlot",
                   true,
                   1,
                   1,
                   false,
                   false,
                   true,
                   kNone,
                   {0, -1, 2},
                   {},
                   {"reset_active_entry"}},
        DeleteCase{"OtherActiveStays",
                   true,
                   0,
                   2,
                   false,
                   false,
                   true,
                   2,
                   {-1, -1, 2},
                   {"delete_object 0", "key 0: destroyed"},
                   {}},
        DeleteCase{"ActiveResetVetoed",
                   true,
                   0,
                   0,
                   false,
                   true,
                   false,
                   0,
                   {0, -1, 2},
                   {},
                   {"reset_active_entry"}}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// Index 1 is active, so deleting index 0 logs no reset, while deleting index 1 logs one after its
// own line.
TEST_F(TableChange, DeleteAsksResetActiveEntryOnlyForTheActiveIndex) {
    fill({"A", "B"});
    table_.set_active_entry(1);
    table_.log.clear();
    EXPECT_TRUE(table_.delete_entry(0));
    EXPECT_THAT(table_.log, ElementsAre("delete_entry 0"));
    EXPECT_TRUE(table_.delete_entry(1));
    EXPECT_THAT(table_.log, ElementsAre("delete_entry 0", "delete_entry 1", "reset_active_entry"));
}

// Deleting empties a slot without closing the gap: the size stays 2 and index 1 is still in range,
// but no key stands there. Code that walks the table has to check the entry, not just the index.
TEST_F(TableChange, AfterDeleteTheIndexStaysValidButNotTheEntry) {
    fill({"A", "B"});
    ASSERT_TRUE(table_.delete_entry(1));
    EXPECT_EQ(table_.size(), 2U);
    EXPECT_TRUE(table_.is_index_valid(1));
    EXPECT_FALSE(table_.is_entry_valid(1));
    EXPECT_EQ(db_.live_keys(), 1);
    EXPECT_FALSE(db_.has_item(1));
}

// Erasing and removing.

TEST_F(TableChange, EraseMovesLaterEntriesAndTheActiveIndexDown) {
    // Traced by ids: erasing index 1 leaves 0, 2, 3, 4, and the active index goes from 3 to 2 so
    // that it still means item 3. Index 3 then holds item 4, above the active entry, so the active
    // index stays. Erasing index 2 removes the active entry, and none is active.
    fill({"A", "B", "C", "D", "E"});
    table_.set_active_entry(3);
    db_.clear_calls();
    EXPECT_TRUE(table_.erase_entry(1));
    EXPECT_THAT(slot_ids(table_), ElementsAre(0, 2, 3, 4));
    EXPECT_EQ(table_.get_active_entry_index(), 2U);
    EXPECT_TRUE(table_.erase_entry(3)); // above the active entry
    EXPECT_EQ(table_.get_active_entry_index(), 2U);
    EXPECT_TRUE(table_.erase_entry(2)); // the active entry itself
    EXPECT_EQ(table_.get_active_entry_index(), NO_INDEX);
    EXPECT_THAT(slot_ids(table_), ElementsAre(0, 2));
    // The requests carry the items' numbers, not the slot indexes, which is why erasing index 3
    // asks for item 4.
    EXPECT_EQ(calls(), (Calls{"delete_object 1", "key 1: destroyed", "delete_object 4",
                              "key 4: destroyed", "delete_object 3", "key 3: destroyed"}));
    // Five entries grew the block through 1, 2 and 4 to 8 slots; three erasures do not give any of
    // it back.
    EXPECT_EQ(table_.entries().capacity(), 8U); // the storage stays
    // The slots vacated at the end must not keep copies of pointers to keys that have moved down
    // or been destroyed.
    EXPECT_TRUE(ztdb_test::spare_slots_null(table_.entries()));
}

// The counterpart of the shift: an active index below the erased one already means the right entry
// and must not be lowered.
TEST_F(TableChange, EraseKeepsAnActiveIndexBelow) {
    fill({"A", "B", "C"});
    table_.set_active_entry(0);
    EXPECT_TRUE(table_.erase_entry(1));
    EXPECT_EQ(table_.get_active_entry_index(), 0U);
}

// An empty slot has no object to delete, so the erasure just closes the gap and makes no request.
TEST_F(TableChange, EraseOfAnEmptySlotRemovesItWithoutAsking) {
    fill({"A", nullptr, "C"});
    db_.clear_calls();
    EXPECT_TRUE(table_.erase_entry(1));
    EXPECT_THAT(slot_ids(table_), ElementsAre(0, 2));
    EXPECT_TRUE(calls().empty());
}

// Holds no expected results, since every case expects the same: both calls fail and the three
// entries stay where they are.
struct EraseFailureCase {
    const char* name;
    bool db_obj;
    unsigned int index;
    bool refuse;
    bool veto_reset;
};

void PrintTo(const EraseFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class TableEraseFailure : public ztdb_test::TableTest<OverridingTable>,
                          public ::testing::WithParamInterface<EraseFailureCase> {};

// An erasure deletes first and closes the gap only if that worked, so a failed deletion leaves the
// slots in place. remove_entry is tried on the same table straight after and has to fail likewise.
TEST_P(TableEraseFailure, MovesNothing) {
    const EraseFailureCase& c = GetParam();
    OverridingTable table(c.db_obj ? &db_ : nullptr);
    fill(table, {"A", "B", "C"});
    table.set_active_entry(1);
    table.veto_reset = c.veto_reset;
    if (c.refuse) {
        db_.refuse("delete_object");
    }
    EXPECT_FALSE(table.erase_entry(c.index));
    EXPECT_FALSE(table.remove_entry(c.index));
    EXPECT_THAT(slot_ids(table), ElementsAre(0, 1, 2));
    // The keys come from db_ even in the case whose table has no database object, so they are
    // counted there as well.
    EXPECT_EQ(db_.live_keys(), 3);
    // A refusal by the database object comes after the reset of the active entry.
    EXPECT_EQ(table.get_active_entry_index(), c.refuse && c.index == 1 && c.db_obj ? NO_INDEX : 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableEraseFailure,
    ::testing::Values(EraseFailureCase{"NoDatabaseObject", false, 1, false, false},
                      EraseFailureCase{"IndexAtTheSize", true, 3, false, false},
                      EraseFailureCase{"NoIndex", true, NO_INDEX, false, false},
                      EraseFailureCase{"Refused", true, 0, true, false},
                      EraseFailureCase{"ActiveRefused", true, 1, true, false},
                      EraseFailureCase{"ActiveResetVetoed", true, 1, false, true}),
    [](const ::testing::TestParamInfo<EraseFailureCase>& info) {
        return std::string(info.param.name);
    });

// With no entry above the erased one there is nothing to move down; the table just gets shorter.
TEST_F(TableChange, EraseOfTheLastIndexMovesNothing) {
    fill({"A", "B"});
    EXPECT_TRUE(table_.erase_entry(1));
    EXPECT_THAT(slot_ids(table_), ElementsAre(0));
}

// No "delete_entry" line follows, so erase_entry reaches the deletion without the virtual call,
// and an override of delete_entry does not see erasures. Emptying the table with resize(0)
// differs: it does go through the override.
TEST_F(TableChange, EraseUsesTheClassesOwnDeleteEntry) {
    fill({"A", "B"});
    table_.log.clear();
    EXPECT_TRUE(table_.erase_entry(0));
    EXPECT_THAT(table_.log, ElementsAre("erase_entry 0"));
}

// The logged line shows that remove_entry makes a virtual call, so an override of erase_entry also
// governs removals.
TEST_F(TableChange, RemoveGoesThroughEraseEntry) {
    fill({"A", "B"});
    table_.log.clear();
    EXPECT_TRUE(table_.remove_entry(0));
    EXPECT_THAT(table_.log, ElementsAre("erase_entry 0"));
    EXPECT_THAT(slot_ids(table_), ElementsAre(1));
}

// Renaming and replacing.

struct EntryRequestCase {
    const char* name;
    bool db_obj;
    unsigned int index;
    bool refuse;
    // The answer expected of the table, and whether the item really changes.
    bool accepted;
    // Whether the request reaches the database object. Refused is asked but not accepted; an empty
    // slot or a bad index is turned down by the table itself.
    bool asked;
};

void PrintTo(const EntryRequestCase& c, std::ostream* out) {
    *out << c.name;
}

// One set of cases serves both tests below, because renaming and replacing follow the same rules.
class TableEntryRequest : public ztdb_test::TableTest<OverridingTable>,
                          public ::testing::WithParamInterface<EntryRequestCase> {};

// The name belongs to the item in the database object, so a rename is a request alone: the slots
// hold the same keys before and after, whatever the answer.
TEST_P(TableEntryRequest, RenameAsksTheDatabaseObjectAndKeepsTheKey) {
    const EntryRequestCase& c = GetParam();
    OverridingTable table(c.db_obj ? &db_ : nullptr);
    fill(table, {"A", nullptr});
    if (c.refuse) {
        db_.refuse("set_name");
    }
    db_.clear_calls();
    EXPECT_EQ(table.rename_entry(c.index, ZtString("New")), c.accepted);
    EXPECT_EQ(db_.calls(),
              c.asked ? Calls{"set_name " + std::to_string(c.index) + " New"} : Calls{});
    // Item 0 is looked at even when the case names another index, so a request that went to the
    // wrong item would show here.
    EXPECT_EQ(db_.name_of(0), c.accepted ? "New" : "A");
    EXPECT_THAT(slot_ids(table), ElementsAre(0, -1));
}

// Same course as the rename, with the payload in place of the name; the new object lives under the
// old key.
TEST_P(TableEntryRequest, ReplaceAsksTheDatabaseObjectAndKeepsTheKey) {
    const EntryRequestCase& c = GetParam();
    OverridingTable table(c.db_obj ? &db_ : nullptr);
    fill(table, {"A", nullptr});
    if (c.refuse) {
        db_.refuse("replace_object");
    }
    db_.clear_calls();
    EXPECT_EQ(table.replace_entry(c.index, ZtDbRecordingObject("new")), c.accepted);
    EXPECT_EQ(db_.calls(),
              c.asked ? Calls{"replace_object " + std::to_string(c.index) + " new"} : Calls{});
    // "p0" is the payload item 0 has from the filling, so it must still be there unless the
    // replacement was accepted.
    EXPECT_EQ(db_.payload_of(0), c.accepted ? "new" : "p0");
    EXPECT_THAT(slot_ids(table), ElementsAre(0, -1));
}

// IndexAtTheSize uses 2, the first index past the two slots. Every case but the first two has to
// stop before the request.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableEntryRequest,
    ::testing::Values(EntryRequestCase{"Accepted", true, 0, false, true, true},
                      EntryRequestCase{"Refused", true, 0, true, false, true},
                      EntryRequestCase{"EmptySlot", true, 1, false, false, false},
                      EntryRequestCase{"IndexAtTheSize", true, 2, false, false, false},
                      EntryRequestCase{"NoDatabaseObject", false, 0, false, false, false}),
    [](const ::testing::TestParamInfo<EntryRequestCase>& info) {
        return std::string(info.param.name);
    });

// Renaming, replacing, appending and growing keep both values. The active index is compared before
// the deletions, because erasing index 0 would lower it from 1 to 0; the offset of 2 outlasts even
// the emptying, though it then exceeds the size.
TEST_F(TableChange, ChangesLeaveTheActiveEntryAndTheOffset) {
    fill({"A", "B"});
    table_.set_resizable(true);
    table_.set_active_entry(1);
    table_.set_variable_table_offset(2);
    EXPECT_TRUE(table_.rename_entry(1, ZtString("X")));
    EXPECT_TRUE(table_.replace_entry(1, ZtDbRecordingObject("y")));
    EXPECT_TRUE(table_.append_entry(ZtDbRecordingObject("z")));
    table_.resize(10);
    EXPECT_EQ(table_.get_active_entry_index(), 1U);
    EXPECT_TRUE(table_.delete_entry(0));
    EXPECT_TRUE(table_.erase_entry(0));
    table_.resize(2);
    table_.resize(0);
    EXPECT_EQ(table_.get_variable_table_offset(), 2U);
}

// Resizing.

TEST_F(TableChange, ResizeToZeroDeletesEveryEntryInOrder) {
    // Emptying deletes from index 0 up through the virtual delete_entry and drops the slots
    // afterwards, so the indexes hold good during the pass.
    fill({"A", "B", "C"});
    table_.set_active_entry(1);
    db_.clear_calls();
    table_.log.clear();
    // The answer is false although the table was emptied; each resize checked in these tests
    // answers false, so callers cannot read success from it.
    EXPECT_FALSE(table_.resize(0));
    EXPECT_EQ(table_.size(), 0U);
    EXPECT_EQ(calls(), (Calls{"delete_object 0", "key 0: destroyed", "delete_object 1",
                              "key 1: destroyed", "delete_object 2", "key 2: destroyed"}));
    // The reset appears within the deletion of index 1, the active entry, and not as a separate
    // step of the resize.
    EXPECT_THAT(table_.log, ElementsAre("delete_entry 0", "delete_entry 1", "reset_active_entry",
                                        "delete_entry 2"));
    EXPECT_EQ(table_.get_active_entry_index(), NO_INDEX);
    // Three entries had grown the block to 4 slots, which remain for later entries.
    EXPECT_EQ(table_.entries().capacity(), 4U); // the storage stays
    EXPECT_TRUE(ztdb_test::spare_slots_null(table_.entries()));
    EXPECT_EQ(db_.live_keys(), 0);
}

// The table must end up empty even when an object cannot be deleted. The refused key stays in its
// slot while the pass goes on to the next entry, and is destroyed when the slots are dropped;
// hence "key 1: destroyed" comes last.
TEST_F(TableChange, ResizeToZeroDestroysTheKeysWhoseDeletionFailed) {
    fill({"A", "B", "C"});
    db_.refuse_for_key("delete_object", 1);
    db_.clear_calls();
    EXPECT_FALSE(table_.resize(0));
    EXPECT_EQ(table_.size(), 0U);
    EXPECT_EQ(db_.live_keys(), 0);
    EXPECT_EQ(calls(), (Calls{"delete_object 0", "key 0: destroyed", "delete_object 1",
                              "delete_object 2", "key 2: destroyed", "key 1: destroyed"}));
    EXPECT_TRUE(db_.has_item(1)); // its object stays in the database object
}

// Without a database object each deletion fails before it reaches the reset, so the keys are
// destroyed with the slots while the active index remains 1 in a table of size 0. Code using the
// index afterwards has to check it against the size.
TEST(TableResizeWithoutDatabase, ToZeroEmptiesTheTableAndKeepsTheActiveIndex) {
    // Declared before the table, so it is destroyed after it and outlives the keys the table
    // holds.
    ZtDbRecordingDbObj db;
    TestTable table;
    table.place(db.add_item_key("A"));
    table.place(db.add_item_key("B"));
    table.set_active_entry(1);
    EXPECT_FALSE(table.resize(0));
    EXPECT_EQ(table.size(), 0U);
    EXPECT_EQ(db.live_keys(), 0);
    EXPECT_EQ(table.get_active_entry_index(), 1U);
    EXPECT_EQ(db.calls(), (Calls{"key 0: destroyed", "key 1: destroyed"}));
}

// Shrinking relies on erasures, which need a database object, so resize(1) leaves all three slots.
// Growing just adds empty slots and works without one.
TEST(TableResizeWithoutDatabase, ShrinkingChangesNothingAndGrowingWorks) {
    ZtDbRecordingDbObj db;
    TestTable table;
    table.place(db.add_item_key("A"));
    table.place(db.add_item_key("B"));
    table.place(nullptr);
    EXPECT_FALSE(table.resize(1));
    EXPECT_THAT(slot_ids(table), ElementsAre(0, 1, -1));
    EXPECT_FALSE(table.resize(5));
    EXPECT_THAT(slot_ids(table), ElementsAre(0, 1, -1, -1, -1));
}

// Shrinking makes one virtual erase_entry call for each surplus slot. Going down from index 4
// means that no entry has to move and that the indexes still to come stay right.
TEST_F(TableChange, ShrinkingErasesFromTheTop) {
    fill({"A", "B", "C", "D", "E"});
    db_.clear_calls();
    table_.log.clear();
    EXPECT_FALSE(table_.resize(2));
    EXPECT_THAT(table_.log, ElementsAre("erase_entry 4", "erase_entry 3", "erase_entry 2"));
    EXPECT_THAT(slot_ids(table_), ElementsAre(0, 1));
    EXPECT_EQ(calls(), (Calls{"delete_object 4", "key 4: destroyed", "delete_object 3",
                              "key 3: destroyed", "delete_object 2", "key 2: destroyed"}));
}

// Item 3 cannot be deleted and stays at index 3; erasing index 2 then moves it down to index 2.
// The table ends with 3 slots instead of 2, so the size after a shrink may be above the one asked
// for.
TEST_F(TableChange, ShrinkingGoesOnPastARefusedErasure) {
    fill({"A", "B", "C", "D", "E"});
    db_.refuse_for_key("delete_object", 3);
    table_.log.clear();
    EXPECT_FALSE(table_.resize(2));
    EXPECT_THAT(table_.log, ElementsAre("erase_entry 4", "erase_entry 3", "erase_entry 2"));
    EXPECT_THAT(slot_ids(table_), ElementsAre(0, 1, 3));
    EXPECT_EQ(db_.live_keys(), 3);
}

// Empty slots are the table's own affair: growing reaches neither the database object nor the
// overrides. Nothing is cleared here, so the empty lists at the end cover the whole test.
TEST_F(TableChange, GrowingAddsEmptySlotsAndAsksNothing) {
    EXPECT_FALSE(table_.resize(5));
    EXPECT_THAT(slot_ids(table_), ElementsAre(-1, -1, -1, -1, -1));
    EXPECT_FALSE(table_.resize(5));
    EXPECT_EQ(table_.size(), 5U);
    // Placed behind the five empty slots, at index 5. Those slots were not made by the database
    // object and used up no numbers, so the item is number 0.
    fill({"F"}); // item 0
    EXPECT_FALSE(table_.resize(7));
    EXPECT_THAT(slot_ids(table_), ElementsAre(-1, -1, -1, -1, -1, 0, -1));
    EXPECT_TRUE(ztdb_test::spare_slots_null(table_.entries()));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(table_.log.empty());
}

// The address of the block is compared as well as the capacity, since a new block of the same size
// would otherwise go unnoticed.
TEST_F(TableChange, GrowingWithinTheBlockMakesNoNewOne) {
    table_.reserve_entries(10);
    const ZtDbItemKey* const* block = table_.entries().data();
    EXPECT_FALSE(table_.resize(4));
    table_.resize(2);
    EXPECT_FALSE(table_.resize(10));
    EXPECT_EQ(table_.entries().data(), block);
    EXPECT_EQ(table_.entries().capacity(), 10U);
    EXPECT_THAT(slot_ids(table_), ::testing::Each(-1));
    EXPECT_EQ(table_.size(), 10U);
}

// Growing by resize ends with the capacity that appending the empty slots one at a time
// would reach by the array's policy (doubling from the count of a full block below 64000
// slots, then 4096 slots a step), made in one block, or in none when the block has room:
// the appends themselves would copy the block at each step, hundreds of times for
// millions of slots. A block with spare room (reserved, or left by erasures) fills first,
// so the steps start from its capacity, not from the count.
struct GrowthCase {
    // Names with spaces and commas cannot be used as GoogleTest test names; they reach the reader
    // through PrintTo instead.
    const char* name;
    std::uint64_t capacity; // the block's slots before, reserved
    std::uint64_t count;    // the empty slots in it before
    std::uint64_t erased;   // placed beyond `count` first, then erased from the top
    std::uint64_t target;   // resized to
    // Written out as a figure or a sum of steps, so that it does not depend on the code under
    // test.
    std::uint64_t capacity_after;
    int blocks; // blocks made by the resize
};

void PrintTo(const GrowthCase& c, std::ostream* out) {
    *out << c.name;
}

class TableGrowth : public ::testing::TestWithParam<GrowthCase> {};

// The capacity that a block of `capacity` slots reaches when elements are appended one at a
// time up to `target`: the array's own appends, for targets that cost little that way. The
// count before does not matter, since appends fill the block first.
std::uint64_t capacity_by_appends(std::uint64_t capacity, std::uint64_t target) {
    ZtArray<ZtDbItemKey*> array;
    array.set_capacity(capacity, false);
    while (array.count() < target) {
        array.append(nullptr);
    }
    return array.capacity();
}

// Sets up a block with a given capacity, count and erased slots, resizes it once, and compares
// capacity and number of blocks. The smaller cases are also checked against real appends.
TEST_P(TableGrowth, ReachesTheAppendPolicysCapacityInOneBlock) {
    if (!ztdb_test::allocation_failure_available()) {
        GTEST_SKIP() << "operator new is replaced by the tool running the tests";
    }
    const GrowthCase& c = GetParam();
    ZtDbRecordingDbObj db;
    TestTable table(&db);
    table.reserve_entries(c.capacity);
    // For 3 kept and 7 erased, ten slots are placed in the block of 16 and the top seven erased,
    // leaving count 3 and capacity 16.
    for (std::uint64_t i = 0; i < c.count + c.erased; ++i) {
        table.place(nullptr);
    }
    for (std::uint64_t i = 0; i < c.erased; ++i) {
        ASSERT_TRUE(table.erase_entry(static_cast<unsigned int>(table.size() - 1)));
    }
    // Makes sure the preparation neither grew nor shrank the block; otherwise the case would start
    // from another capacity than it states.
    ASSERT_EQ(table.entries().capacity(), c.capacity);
    ASSERT_EQ(table.size(), c.count);

    // Counting covers the resize alone, so the blocks made while preparing the table do not add to
    // the figure.
    ztdb_test::count_allocations_from(1);
    EXPECT_FALSE(table.resize(c.target));
    const int blocks = ztdb_test::counted_allocations();
    ztdb_test::count_allocations_from(0);

    EXPECT_EQ(table.entries().capacity(), c.capacity_after);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(table.size(), c.target);
    EXPECT_EQ(table.get_itemkey_by_index(static_cast<unsigned int>(c.target - 1)), nullptr);
    EXPECT_TRUE(ztdb_test::spare_slots_null(table.entries()));
    // Real appends copy the whole block at each step of 4096 slots, so the cases with millions of
    // slots rest on their written figures.
    if (c.target <= 300000) {
        EXPECT_EQ(capacity_by_appends(c.capacity, c.target), c.capacity_after);
    }
    // True for the cases with erasures too, as the erased slots were empty.
    EXPECT_TRUE(db.calls().empty());
}

// From 2 slots, a target of 9 doubles through 4 and 8 to 16. Near the switch, 63998 still doubles,
// to 127996, while 63999 goes up by one step to 68095. For 1,000,000 the doubling ends at 65536;
// the remaining 934464 slots take 228.1 steps of 4096, so 229.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableGrowth,
    ::testing::Values(
        GrowthCase{"empty to 5", 0, 0, 0, 5, 8, 1}, GrowthCase{"empty to 1", 0, 0, 0, 1, 1, 1},
        GrowthCase{"2 full to 9", 2, 2, 0, 9, 16, 1},
        GrowthCase{"40000 full to 70000, doubling from the count", 40000, 40000, 0, 70000, 80000,
                   1},
        GrowthCase{"to the size", 4, 4, 0, 4, 4, 0},
        GrowthCase{"within the block", 16, 3, 0, 16, 16, 0},
        GrowthCase{"spare room fills first, then doubles from the capacity", 10, 3, 0, 11, 20, 1},
        GrowthCase{"after erasures, past the block", 16, 3, 7, 17, 32, 1},
        GrowthCase{"after erasures, within the block", 16, 3, 7, 16, 16, 0},
        // The switch to steps follows the count of the full block, not the target.
        GrowthCase{"31999 full to 64000: 63998 still doubles", 31999, 31999, 0, 64000, 127996, 1},
        GrowthCase{"32000 full to 64000", 32000, 32000, 0, 64000, 64000, 1},
        GrowthCase{"63999 full to 64000: one step", 63999, 63999, 0, 64000, 63999 + 4096, 1},
        GrowthCase{"empty to 64000", 0, 0, 0, 64000, 65536, 1},
        GrowthCase{"empty to 65537", 0, 0, 0, 65537, 65536 + 4096, 1},
        GrowthCase{"65536 full to two steps more", 65536, 65536, 0, 65536 + 4097, 65536 + 2 * 4096,
                   1},
        GrowthCase{"after erasures above 64000", 70000, 65000, 5000, 70001, 70000 + 4096, 1},
        GrowthCase{"empty to 1,000,000", 0, 0, 0, 1000000, 65536 + 229 * 4096, 1},
        GrowthCase{"empty to 4,000,000", 0, 0, 0, 4000000, 65536 + 961 * 4096, 1},
        GrowthCase{"100000 full to 3,000,001", 100000, 100000, 0, 3000001, 100000 + 709 * 4096,
                   1}));

// Growing one slot at a time by resize makes the blocks appends make: the array's growth
// sequence, one block per step.
TEST(TableGrowthByOne, FollowsTheAppendGrowthSequence) {
    if (!ztdb_test::allocation_failure_available()) {
        GTEST_SKIP() << "operator new is replaced by the tool running the tests";
    }
    // Seventeen capacities from 1 to 65536 by doubling, then two steps of 4096: nineteen blocks in
    // all.
    std::vector<std::uint64_t> expected;
    for (std::uint64_t capacity = 1; capacity <= 65536; capacity *= 2) {
        expected.push_back(capacity);
    }
    expected.push_back(65536 + 4096);
    expected.push_back(65536 + 2 * 4096);

    ZtDbRecordingDbObj db;
    TestTable table(&db);
    std::vector<std::uint64_t> capacities;
    capacities.reserve(expected.size()); // so that only the table's blocks are counted
    ztdb_test::count_allocations_from(1);
    // Each resize adds a single slot, so a call makes a new block just when the old one is full;
    // the loop ends at 73728 slots, the last capacity expected.
    while (table.size() < 65536 + 2 * 4096) {
        const std::uint64_t before = table.entries().capacity();
        table.resize(table.size() + 1);
        if (table.entries().capacity() != before) {
            capacities.push_back(table.entries().capacity());
        }
    }
    const int blocks = ztdb_test::counted_allocations();
    ztdb_test::count_allocations_from(0);
    EXPECT_EQ(capacities, expected);
    // The capacities alone would not show a block replaced by one of equal size; the count of
    // allocations does.
    EXPECT_EQ(blocks, static_cast<int>(expected.size()));
}

TEST_F(TableChange, ReservedRoomTakesTheAdoptedKeysInOneBlock) {
    fill({"A"});
    // The argument is the room wanted beyond the present entries: 1 in use and 3 more give a
    // capacity of 4.
    table_.reserve_entries(3);
    ASSERT_EQ(table_.entries().capacity(), 4U);
    const ZtDbItemKey* const* block = table_.entries().data();
    table_.place(db_.add_item_key("B"));
    table_.place(nullptr);
    table_.place(db_.add_item_key("C"));
    // The same address after three placements shows that the reserved slots were used and the
    // block was not copied.
    EXPECT_EQ(table_.entries().data(), block);
    EXPECT_THAT(slot_ids(table_), ElementsAre(0, 1, -1, 2));
    table_.reserve_entries(0); // room enough: nothing changes
    EXPECT_EQ(table_.entries().data(), block);
}

// With two entries present, max - 1 more comes to one slot above the limit. The largest 64-bit
// number plus 2 would wrap round to 1 and look like a tiny request, so the check has to hold
// against overflow as well.
TEST_F(TableChange, ReservingAnUnaddressableRoomThrowsBeforeAnythingChanges) {
    fill({"A", "B"});
    const std::uint64_t max = ZtAllocator<ZtDbItemKey*>::max_slots();
    for (const std::uint64_t more : {max - 1, std::numeric_limits<std::uint64_t>::max()}) {
        EXPECT_THROW(table_.reserve_entries(more), std::bad_alloc) << more;
        EXPECT_THAT(slot_ids(table_), ElementsAre(0, 1));
        EXPECT_EQ(table_.entries().capacity(), 2U);
    }
}

// Equal sizes are neither a shrink nor a growth: no erasure, no request and no virtual call is
// made.
TEST_F(TableChange, ResizeToTheSizeDoesNothing) {
    fill({"A", "B"});
    table_.log.clear();
    db_.clear_calls();
    EXPECT_FALSE(table_.resize(2));
    EXPECT_THAT(slot_ids(table_), ElementsAre(0, 1));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(table_.log.empty());
}

// Here the number is the whole new size, not an addition, so the first count past the limit is
// max_slots() + 1. The keys and the block of 2 slots must be intact after the exception.
TEST_F(TableChange, ResizeToAnUnaddressableCountThrowsBeforeAnythingChanges) {
    fill({"A", "B"});
    const std::uint64_t counts[] = {ZtAllocator<ZtDbItemKey*>::max_slots() + 1,
                                    std::numeric_limits<std::uint64_t>::max()};
    for (const std::uint64_t count : counts) {
        EXPECT_THROW(table_.resize(count), std::bad_alloc) << count;
        EXPECT_THAT(slot_ids(table_), ElementsAre(0, 1));
        EXPECT_EQ(table_.entries().capacity(), 2U);
    }
}

// Dropping slots: the keys from the index up are destroyed and their slots go, the database
// object is asked nothing and keeps its items, and an active entry among them is active no
// more.
struct DropCase {
    const char* name;
    // First index to go; at or past the size nothing is dropped.
    std::uint64_t from;
    unsigned int active_before;
    // The ids left, with -1 for an empty slot; the test also derives from them how many keys must
    // have survived.
    std::vector<int> slots_after;
    unsigned int active_after;
};

void PrintTo(const DropCase& c, std::ostream* out) {
    *out << c.name;
}

class TableDrop : public ztdb_test::TableTest<>, public ::testing::WithParamInterface<DropCase> {};

// Unlike a shrinking resize, dropping deletes no objects: the keys go and the items stay, so it
// suits slots whose items are to be kept.
TEST_P(TableDrop, DestroysTheKeysFromTheIndexUpAndAsksNothing) {
    const DropCase& c = GetParam();
    fill({"A", nullptr, "C", "D"});
    if (c.active_before != NO_INDEX) {
        ASSERT_TRUE(table_.set_active_entry(c.active_before));
    }
    db_.clear_calls();
    // Destroyed keys would otherwise be listed among the calls. With that off, an empty list means
    // that no request was made, and the destruction is checked by the number of live keys.
    db_.ledger()->set_key_calls_recorded(false);
    const int live = db_.live_keys();
    const int kept_keys = static_cast<int>(
        std::count_if(c.slots_after.begin(), c.slots_after.end(), [](int id) { return id >= 0; }));

    table_.drop_entries_from(c.from);
    EXPECT_EQ(slot_ids(table_), c.slots_after);
    EXPECT_EQ(table_.get_active_entry_index(), c.active_after);
    // The filling made three keys, for A, C and D. Dropping from index 2 keeps the slots 0 and -1,
    // hence one key, so the number of live keys falls by two.
    EXPECT_EQ(db_.live_keys(), live - (3 - kept_keys));
    EXPECT_TRUE(db_.calls().empty());
    // All four items remain, the one belonging to the empty slot included.
    EXPECT_EQ(db_.n_items(), 4U);
    EXPECT_TRUE(ztdb_test::spare_slots_null(table_.entries()));
}

// FromTheMiddleKeepingAnActiveEntryBelow and AtTheEndNothing show that the active index is cleared
// for dropped slots alone. The last two cases start at the size, 4, and well past it, 9, and
// neither is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableDrop,
    ::testing::Values(DropCase{"All", 0, 3, {}, kNone},
                      DropCase{"FromTheMiddleWithTheActiveEntry", 2, 2, {0, -1}, kNone},
                      DropCase{"FromTheMiddleKeepingAnActiveEntryBelow", 2, 0, {0, -1}, 0},
                      DropCase{"TheLastSlot", 3, 3, {0, -1, 2}, kNone},
                      DropCase{"AtTheEndNothing", 4, 1, {0, -1, 2, 3}, 1},
                      DropCase{"BeyondTheEndNothing", 9, kNone, {0, -1, 2, 3}, kNone}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

} // namespace
