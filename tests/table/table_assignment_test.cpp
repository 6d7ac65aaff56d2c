// Assigning tables: the target takes the source's state and clones of its keys, made before
// anything in the target changes, and destroys the keys it held; no key is ever held by two
// tables.
#include "table_test_support.h"

#include <ztdbrecordingfailure_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ztdb_test::Calls;
using ztdb_test::slot_ids;
using ztdb_test::TestTable;

// Checks what table assignment does to keys, using a source and a target that differ in name,
// database object, slots, table key, active index, offset and resizable flag, so that any property
// left uncopied or copied too early shows up. Each test starts from six live keys, three per
// table, and runs one assignment. Results are judged in three ways: by key ids, by key addresses,
// and by the log and ledger of clones and destructions kept through `db_`. Clones report the id of
// their original, so only addresses can tell a clone from a shared key.
class TableAssignment : public ztdb_test::TableTest<> {
protected:
    TableAssignment()
        : source_(&db_, ZtString("Source")), target_(&other_db_, ZtString("Target")) {}

    void SetUp() override {
        fill(source_, {"A", nullptr, "C"}); // keys 0 and 2
        source_.set_table_key(db_.make_key(100));
        source_.set_resizable(true);
        source_.set_active_entry(2);
        source_.set_variable_table_offset(3);
        fill(target_, {"X", "Y"}); // keys 3 and 4
        target_.set_table_key(db_.make_key(101));
        target_.set_active_entry(0);
        target_.set_variable_table_offset(1);
        // Drops the calls made while filling the tables, since the tests match the log exactly or
        // expect it to be empty.
        db_.clear_calls();
    }

    // Returns the table key first, then one pointer per slot, with null for an empty slot; the
    // source gives {100, 0, null, 2} by id.
    static std::vector<const ZtDbItemKey*> keys_of(const TestTable& table) {
        std::vector<const ZtDbItemKey*> keys{table.get_table_key()};
        for (unsigned int i = 0; i < table.size(); ++i) {
            keys.push_back(table.get_itemkey_by_index(i));
        }
        return keys;
    }

    // Compares with the values set in `SetUp`; `resizable` is never set on the target, so true
    // could only have come from the source.
    void expect_target_unchanged() {
        EXPECT_STREQ(target_.get_name().c_str(), "Target");
        EXPECT_EQ(target_.db_obj(), &other_db_);
        EXPECT_THAT(slot_ids(target_), ElementsAre(3, 4));
        EXPECT_EQ(ZtDbRecordingItemKey::describe(target_.get_table_key()), "101");
        EXPECT_EQ(target_.get_active_entry_index(), 0U);
        EXPECT_EQ(target_.get_variable_table_offset(), 1U);
        EXPECT_FALSE(target_.resizable());
    }

    // Declared before the tables because `target_` is constructed with its address, and members
    // are destroyed in reverse order, so it outlives them.
    ZtDbRecordingDbObj other_db_;
    TestTable source_;
    TestTable target_;
};

TEST_F(TableAssignment, TakesTheSourcesStateAndClonesOfItsKeys) {
    // Taken before the assignment, so the same list serves to detect shared keys and to show that
    // the source kept its own.
    const std::vector<const ZtDbItemKey*> source_keys = keys_of(source_);
    target_ = source_;

    EXPECT_STREQ(target_.get_name().c_str(), "Source");
    EXPECT_EQ(target_.db_obj(), &db_);
    EXPECT_THAT(slot_ids(target_), ElementsAre(0, -1, 2));
    EXPECT_EQ(ZtDbRecordingItemKey::describe(target_.get_table_key()), "100");
    EXPECT_EQ(target_.get_active_entry_index(), 2U);
    EXPECT_EQ(target_.get_variable_table_offset(), 3U);
    EXPECT_TRUE(target_.resizable());

    // No key object is held by both tables, and the source is unchanged.
    for (const ZtDbItemKey* key : keys_of(target_)) {
        if (key != nullptr) {
            EXPECT_EQ(std::count(source_keys.begin(), source_keys.end(), key), 0);
        }
    }
    EXPECT_EQ(keys_of(source_), source_keys);
    EXPECT_THAT(slot_ids(source_), ElementsAre(0, -1, 2));
    // Six keys before, plus three clones, minus the target's three old keys.
    EXPECT_EQ(db_.live_keys(), 6);
    EXPECT_THAT(db_.ledger()->destroyed_keys(), UnorderedElementsAre(3, 4, 101));
}

