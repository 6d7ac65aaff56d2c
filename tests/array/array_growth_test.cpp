// The two growth policies of the array: append grows from the count, set_size from the
// capacity, and both change from doubling to steps of 4096 slots at 64000.
#include "array_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using ztdb_test::Counted;
using ztdb_test::make_full;
using ztdb_test::Values;

template <class T>
class ArrayGrowth : public ::testing::Test {};
TYPED_TEST_SUITE(ArrayGrowth, ztdb_test::AllElementTypes, ztdb_test::ElementTypeNames);

TYPED_TEST(ArrayGrowth, AppendDoublesFromOneThenGrowsBy4096) {
    std::vector<std::uint64_t> expected;
    // Lists 1, 2, 4 and so on up to 65536. The last doubling happens at a count of 32768, still
    // below the switch at 64000, and so the next block after 65536 is one step larger, 69632.
    for (std::uint64_t capacity = 1; capacity <= 65536; capacity *= 2) {
        expected.push_back(capacity);
    }
    expected.push_back(65536 + 4096);
    expected.push_back(65536 + 2 * 4096);

    ZtArray<TypeParam> array;
    std::vector<std::uint64_t> capacities;
    // Matches the capacity of an array without a block, so the first block, of 1 slot, is recorded
    // as a change.
    std::uint64_t previous = 0;
    const TypeParam value = Values<TypeParam>::make(1);
    // Ends when the last expected block is exactly full, at 73728 elements. One more append would
    // add a capacity that is not in the list.
    while (array.count() < 65536 + 2 * 4096) {
        array.append(value);
        if (array.capacity() != previous) {
            capacities.push_back(array.capacity());
            previous = array.capacity();
        }
    }
    EXPECT_EQ(capacities, expected);
    EXPECT_EQ(array.count(), 65536U + 2 * 4096);
    EXPECT_TRUE(array.data()[array.count() - 1] == value);
}

struct AppendToFullCase {
    std::uint64_t count;
    std::uint64_t capacity_after;
};

class ArrayAppendToFull : public ::testing::TestWithParam<AppendToFullCase> {};

TEST_P(ArrayAppendToFull, GrowsFromTheCount) {
    ZtArray<ZtDbItemKey*> array;
    make_full(array, GetParam().count);
    // The case depends on a full block. With a slot to spare the append would not grow and the
    // expected capacity would mean nothing.
    ASSERT_EQ(array.capacity(), GetParam().count);
    ZtDbItemKey* const value = Values<ZtDbItemKey*>::make(3);
    array.append(value);
    // A full block of 3 becomes 6, twice the count and not the next power of two. A full block of
    // 63999 becomes 68095, one step of 4096 more.
    EXPECT_EQ(array.capacity(), GetParam().capacity_after);
    EXPECT_EQ(array.count(), GetParam().count + 1);
    EXPECT_EQ(array.data()[GetParam().count], value);
    EXPECT_TRUE(ztdb_test::spare_slots_default(array, array.count()));
}

// The switch is at a count after the append of 64000: 63999 + 1 reaches it, 63998 + 1 not.
INSTANTIATE_TEST_SUITE_P(Counts, ArrayAppendToFull,
                         ::testing::Values(AppendToFullCase{1, 2}, AppendToFullCase{2, 4},
                                           AppendToFullCase{3, 6}, AppendToFullCase{100, 200},
                                           AppendToFullCase{63998, 2 * 63998},
                                           AppendToFullCase{63999, 63999 + 4096},
                                           AppendToFullCase{64000, 64000 + 4096},
                                           AppendToFullCase{70000, 70000 + 4096}));

TEST(ArrayAppend, IntoRoomAllocatesNothing) {
    ZtArray<unsigned int> array;
    // The array is empty, so there is nothing for keep to preserve, and the first append already
    // finds a block.
    array.set_capacity(4, false);
    const unsigned int* block = array.data();
    array.append(7);
    array.append(8);
    EXPECT_EQ(array.data(), block);
    EXPECT_EQ(array.capacity(), 4U);
    EXPECT_EQ(array.count(), 2U);
    EXPECT_EQ(array.data()[1], 8U);
}

struct SetSizeCase {
    std::uint64_t capacity_before; // an empty array with a block of this many slots
    std::uint64_t new_count;
    std::uint64_t capacity_after;
};

// GoogleTest finds this function through the namespace of its argument, so it must stay in the
// same namespace as SetSizeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SetSizeCase& c, std::ostream* out) {
    *out << "capacity " << c.capacity_before << ", set_size(" << c.new_count << ") -> "
         << c.capacity_after;
}

class ArraySetSizeGrowth : public ::testing::TestWithParam<SetSizeCase> {};

