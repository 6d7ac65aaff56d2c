// The owning helpers, adopt_entry, and a table that loads itself by walking its database
// object through the recording double's iterator.
#include <ztdbobjecttable_i.h>
#include <ztdbowned_i.h>
#include <ztdbtesting_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

// Loads one entry per item the database object's iterator visits, cloning each key (the
// iterator keeps its own).
class WalkingTable : public ZtDbObjectTable {
public:
    // The database object stays the caller's: the tests pass the address of a local and go on
    // using it after the table is gone.
    explicit WalkingTable(ZtDbObj* db_obj) : ZtDbObjectTable(db_obj, "walked") {}
    using ZtDbObjectTable::adopt_entry;
    // Without an iterator it returns false before adopting anything, so a refused load leaves the
    // table as it was.
    bool load_entries() override {
        const std::unique_ptr<ZtDbIterator> items = ztdb::create_iterator(*db_obj_, table_key_);
        if (items == nullptr) {
            return false;
        }
        for (const ZtDbItemKey* key = items->first(); key != nullptr; key = items->next()) {
            // The iterator destroys its key when it moves on, so adopting that pointer itself
            // would leave the table with a dangling entry. The clone belongs to the table, which
            // destroys it.
            adopt_entry(ztdb::clone(*key));
        }
        return true;
    }
    const ZtString* get_entry_type() const override { return nullptr; }
};

// Accepts the items whose names start with `prefix`.
class PrefixFilter : public ZtDbFilter {
public:
    explicit PrefixFilter(std::string prefix) : prefix_(std::move(prefix)) {}
    const char* module_name() const override { return "tests"; }
    // A name shorter than the prefix is compared whole and simply fails to match, and an empty
    // prefix accepts every name. With "keep", the name "keep 1" is cut to "keep" and passes, while
    // "drop" does not.
    bool accept(const ZtDbObj& db_obj, const ZtDbItemKey* key) const override {
        return db_obj.get_name(key).view().substr(0, prefix_.size()) == prefix_;
    }

private:
    std::string prefix_;
};

TEST(RecordingIterator, VisitsTheItemsInIdOrderAndKeepsItsKey) {
    ZtDbRecordingDbObj db;
    db.add_item("a");
    db.add_item("b");
    db.add_item("c");
    const std::unique_ptr<ZtDbIterator> items = ztdb::create_iterator(db);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->n_items(), 3U);
    EXPECT_EQ(items->get_db_obj(), &db);
    EXPECT_EQ(items->get_parent_key(), nullptr);
    std::vector<std::string> names;
    for (const ZtDbItemKey* key = items->first(); key != nullptr; key = items->next()) {
        // The downcast holds because the recording object makes keys of this concrete type. The id
        // leads back to the name through name_of.
        names.push_back(db.name_of(static_cast<const ZtDbRecordingItemKey*>(key)->id()));
        EXPECT_EQ(db.live_keys(), 1); // only the one it stands on
        EXPECT_EQ(items->current_item(), key);
    }
    EXPECT_THAT(names, ElementsAre("a", "b", "c"));
    EXPECT_TRUE(items->is_done());
    EXPECT_EQ(items->next(), nullptr);
    // The const reference selects the const form of current_item, which must also answer null once
    // the walk is over.
    const ZtDbIterator& walked = *items;
    EXPECT_EQ(walked.current_item(), nullptr);
}

TEST(RecordingIterator, FiltersAndCanBeRefused) {
    ZtDbRecordingDbObj db;
    db.add_item("keep 1");
    db.add_item("drop");
    db.add_item("keep 2");
    // Declared before the iterator, the filter is destroyed after it, so the iterator's pointer to
    // it stays valid.
    const PrefixFilter filter("keep");
    const std::unique_ptr<ZtDbIterator> items = ztdb::create_iterator(db, nullptr, &filter);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->n_items(), 2U);
    ASSERT_NE(items->first(), nullptr);
    EXPECT_THAT(items->current_item(), ztdb::testing::IsKeyNamed(db, "keep 1"));
    EXPECT_THAT(items->next(), ztdb::testing::IsKeyNamed(db, "keep 2"));
    // Taking the filter away changes the count at once, from 2 to 3, on the same iterator.
    EXPECT_TRUE(items->set_filter(nullptr));
    EXPECT_EQ(items->n_items(), 3U);

    db.refuse("create_iterator");
    EXPECT_EQ(ztdb::create_iterator(db), nullptr);
}