TEST_F(TableAssignment, ClonesEveryKeyBeforeDestroyingAny) {
    target_ = source_;
    const Calls& log = calls();
    // Splits the log at the first destruction; a clone made after it would land in the second part
    // and fail both matches.
    const auto first_destroyed = std::find_if(log.begin(), log.end(), [](const std::string& c) {
        return c.find("destroyed") != std::string::npos;
    });
    EXPECT_THAT(Calls(log.begin(), first_destroyed),
                UnorderedElementsAre("key 100: clone", "key 0: clone", "key 2: clone"));
    EXPECT_THAT(Calls(first_destroyed, log.end()),
                UnorderedElementsAre("key 101: destroyed", "key 3: destroyed", "key 4: destroyed"));
    EXPECT_TRUE(other_db_.calls().empty());
}

TEST_F(TableAssignment, AThrowingEntryCloneLeavesTheTargetAsItWas) {
    // The table gives out its entry keys as const, while arming the failure changes the key.
    auto* key = const_cast<ZtDbRecordingItemKey*>(
        dynamic_cast<const ZtDbRecordingItemKey*>(source_.get_itemkey_by_index(2)));
    ASSERT_NE(key, nullptr);
    key->throw_on_clone(1);
    EXPECT_THROW(target_ = source_, ZtDbRecordingFailure);
    expect_target_unchanged();
    EXPECT_EQ(db_.live_keys(), 6); // the clones made before the throw are gone
    // These are the clones of the table key and of slot 0, made before slot 2 threw; the originals
    // with those ids are still among the six live keys.
    EXPECT_THAT(db_.ledger()->destroyed_keys(), UnorderedElementsAre(100, 0));
}

TEST_F(TableAssignment, AThrowingTableKeyCloneLeavesTheTargetAsItWas) {
    static_cast<ZtDbRecordingItemKey*>(source_.get_table_key())->throw_on_clone(1);
    EXPECT_THROW(target_ = source_, ZtDbRecordingFailure);
    expect_target_unchanged();
    EXPECT_EQ(db_.live_keys(), 6);
    // Nothing was destroyed because the table key is cloned first, so no entry clone existed yet
    // when it threw.
    EXPECT_TRUE(db_.ledger()->destroyed_keys().empty());
}

TEST_F(TableAssignment, ToItselfChangesNothing) {
    const std::vector<const ZtDbItemKey*> keys = keys_of(source_);
    TestTable& same = source_;
    source_ = same;
    EXPECT_EQ(keys_of(source_), keys);
    EXPECT_STREQ(source_.get_name().c_str(), "Source");
    EXPECT_EQ(source_.get_active_entry_index(), 2U);
    EXPECT_EQ(source_.get_variable_table_offset(), 3U);
    EXPECT_TRUE(source_.resizable());
    // An empty log shows that no key was cloned or destroyed, even temporarily.
    EXPECT_TRUE(calls().empty());
}

TEST_F(TableAssignment, FromAnEmptyTableEmptiesTheTarget) {
    const TestTable empty;
    target_ = empty;
    EXPECT_EQ(target_.size(), 0U);
    EXPECT_EQ(target_.get_table_key(), nullptr);
    EXPECT_EQ(target_.db_obj(), nullptr);
    EXPECT_EQ(target_.get_active_entry_index(), NO_INDEX);
    // The target's three keys are gone and nothing was cloned: 6 - 3 = 3.
    EXPECT_EQ(db_.live_keys(), 3); // the source's only
}

TEST_F(TableAssignment, EachTableDestroysOnlyItsOwnKeys) {
    {
        TestTable copy;
        copy = source_;
        // The copy held no keys before, so its three clones add to the six; leaving the scope
        // destroys just those.
        EXPECT_EQ(db_.live_keys(), 9);
    }
    EXPECT_EQ(db_.live_keys(), 6);
    EXPECT_THAT(slot_ids(source_), ElementsAre(0, -1, 2));
    // The source's keys are still alive and usable (a sanitizer build would catch a
    // destroyed one here).
    EXPECT_FALSE(source_.get_itemkey_by_index(0)->same_key(source_.get_itemkey_by_index(2)));
}

} // namespace