TEST_P(ArraySetSizeGrowth, GrowsFromTheCapacity) {
    // The capacity must come out the same for both values of keep, which governs the contents and
    // not the size.
    for (const bool keep : {true, false}) {
        ZtArray<ZtDbItemKey*> array;
        array.set_capacity(GetParam().capacity_before, false);
        array.set_size(GetParam().new_count, keep);
        EXPECT_EQ(array.capacity(), GetParam().capacity_after) << "keep " << keep;
        EXPECT_EQ(array.count(), GetParam().new_count) << "keep " << keep;
        // No element was ever stored, so the slots inside the new count must read as the default
        // too, hence the start at 0.
        EXPECT_TRUE(ztdb_test::spare_slots_default(array, 0)) << "keep " << keep;
    }
}

// Below 64000 the capacity doubles until it holds the count: from 100, a count of 401 goes through
// 200 and 400 to 800. From a count of 64000 on, steps of 4096 are added to the old capacity: 100 +
// 15 * 4096 = 61540 is too small, so 16 steps give 65636. It is the new count that picks the
// policy, not the old capacity.
INSTANTIATE_TEST_SUITE_P(
    Capacities, ArraySetSizeGrowth,
    ::testing::Values(SetSizeCase{0, 1, 1}, SetSizeCase{0, 100, 128}, SetSizeCase{0, 128, 128},
                      SetSizeCase{0, 129, 256}, SetSizeCase{1, 2, 2}, SetSizeCase{3, 4, 6},
                      SetSizeCase{100, 101, 200}, SetSizeCase{100, 401, 800},
                      SetSizeCase{0, 63999, 65536}, SetSizeCase{0, 64000, 65536},
                      SetSizeCase{100, 64000, 100 + 65536}, SetSizeCase{1000, 64000, 1000 + 65536},
                      SetSizeCase{65536, 65536 + 1, 65536 + 4096},
                      SetSizeCase{65536, 65536 + 4096, 65536 + 4096},
                      SetSizeCase{65536, 65536 + 4097, 65536 + 2 * 4096},
                      // Within the capacity no block is made.
                      SetSizeCase{100, 100, 100}, SetSizeCase{100, 0, 100}));

TEST(ArraySetSize, WithinTheCapacityKeepsTheBlock) {
    ZtArray<unsigned int> array;
    array.set_capacity(10, false);
    const unsigned int* block = array.data();
    // A count equal to the capacity still fits. Passing keep as false does not permit replacing
    // the block.
    array.set_size(10, false);
    array.set_size(3, false);
    EXPECT_EQ(array.data(), block);
    EXPECT_EQ(array.capacity(), 10U);
    EXPECT_EQ(array.count(), 3U);
}

// A derived array sees set_size reach set_capacity through the virtual table.
class WatchedArray : public ZtArray<unsigned int> {
public:
    // The requests in the order they arrive, each with its capacity and its keep flag.
    std::vector<std::pair<std::uint64_t, bool>> capacity_calls;

    // Notes the request and then passes it on, so the array grows as usual. The call names the
    // base class, because a plain set_capacity would call this override again without end.
    void set_capacity(std::uint64_t new_capacity, bool keep) override {
        capacity_calls.emplace_back(new_capacity, keep);
        ZtArray<unsigned int>::set_capacity(new_capacity, keep);
    }
};

TEST(ArraySetSize, AsksForTheNewBlockThroughTheVirtualTable) {
    WatchedArray array;
    array.set_size(100, true);
    array.set_size(50, false); // within the capacity: no call
    // The block of 128 doubles through 256 to 512, the first size that holds 300. The keep flag
    // must arrive as it was given.
    array.set_size(300, false);
    using Call = std::pair<std::uint64_t, bool>;
    EXPECT_EQ(array.capacity_calls, (std::vector<Call>{{128, true}, {512, false}}));
}

// A derived set_capacity that refuses to grow must not leave the count beyond the block.
class StubbornArray : public ZtArray<unsigned int> {
public:
    void set_capacity(std::uint64_t, bool) override {}
};

TEST(ArraySetSize, KeepsTheCountWhenAnOverrideDidNotGrowTheBlock) {
    StubbornArray array;
    // The request has no effect here, so set_size has to look at the capacity again after asking.
    // A count of 5 without a block would let callers read through a null data().
    array.set_size(5, true);
    EXPECT_EQ(array.capacity(), 0U);
    EXPECT_EQ(array.count(), 0U);
}

// Reserving room for a known number of elements: one block, of exactly the room asked for.

struct ReserveCase {
    // Becomes part of the test name, so it has to be unique within the suite and made of letters
    // and digits.
    const char* name;
    std::uint64_t capacity_before;
    std::uint64_t count_before;
    // Slots wanted beyond the count, not beyond the capacity: with 3 elements in 10 slots, 7 more
    // fit and 8 do not.
    std::uint64_t more;
    std::uint64_t capacity_after;
};

