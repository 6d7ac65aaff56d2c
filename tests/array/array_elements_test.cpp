// What the array keeps in its slots: the elements, the default value in every spare slot,
// and, for elements held by value, a constructed element in every slot of the block.
#include "array_test_support.h"

#include <ztdbrecordingdbobj_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

using ztdb_test::append_values;
using ztdb_test::Counted;
using ztdb_test::make_full;
using ztdb_test::spare_slots_default;
using ztdb_test::Values;

// The values come from Values<T>, so one test body serves element types as different as strings
// and pointers. The tests call these helpers through this->, because the base class depends on
// TypeParam and its names are not found otherwise.
template <class T>
class ArrayElements : public ::testing::Test {
protected:
    static T v(int i) { return Values<T>::make(i); }
    // Expects elements 0 .. n - 1 to be v(0) .. v(n - 1).
    static void expect_values(const ZtArray<T>& array, int n) {
        // Stops before the loop can read slots beyond the count. A failed ASSERT in a helper
        // leaves only the helper, so the calling test still runs its remaining checks.
        ASSERT_GE(array.count(), static_cast<std::uint64_t>(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(array.data()[i] == v(i)) << "element " << i;
        }
    }
};
TYPED_TEST_SUITE(ArrayElements, ztdb_test::AllElementTypes, ztdb_test::ElementTypeNames);

TYPED_TEST(ArrayElements, StartsWithNoBlock) {
    const ZtArray<TypeParam> array;
    EXPECT_EQ(array.data(), nullptr);
    EXPECT_EQ(array.capacity(), 0U);
    EXPECT_EQ(array.count(), 0U);
}

TYPED_TEST(ArrayElements, AppendKeepsElementsInOrderAndSpareSlotsDefault) {
    ZtArray<TypeParam> array;
    append_values(array, 5);
    EXPECT_EQ(array.count(), 5U);
    // Appending takes the capacity through 1, 2, 4 and 8, so five elements leave slots 5 to 7
    // spare.
    EXPECT_EQ(array.capacity(), 8U);
    this->expect_values(array, 5);
    EXPECT_TRUE(spare_slots_default(array, 5));
}

TYPED_TEST(ArrayElements, ShrinkingResetsTheDroppedSlots) {
    ZtArray<TypeParam> array;
    append_values(array, 6);
    // Six elements sit in a block of 8, so the block stays and slots 2 to 5 must be reset in
    // place.
    array.set_size(2, true);
    EXPECT_EQ(array.count(), 2U);
    EXPECT_TRUE(spare_slots_default(array, 2));
    // Raising the count again within the capacity shows the default value, not the old one.
    array.set_size(6, true);
    // Slots 2 to 5 are inside the count again but were never assigned, so the default check below
    // starts at 2 and not at the count.
    this->expect_values(array, 2);
    EXPECT_TRUE(spare_slots_default(array, 2));
}

TYPED_TEST(ArrayElements, RemoveLastResetsTheVacatedSlot) {
    ZtArray<TypeParam> array;
    append_values(array, 3);
    array.remove_last();
    EXPECT_EQ(array.count(), 2U);
    // Slot 2 is past the count but still inside the block of 4, so it can be read through data().
    EXPECT_TRUE(array.data()[2] == TypeParam());
    this->expect_values(array, 2);
    EXPECT_EQ(array.capacity(), 4U);
}

struct KeepCase {
    std::uint64_t new_count;
    bool keep;
    int kept; // leading elements that keep their values; the rest read as the default
};

class ArrayKeep : public ::testing::TestWithParam<KeepCase> {};

// Here 10 exceeds the capacity of 4 and needs a new block, where keep decides whether the four
// values are carried over. Counts of 4 or less stay in the old block, so the values below the new
// count survive even with keep false.
TEST_P(ArrayKeep, KeepMattersOnlyForANewBlock) {
    ZtArray<unsigned int> array;
    append_values(array, 4); // count 4, capacity 4
    array.set_size(GetParam().new_count, GetParam().keep);
    // The loop reads new_count slots, so a wrong count has to end the test here.
    ASSERT_EQ(array.count(), GetParam().new_count);
    for (std::uint64_t i = 0; i < GetParam().new_count; ++i) {
        // For {10, true, 4}, slots 0 to 3 hold their old values and slots 4 to 9 read 0. For {10,
        // false, 0}, all ten read 0.
        const unsigned int expected = i < static_cast<std::uint64_t>(GetParam().kept)
                                          ? Values<unsigned int>::make(int(i))
                                          : 0U;
        EXPECT_EQ(array.data()[i], expected) << "element " << i;
    }
    EXPECT_TRUE(spare_slots_default(array, array.count()));
}

// With a new count of 0 the element loop does not run, and the spare slot check covers the whole
// block of 4.
INSTANTIATE_TEST_SUITE_P(Cases, ArrayKeep,
                         ::testing::Values(KeepCase{10, true, 4}, KeepCase{10, false, 0},
                                           KeepCase{3, true, 3}, KeepCase{3, false, 3},
                                           KeepCase{4, false, 4}, KeepCase{0, false, 0}));

TYPED_TEST(ArrayElements, SetCapacityReplacesTheBlockEvenAtTheSameCapacity) {
    ZtArray<TypeParam> array;
    append_values(array, 3);
    // Kept for comparing addresses and not for reading, since the block it points to is gone after
    // set_capacity. Three appends have already made a block of 4, so the call asks for the
    // capacity the array has.
    const TypeParam* before = array.data();
    array.set_capacity(4, true);
    EXPECT_NE(array.data(), before);
    EXPECT_EQ(array.capacity(), 4U);
    EXPECT_EQ(array.count(), 3U);
    this->expect_values(array, 3);
    EXPECT_TRUE(spare_slots_default(array, 3));
}

TYPED_TEST(ArrayElements, SetCapacityWithoutKeepLeavesTheCountWithDefaultElements) {
    ZtArray<TypeParam> array;
    append_values(array, 3);
    array.set_capacity(10, false);
    EXPECT_EQ(array.capacity(), 10U);
    EXPECT_EQ(array.count(), 3U);
    // Starting at slot 0 covers the three counted elements as well: they still count, but their
    // values were not carried over to the block of 10.
    EXPECT_TRUE(spare_slots_default(array, 0));
}

TYPED_TEST(ArrayElements, EmptyingLeavesNoBlock) {
    ZtArray<TypeParam> array;
    append_values(array, 5);
    // Setting the count to 0 stays within the capacity and keeps the block of 8. It takes the
    // set_capacity(0) that follows to give the block up.
    array.set_size(0, false);
    array.set_capacity(0, false);
    EXPECT_EQ(array.data(), nullptr);
    EXPECT_EQ(array.capacity(), 0U);
    EXPECT_EQ(array.count(), 0U);
}

TYPED_TEST(ArrayElements, AppendingItsOwnElementToAFullArrayAppendsTheValue) {
    ZtArray<TypeParam> array;
    append_values(array, 4);
    ASSERT_EQ(array.capacity(), array.count());
    // The array is full, so this append replaces the block that data()[3] lives in. The value has
    // to be taken over before the old block is destroyed.
    array.append(array.data()[3]);
    array.append(array.data()[0]); // into room this time
    EXPECT_EQ(array.count(), 6U);
    this->expect_values(array, 4);
    EXPECT_TRUE(array.data()[4] == this->v(3));
    EXPECT_TRUE(array.data()[5] == this->v(0));
}

TYPED_TEST(ArrayElements, AssigningToItselfChangesNothing) {
    ZtArray<TypeParam> array;
    append_values(array, 3);
    const TypeParam* block = array.data();
    ZtArray<TypeParam>& same = array;
    // An assignment that first emptied the target would lose the elements here, as source and
    // target are the same object. The unchanged address shows that no new block was made either.
    array = same;
    EXPECT_EQ(array.data(), block);
    EXPECT_EQ(array.count(), 3U);
    EXPECT_EQ(array.capacity(), 4U);
    this->expect_values(array, 3);
}

TYPED_TEST(ArrayElements, AssigningThreeElementsToTenLeavesTheThree) {
    ZtArray<TypeParam> source;
    append_values(source, 3);
    ZtArray<TypeParam> target;
    for (int i = 0; i < 10; ++i) {
        // These values are made from 20 to 29 and the source's from 0 to 2, so an element left
        // over in the target would show up in the checks.
        target.append(this->v(20 + i));
    }
    target = source;
    EXPECT_EQ(target.count(), 3U);
    this->expect_values(target, 3);
    EXPECT_TRUE(spare_slots_default(target, 3));
    // The source stays as it was.
    EXPECT_EQ(source.count(), 3U);
    this->expect_values(source, 3);
}

TYPED_TEST(ArrayElements, CopyConstructionCopiesTheElements) {
    ZtArray<TypeParam> source;
    append_values(source, 5);
    const ZtArray<TypeParam> copy(source);
    EXPECT_EQ(copy.count(), 5U);
    // The copy needs a block of its own, or both destructors would release the same one.
    EXPECT_NE(copy.data(), source.data());
    this->expect_values(copy, 5);
}

// Elements held by value: every slot of the block is a constructed element, and every
// element of a replaced block is destroyed, spare slots included.
class CountedArray : public ::testing::Test {
protected:
    // Takes the count as a baseline, so the checks depend on what this test creates. A
    // copies_until_throw of 0 means no copy is set to throw.
    void SetUp() override {
        live_before_ = Counted::live;
        Counted::copies_until_throw = 0;
    }
    // Runs after the locals of the test body are destroyed. A count above the baseline means a
    // leak, one below it a double destruction.
    void TearDown() override {
        Counted::copies_until_throw = 0;
        EXPECT_EQ(Counted::live, live_before_) << "elements leaked or destroyed twice";
    }
    // The count covers all Counted objects created since SetUp, not just those of the array passed
    // in. Callers must add other live objects to the number they expect.
    int live_in(const ZtArray<Counted>& array) const {
        (void)array;
        return Counted::live - live_before_;
    }
    int live_before_ = 0;
};

TEST_F(CountedArray, EverySlotOfEachBlockIsConstructedAndTheOldOnesDestroyed) {
    ZtArray<Counted> array;
    for (int i = 0; i < 70; ++i) {
        const Counted value(i);
        array.append(value);
        // The extra 1 is the local value, which lives until the end of the pass. After i = 4 the
        // capacity is 8, so 9 objects are alive.
        EXPECT_EQ(live_in(array), static_cast<int>(array.capacity()) + 1) << "after " << i;
    }
    array.set_size(200, true);
    EXPECT_EQ(live_in(array), static_cast<int>(array.capacity()));
    array.set_capacity(300, false);
    // Without keep the 300 slots are still constructed, and those of the previous block are gone.
    EXPECT_EQ(live_in(array), 300);
    array.set_size(0, false);
    array.set_capacity(0, false);
    EXPECT_EQ(live_in(array), 0);
}

TEST_F(CountedArray, AssignmentAndDestructionKeepTheCount) {
    {
        ZtArray<Counted> source;
        append_values(source, 5);
        ZtArray<Counted> target;
        append_values(target, 20);
        target = source;
        // Both arrays are alive, so both capacities count. Reading them after the assignment makes
        // the check hold whether the target kept its block or took another.
        EXPECT_EQ(live_in(target), static_cast<int>(source.capacity() + target.capacity()));
    }
    // TearDown checks that both blocks were destroyed whole.
}

TEST_F(CountedArray, ACopyThatThrowsWhileGrowingLeavesTheArrayAsItWas) {
    // A full array of 4 grows to 8 slots, which takes eight copies. Each pass lets a different one
    // fail, with a fresh array so that the passes do not affect each other.
    for (int nth = 1; nth <= 8; ++nth) { // 4 elements, then the spare slots of the new block
        ZtArray<Counted> array;
        append_values(array, 4);
        const Counted* block = array.data();
        const int live = Counted::live;
        const Counted value(99);
        // Set after the array and value are built, so that the countdown covers the copies made by
        // append alone.
        Counted::copies_until_throw = nth;
        EXPECT_THROW(array.append(value), std::runtime_error) << "copy " << nth;
        Counted::copies_until_throw = 0;
        // The baseline was taken before value was constructed, hence the 1. Anything more would be
        // slots of the abandoned new block that were not destroyed.
        EXPECT_EQ(Counted::live, live + 1) << "copy " << nth; // + value
        EXPECT_EQ(array.data(), block);
        EXPECT_EQ(array.capacity(), 4U);
        EXPECT_EQ(array.count(), 4U);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(array.data()[i], Values<Counted>::make(i));
        }
    }
}