TEST(TableLoading, ATableFillsItselfThroughTheIterator) {
    ZtDbRecordingDbObj db;
    db.add_item("first");
    db.add_item("second");
    {
        // The inner scope ends the table's life before the second key count, which then falls from
        // 2 to 0 because the table destroys the clones it adopted.
        WalkingTable table(&db);
        ASSERT_TRUE(table.load_entries());
        EXPECT_EQ(table.size(), 2U);
        EXPECT_THAT(table, ztdb::testing::HasEntryNamed(0, "first"));
        EXPECT_THAT(table, ztdb::testing::HasEntryNamed(1, "second"));
        EXPECT_EQ(db.live_keys(), 2); // the clones; the iterator's keys are gone
    }
    EXPECT_EQ(db.live_keys(), 0);
    db.refuse("create_iterator");
    WalkingTable refused(&db);
    EXPECT_FALSE(refused.load_entries());
    EXPECT_EQ(refused.size(), 0U);
}

TEST(OwnedHelpers, HandOverWhatIsNewAndDestroyWhatCameWithARefusal) {
    ZtDbRecordingDbObj db;
    // This key lives through the whole test and is the 1 in the later counts of live keys.
    const std::unique_ptr<ZtDbItemKey> a(db.add_item_key("A", "pa"));
    {
        const std::unique_ptr<ZtDbItemKey> copy = ztdb::clone(*a);
        EXPECT_THAT(copy.get(), ztdb::testing::IsSameKeyAs(*a));
        const std::unique_ptr<ZtDbItemKey> found = ztdb::find_key(db, nullptr, "A");
        EXPECT_THAT(found.get(), ztdb::testing::IsSameKeyAs(*a));
        EXPECT_EQ(ztdb::find_key(db, nullptr, "missing"), nullptr);
        const std::string name = "A";
        const std::unique_ptr<ZtDbItemKey> by_string = ztdb::find_key(db, nullptr, name);
        EXPECT_THAT(by_string.get(), ztdb::testing::IsSameKeyAs(*a));
        // Four keys are alive: the original, the clone and the two found by name. The search for
        // "missing" gave null and made none.
        EXPECT_EQ(db.live_keys(), 4);
    }
    EXPECT_EQ(db.live_keys(), 1);

    // The count is static and so shared by all recording objects in the program, which is why
    // later checks compare with this starting value and not with a fixed number.
    const int objects = ZtDbRecordingObject::live_count();
    // Starting from FAILED shows that get_object writes the answer on success too.
    ZtResult answer = ZtResult::FAILED;
    std::unique_ptr<ZtObject> object = ztdb::get_object(db, a.get(), &answer);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(ZtDbRecordingObject::payload_of(*object), "pa");
    // The object must go before the final count, or it would stand one above the starting value.
    object.reset();

    // The double now hands out an object even while it refuses. The helper has to destroy that
    // object and answer null, which the unchanged live count proves.
    db.set_object_handed_out_on_refusal(true);
    db.refuse("get_object");
    db.set_refusal_code(ZtResult::BUSY);
    EXPECT_EQ(ztdb::get_object(db, a.get(), &answer), nullptr);
    EXPECT_EQ(answer, ZtResult::BUSY);
    EXPECT_EQ(ZtDbRecordingObject::live_count(), objects);

    std::unique_ptr<ZtDbItemKey> appended;
    EXPECT_TRUE(ztdb::append_object(db, ZtDbRecordingObject("pb"), appended).ok());
    ASSERT_NE(appended, nullptr);
    db.set_key_handed_back_on_refusal(true);
    db.refuse("append_object");
    // The refusal code set earlier still applies, hence BUSY. On refusal the helper destroys the
    // key handed back and also clears the key left from the successful append, so `appended` is
    // null and only the first key is alive.
    EXPECT_EQ(ztdb::append_object(db, ZtDbRecordingObject("pc"), appended), ZtResult::BUSY);
    EXPECT_EQ(appended, nullptr);
    EXPECT_EQ(db.live_keys(), 1);
}

TEST(OwnedHelpers, GetEntryAnswersTheObjectOrNull) {
    ZtDbRecordingDbObj db;
    const int objects = ZtDbRecordingObject::live_count();
    WalkingTable table(&db);
    table.adopt_entry(std::unique_ptr<ZtDbItemKey>(db.add_item_key("A", "pa")));
    // A null entry still takes a slot, so the size is 2 and index 1 is in range but has no object
    // to give. Index 7 below is out of range and gets the same null.
    table.adopt_entry(nullptr); // an empty slot
    ASSERT_EQ(table.size(), 2U);
    const std::unique_ptr<ZtObject> object = ztdb::get_entry(table, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(ZtDbRecordingObject::payload_of(*object), "pa");
    EXPECT_EQ(ztdb::get_entry(table, 1), nullptr);
    EXPECT_EQ(ztdb::get_entry(table, 7), nullptr);
    db.set_object_handed_out_on_refusal(true);
    db.refuse("get_object");
    EXPECT_EQ(ztdb::get_entry(table, 0), nullptr);
    // The one extra object is the one still held above; the one handed out with the refusal has
    // been destroyed.
    EXPECT_EQ(ZtDbRecordingObject::live_count(), objects + 1);
}

} // namespace