class ArrayReserveMore : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(ArrayReserveMore, MakesExactlyTheRoomAskedForOnlyWhenItIsMissing) {
    const ReserveCase& c = GetParam();
    ZtArray<ZtDbItemKey*> array;
    array.set_capacity(c.capacity_before, false);
    for (std::uint64_t i = 0; i < c.count_before; ++i) {
        array.append(Values<ZtDbItemKey*>::make(static_cast<int>(i)));
    }
    // The elements must fit in the block set up above. A case with count_before above
    // capacity_before would grow it in the loop and stop here.
    ASSERT_EQ(array.capacity(), c.capacity_before);
    const ZtDbItemKey* const* block = array.data();
    array.reserve_more(c.more);
    EXPECT_EQ(array.capacity(), c.capacity_after);
    EXPECT_EQ(array.count(), c.count_before);
    // Covers both directions: the block stays when the capacity does, and is replaced when the
    // capacity changes. With nothing asked of an empty array both addresses are null and compare
    // equal.
    EXPECT_EQ(array.data() == block, c.capacity_after == c.capacity_before);
    for (std::uint64_t i = 0; i < c.count_before; ++i) {
        EXPECT_EQ(array.data()[i], Values<ZtDbItemKey*>::make(static_cast<int>(i))) << i;
    }
    EXPECT_TRUE(ztdb_test::spare_slots_default(array, array.count()));
}

// Above 64000 too the block is exactly count + more, not a step of the append policy.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrayReserveMore,
    ::testing::Values(ReserveCase{"NothingOnAnEmptyArray", 0, 0, 0, 0},
                      ReserveCase{"FirstBlock", 0, 0, 5, 5},
                      ReserveCase{"EnoughFreeSlots", 10, 3, 7, 10},
                      ReserveCase{"OneSlotShort", 10, 3, 8, 11},
                      ReserveCase{"FullArray", 4, 4, 1, 5},
                      ReserveCase{"PastTheLinearThreshold", 0, 0, 1000000, 1000000},
                      ReserveCase{"PastTheThresholdFromAFullBlock", 70000, 70000, 3, 70003}),
    [](const ::testing::TestParamInfo<ReserveCase>& info) { return std::string(info.param.name); });

TYPED_TEST(ArrayGrowth, ReservedRoomTakesTheNextAppendsWithoutANewBlock) {
    ZtArray<TypeParam> array;
    ztdb_test::append_values(array, 3);
    array.reserve_more(1000);
    // Three elements and 1000 more make 1003, taken exactly and not rounded up by doubling.
    ASSERT_EQ(array.capacity(), 1003U);
    const TypeParam* block = array.data();
    ztdb_test::append_values(array, 1000);
    EXPECT_EQ(array.data(), block);
    EXPECT_EQ(array.count(), 1003U);
    // The second append_values starts its values at 0 again, so element 1002 is the one made from
    // 1002 - 3 = 999.
    EXPECT_TRUE(array.data()[1002] == Values<TypeParam>::make(999));
    EXPECT_TRUE(ztdb_test::spare_slots_default(array, array.count()));
    // Past the reserved room append grows by its own policy again, from the count.
    array.append(Values<TypeParam>::make(0));
    // The 1003 slots are full, so this append doubles the count to 2006.
    EXPECT_EQ(array.capacity(), 2 * 1003U);
}

// Batch after batch of an unknown total: the block doubles when a batch does not fit, so
// that a million elements in batches of a thousand make eleven blocks, not a thousand.
TEST(ArrayReserveBatch, GrowsByDoublingWhenABatchDoesNotFit) {
    WatchedArray array;
    for (int batch = 0; batch < 1000; ++batch) {
        array.reserve_batch(1000);
        // Taken after reserve_batch, which may replace the block. From here to the end of the
        // batch the address must not change.
        const unsigned int* block = array.data();
        for (unsigned int i = 0; i < 1000; ++i) {
            array.append(i);
        }
        ASSERT_EQ(array.data(), block) << "the batch fitted its room";
    }
    std::vector<std::uint64_t> capacities;
    for (const auto& call : array.capacity_calls) {
        capacities.push_back(call.first);
        EXPECT_TRUE(call.second) << "the elements are kept";
    }
    std::vector<std::uint64_t> expected;
    // Gives 1000, 2000, 4000 and so on up to 1024000, eleven blocks. Doubling goes on past 64000
    // here, where append would change to steps of 4096.
    for (std::uint64_t capacity = 1000; capacity <= 1024000; capacity *= 2) {
        expected.push_back(capacity);
    }
    EXPECT_EQ(capacities, expected);
    EXPECT_EQ(array.count(), 1000000U);
}