TEST_F(CountedArray, ACopyThatThrowsInSetCapacityLeavesTheArrayAsItWas) {
    ZtArray<Counted> array;
    append_values(array, 3);
    const Counted* block = array.data();
    // The second copy fails when the new block of 10 is barely begun, so the old block must still
    // be whole at that point.
    Counted::copies_until_throw = 2;
    EXPECT_THROW(array.set_capacity(10, true), std::runtime_error);
    Counted::copies_until_throw = 0;
    EXPECT_EQ(array.data(), block);
    EXPECT_EQ(array.capacity(), 4U);
    EXPECT_EQ(array.count(), 3U);
    // The old block has 4 constructed slots, three elements and a spare one.
    EXPECT_EQ(live_in(array), 4);
}

TEST(StringArray, GrownBlockHoldsEmptyStringsBeyondTheNewElement) {
    ZtArray<ZtString> array;
    append_values(array, 5); // capacity 8
    for (std::uint64_t i = 5; i < array.capacity(); ++i) {
        // EXPECT_STREQ tells a null pointer from an empty string, so a slot has to hold a real
        // empty string to pass.
        EXPECT_STREQ(array.data()[i].c_str(), "") << "slot " << i;
    }
    EXPECT_STREQ(array.data()[4].c_str(), "s4");
}

