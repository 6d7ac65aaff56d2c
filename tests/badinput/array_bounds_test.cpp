// The three array instances given indexes at and beyond the count, extreme indexes, and
// counts or capacities whose size in bytes cannot be addressed: each bad index is reported
// once, on the line of its check, the array is left as it was, and nothing outside the
// block is touched (the address sanitizer watches that in its build).
#include "badinput_support.h"

#include <ztarray_i.h>
#include <ztdbitemkey_i.h>
#include <ztstring_i.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace ztdb_test;

// Takes a snapshot of an array, makes one bad call and compares a second snapshot with the first,
// for each of the three element types. Sample supplies values through make and turns a stored
// element into something comparable and printable through seen; ArrayState uses seen to build the
// snapshot. The recorder is created after the array is filled and the snapshot taken, so its count
// belongs to the bad call alone.
template <class T>
struct Sample;
template <>
struct Sample<ZtDbItemKey*> {
    // Addresses are made from numbers, 16 for 0 and 32 for 1, so they are never null for the
    // indexes used and must never be followed.
    static ZtDbItemKey* make(int i) {
        return reinterpret_cast<ZtDbItemKey*>(static_cast<std::uintptr_t>(i + 1) * 16);
    }
    static std::uintptr_t seen(ZtDbItemKey* value) {
        return reinterpret_cast<std::uintptr_t>(value);
    }
};
template <>
struct Sample<unsigned int> {
    static unsigned int make(int i) { return static_cast<unsigned int>(i) + 1; }
    static unsigned int seen(unsigned int value) { return value; }
};
template <>
struct Sample<ZtString> {
    static ZtString make(int i) { return ZtString(("element " + std::to_string(i)).c_str()); }
    // Copies the text, so a snapshot keeps its own characters even if the array's string changes
    // later.
    static std::string seen(const ZtString& value) { return value.c_str(); }
};

template <class T>
using Array = ZtArray<T, ZtAllocator<T>>;

template <class T>
struct ArrayState {
    // Compared as an address only; a reallocation that kept equal contents would still count as a
    // change.
    const T* block;
    std::uint64_t capacity;
    std::uint64_t count;
    std::vector<decltype(Sample<T>::seen(std::declval<T>()))> slots;
    explicit ArrayState(const Array<T>& a)
        : block(a.data()), capacity(a.capacity()), count(a.count()) {
        // Runs to the capacity, not the count, so spare slots are compared too: an array filled
        // with three elements gives four entries. Reading through data() avoids the index check,
        // which would add reports of its own.
        for (std::uint64_t i = 0; i < capacity; ++i) {
            slots.push_back(Sample<T>::seen(a.data()[i]));
        }
    }
    bool operator==(const ArrayState& o) const {
        return block == o.block && capacity == o.capacity && count == o.count && slots == o.slots;
    }
};

// Three elements in a block of four.
template <class T>
void fill(Array<T>& array) {
    for (int i = 0; i < 3; ++i) {
        array.append(Sample<T>::make(i));
    }
}

template <class T>
class ArrayBadInput : public ::testing::Test {};

using Instances = ::testing::Types<ZtDbItemKey*, unsigned int, ZtString>;
TYPED_TEST_SUITE(ArrayBadInput, Instances, );

TYPED_TEST(ArrayBadInput, ElementAccessBeyondTheCountIsReportedAtItsCheck) {
    using T = TypeParam;
    // 3 is the count itself and names the spare slot, 4 is the first index outside the block, and
    // the last two are the largest 32-bit and 64-bit values.
    const std::uint64_t bad[] = {3, 4, NO_INDEX, 0xFFFFFFFFULL, UINT64_MAX};
    for (const std::uint64_t index : bad) {
        for (const bool constant : {true, false}) {
            const std::string where = std::to_string(index) + (constant ? " const" : "");
            // A fresh array and recorder for each index and form keep the expected number of
            // reports at one.
            Array<T> array;
            fill(array);
            const ArrayState<T> before(array);
            const ZtDbHookRecorder hook;
            if (constant) {
                // A place that belongs to no element, holding T().
                EXPECT_EQ(Sample<T>::seen(static_cast<const Array<T>&>(array)[index]),
                          Sample<T>::seen(T()))
                    << where;
            } else {
                array[index] = Sample<T>::make(7); // written to no element
            }
            expect_one_report_at(hook, "index >= count_", where);
            EXPECT_TRUE(ArrayState<T>(array) == before) << where;
        }
    }
}

TYPED_TEST(ArrayBadInput, RemoveLastOnEmptyAndCapacityBelowCountAreReportedAndRefused) {
    using T = TypeParam;
    {
        Array<T> empty;
        const ZtDbHookRecorder hook;
        empty.remove_last();
        expect_one_report_at(hook, "count_ == 0", "remove_last");
        EXPECT_EQ(empty.count(), 0U);
        EXPECT_EQ(empty.data(), nullptr);
    }
    Array<T> array;
    fill(array);
    const ArrayState<T> before(array);
    const ZtDbHookRecorder hook;
    // Two slots cannot hold three elements, so the request is refused even though it asks to keep
    // them.
    array.set_capacity(2, true);
    expect_one_report_at(hook, "new_capacity < count_", "set_capacity");
    EXPECT_TRUE(ArrayState<T>(array) == before);
}

TYPED_TEST(ArrayBadInput, UnaddressableSizesThrowBeforeChangingAnything) {
    using T = TypeParam;
    // The smallest count that the allocator refuses, taken from the same allocator that the arrays
    // use.
    const std::uint64_t too_many = ZtAllocator<T>::max_slots() + 1;
    struct Case {
        const char* name;
        bool size;
        std::uint64_t n;
    };
    const Case cases[] = {{"set_size(UINT64_MAX)", true, UINT64_MAX},
                          {"set_size(max_slots + 1)", true, too_many},
                          {"set_capacity(UINT64_MAX)", false, UINT64_MAX},
                          {"set_capacity(max_slots + 1)", false, too_many}};
    for (const Case& c : cases) {
        // The flag decides whether elements are kept, and the exception must come before either
        // path alters the array.
        for (const bool keep : {true, false}) {
            Array<T> array;
            fill(array);
            const ArrayState<T> before(array);
            const ZtDbHookRecorder hook;
            if (c.size) {
                // A plain std::bad_alloc would fail this check, because it is the base class: the
                // size has to be rejected as such, not by an allocation that was tried and failed.
                EXPECT_THROW(array.set_size(c.n, keep), std::bad_array_new_length) << c.name;
            } else {
                EXPECT_THROW(array.set_capacity(c.n, keep), std::bad_array_new_length) << c.name;
            }
            EXPECT_TRUE(ArrayState<T>(array) == before) << c.name;
            // An impossible size is signalled by the exception alone, without a report to the
            // hook.
            EXPECT_EQ(hook.count(), 0U) << c.name;
        }
    }
}

} // namespace