struct BatchCase {
    const char* name;
    std::uint64_t capacity_before;
    std::uint64_t count_before;
    std::uint64_t more;
    std::uint64_t capacity_after;
};

class ArrayReserveBatchRoom : public ::testing::TestWithParam<BatchCase> {};

// When the batch does not fit, the new capacity is the count plus the larger of the count and the
// batch. With 8 elements in 10 slots, a batch of 3 gives 8 + 8 = 16 and a batch of 20 gives 8 + 20
// = 28.
TEST_P(ArrayReserveBatchRoom, MakesRoomForTheBatchAndAsMuchAgainAsItHolds) {
    const BatchCase& c = GetParam();
    ZtArray<unsigned int> array;
    array.set_capacity(c.capacity_before, false);
    // Raises the count without appending. It stays within the capacity in these cases, so the
    // block size set above is not disturbed.
    array.set_size(c.count_before, true);
    array.reserve_batch(c.more);
    EXPECT_EQ(array.capacity(), c.capacity_after);
    EXPECT_EQ(array.count(), c.count_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrayReserveBatchRoom,
                         ::testing::Values(BatchCase{"EmptyArray", 0, 0, 10, 10},
                                           BatchCase{"BatchFits", 10, 4, 6, 10},
                                           BatchCase{"DoublesTheCount", 10, 8, 3, 16},
                                           BatchCase{"BatchLargerThanTheCount", 10, 8, 20, 28},
                                           BatchCase{"NothingAsked", 4, 4, 0, 4}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ArrayReserveBatch, AnUnaddressableBatchThrowsAndAnAddressableOneIsAskedFor) {
    StubbornArray array; // makes no block, so no huge allocation is attempted
    // The largest size that passes the check, so the request goes through to the override, which
    // ignores it. The array is empty, and the batch alone is the total.
    array.reserve_batch(ZtAllocator<unsigned int>::max_slots());
    EXPECT_EQ(array.capacity(), 0U);
    EXPECT_THROW(array.reserve_batch(UINT64_MAX), std::bad_array_new_length);
}

TEST(ArrayReserve, AsksForTheBlockThroughTheVirtualTable) {
    WatchedArray array;
    array.set_size(3, true); // capacity 4
    // Drops the request for 4 slots made by set_size, so that the list holds what the reserve
    // calls ask for.
    array.capacity_calls.clear();
    // Three elements and one more fit in the 4 slots, so this makes no request. The next call
    // needs 3 + 10 = 13.
    array.reserve_more(1);
    array.reserve_more(10);
    using Call = std::pair<std::uint64_t, bool>;
    EXPECT_EQ(array.capacity_calls, (std::vector<Call>{{13, true}}));
}

TEST(ArrayReserve, AnUnaddressableRoomThrowsBeforeAnythingChanges) {
    ZtArray<ZtDbItemKey*> array;
    ztdb_test::append_values(array, 3);
    const ZtDbItemKey* const* block = array.data();
    const std::uint64_t max = ZtAllocator<ZtDbItemKey*>::max_slots();
    // With 3 elements, max - 2 gives a total of max + 1, the first one refused. The last two would
    // wrap round in 64 bits: UINT64_MAX - 2 plus 3 is 0, which would seem to fit in the block of
    // 4.
    for (const std::uint64_t more : {max - 2, max, UINT64_MAX - 2, UINT64_MAX}) {
        EXPECT_THROW(array.reserve_more(more), std::bad_array_new_length) << more;
        EXPECT_EQ(array.data(), block);
        EXPECT_EQ(array.capacity(), 4U);
        EXPECT_EQ(array.count(), 3U);
    }
}

TEST(ArrayReserve, AThrowingCopyLeavesTheArrayAsItWas) {
    {
        ZtArray<Counted> array;
        ztdb_test::append_values(array, 3);
        const Counted* block = array.data();
        const int live = Counted::live;
        // The first copy into the new block succeeds and the second throws, so there is a
        // constructed element to clean up.
        Counted::copies_until_throw = 2;
        EXPECT_THROW(array.reserve_more(10), std::runtime_error);
        Counted::copies_until_throw = 0;
        EXPECT_EQ(array.data(), block);
        EXPECT_EQ(array.capacity(), 4U);
        EXPECT_EQ(array.count(), 3U);
        // Equal counts mean that the slots built before the throw were destroyed and those of the
        // old block were not.
        EXPECT_EQ(Counted::live, live);
        EXPECT_EQ(array.data()[2], Values<Counted>::make(2));
    }
    // The array has left its scope by now, so its 4 slots must be gone as well. This compares with
    // 0 and not with a baseline, so it needs the tests run before it to leave no Counted object
    // alive.
    EXPECT_EQ(Counted::live, 0);
}

} // namespace