TEST(PointerArray, DestroyingItDestroysNoneOfTheKeys) {
    ZtDbRecordingDbObj db;
    // Owns the keys, while the array holds bare pointers to them. Declared after db, so the keys
    // are destroyed while db still exists.
    std::vector<std::unique_ptr<ZtDbItemKey>> keys;
    {
        auto* array = new ZtArray<ZtDbItemKey*>;
        for (int i = 0; i < 3; ++i) {
            keys.emplace_back(db.make_key(i));
            array->append(keys.back().get());
        }
        delete array; // the deleting destructor, through the virtual table
    }
    EXPECT_EQ(db.live_keys(), 3);
    EXPECT_TRUE(db.ledger()->destroyed_keys().empty());
}

// Block sizes whose size in bytes cannot be addressed are refused before anything changes.
template <class T>
class ArrayBlockSize : public ::testing::Test {};
TYPED_TEST_SUITE(ArrayBlockSize, ztdb_test::AllElementTypes, ztdb_test::ElementTypeNames);

TYPED_TEST(ArrayBlockSize, UnaddressableSizesThrowBeforeAnythingChanges) {
    // The first count is the smallest one refused. The other two lie at the end of the 64-bit
    // range, where rounding a capacity up could wrap round to a small number and look like a valid
    // request.
    const std::uint64_t too_many = ZtAllocator<TypeParam>::max_slots() + 1;
    const std::uint64_t counts[] = {too_many, std::numeric_limits<std::uint64_t>::max(),
                                    std::numeric_limits<std::uint64_t>::max() - 4096};
    for (const std::uint64_t count : counts) {
        ZtArray<TypeParam> array;
        append_values(array, 3);
        const TypeParam* block = array.data();
        // The check also accepts types derived from std::bad_alloc, such as
        // std::bad_array_new_length.
        EXPECT_THROW(array.set_capacity(count, true), std::bad_alloc) << count;
        EXPECT_THROW(array.set_size(count, true), std::bad_alloc) << count;
        EXPECT_THROW(array.set_size(count, false), std::bad_alloc) << count;
        EXPECT_EQ(array.data(), block);
        EXPECT_EQ(array.capacity(), 4U);
        EXPECT_EQ(array.count(), 3U);
        EXPECT_TRUE(array.data()[2] == Values<TypeParam>::make(2));
    }
}

} // namespace
