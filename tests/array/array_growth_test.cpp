// The two growth policies of the array: append grows from the count, set_size from the
// capacity, and both change from doubling to steps of 4096 slots at 64000.
#include "array_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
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
    for (std::uint64_t capacity = 1; capacity <= 65536; capacity *= 2) {
        expected.push_back(capacity);
    }
    expected.push_back(65536 + 4096);
    expected.push_back(65536 + 2 * 4096);

    ZtArray<TypeParam> array;
    std::vector<std::uint64_t> capacities;
    std::uint64_t previous = 0;
    const TypeParam value = Values<TypeParam>::make(1);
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
    ASSERT_EQ(array.capacity(), GetParam().count);
    ZtDbItemKey* const value = Values<ZtDbItemKey*>::make(3);
    array.append(value);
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

void PrintTo(const SetSizeCase& c, std::ostream* out) {
    *out << "capacity " << c.capacity_before << ", set_size(" << c.new_count << ") -> "
         << c.capacity_after;
}

class ArraySetSizeGrowth : public ::testing::TestWithParam<SetSizeCase> {};

TEST_P(ArraySetSizeGrowth, GrowsFromTheCapacity) {
    for (const bool keep : {true, false}) {
        ZtArray<ZtDbItemKey*> array;
        array.set_capacity(GetParam().capacity_before, false);
        array.set_size(GetParam().new_count, keep);
        EXPECT_EQ(array.capacity(), GetParam().capacity_after) << "keep " << keep;
        EXPECT_EQ(array.count(), GetParam().new_count) << "keep " << keep;
        EXPECT_TRUE(ztdb_test::spare_slots_default(array, 0)) << "keep " << keep;
    }
}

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
    array.set_size(10, false);
    array.set_size(3, false);
    EXPECT_EQ(array.data(), block);
    EXPECT_EQ(array.capacity(), 10U);
    EXPECT_EQ(array.count(), 3U);
}

// A derived array sees set_size reach set_capacity through the virtual table.
class WatchedArray : public ZtArray<unsigned int> {
public:
    std::vector<std::pair<std::uint64_t, bool>> capacity_calls;

    void set_capacity(std::uint64_t new_capacity, bool keep) override {
        capacity_calls.emplace_back(new_capacity, keep);
        ZtArray<unsigned int>::set_capacity(new_capacity, keep);
    }
};

TEST(ArraySetSize, AsksForTheNewBlockThroughTheVirtualTable) {
    WatchedArray array;
    array.set_size(100, true);
    array.set_size(50, false); // within the capacity: no call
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
    array.set_size(5, true);
    EXPECT_EQ(array.capacity(), 0U);
    EXPECT_EQ(array.count(), 0U);
}

} // namespace
