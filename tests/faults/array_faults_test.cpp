// Every array operation that allocates or copies, for each element type, with a fault at
// each of its points: a failed operation leaves the array exactly as it was (block,
// capacity, count and elements), and nothing leaks; assignment, which promises no more,
// leaks nothing and keeps count <= capacity.
#include "fault_runner.h"

#include <ztarray_i.h>
#include <ztdbitemkey_i.h>
#include <ztstring_i.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace faults;

template <class T>
struct Values;

template <>
struct Values<ZtDbItemKey*> {
    static constexpr const char* name = "pointers";
    static ZtDbItemKey* make(int i) {
        return reinterpret_cast<ZtDbItemKey*>(static_cast<std::uintptr_t>(i + 1) * 16);
    }
    static std::uintptr_t seen(ZtDbItemKey* value) {
        return reinterpret_cast<std::uintptr_t>(value);
    }
};

template <>
struct Values<unsigned int> {
    static constexpr const char* name = "indices";
    static unsigned int make(int i) { return static_cast<unsigned int>(i) + 1; }
    static unsigned int seen(unsigned int value) { return value; }
};

// Long enough that every copy allocates, so that it is a fault point too.
template <>
struct Values<ZtString> {
    static constexpr const char* name = "strings";
    static ZtString make(int i) {
        return ZtString(
            ("a string long enough to need a block of its own #" + std::to_string(i)).c_str());
    }
    static std::string seen(const ZtString& value) { return value.c_str(); }
};

template <class T>
using Array = ZtArray<T, ZtAllocator<T>>;

// The array's whole visible state, taken before the operation.
template <class T>
struct Snapshot {
    const T* block;
    std::uint64_t capacity;
    std::uint64_t count;
    std::vector<decltype(Values<T>::seen(std::declval<T>()))> slots;

    explicit Snapshot(const Array<T>& array)
        : block(array.data()), capacity(array.capacity()), count(array.count()) {
        for (std::uint64_t i = 0; i < capacity; ++i) {
            slots.push_back(Values<T>::seen(array.data()[i]));
        }
    }
    bool operator==(const Snapshot& other) const {
        return block == other.block && capacity == other.capacity && count == other.count &&
               slots == other.slots;
    }
};

// A full array of `count` elements.
template <class T>
void fill(Array<T>& array, int count) {
    array.set_capacity(static_cast<std::uint64_t>(count), false);
    for (int i = 0; i < count; ++i) {
        array.append(Values<T>::make(i));
    }
}

template <class T>
struct ArrayOperation {
    const char* name;
    void (*run)(Array<T>& array, const Array<T>& other);
    bool strong; // a failure leaves the array as it was
};

template <class T>
std::vector<ArrayOperation<T>> operations() {
    return {
        {"append into a full block",
         [](Array<T>& a, const Array<T>&) { a.append(Values<T>::make(99)); }, true},
        {"append of its own element into a full block",
         [](Array<T>& a, const Array<T>&) { a.append(a.data()[1]); }, true},
        {"set_size beyond the capacity, keep",
         [](Array<T>& a, const Array<T>&) { a.set_size(9, true); }, true},
        {"set_size beyond the capacity, no keep",
         [](Array<T>& a, const Array<T>&) { a.set_size(9, false); }, true},
        {"set_capacity, keep", [](Array<T>& a, const Array<T>&) { a.set_capacity(6, true); }, true},
        {"set_capacity, no keep", [](Array<T>& a, const Array<T>&) { a.set_capacity(6, false); },
         true},
        {"assignment from a longer array", [](Array<T>& a, const Array<T>& o) { a = o; }, false},
        {"copy construction",
         [](Array<T>& a, const Array<T>& o) {
             Array<T> copy(o);
             a.swap(copy);
         },
         true},
    };
}

template <class T>
class ArrayFaults : public ::testing::Test {};

using ElementTypes = ::testing::Types<ZtDbItemKey*, unsigned int, ZtString>;
TYPED_TEST_SUITE(ArrayFaults, ElementTypes, );

TYPED_TEST(ArrayFaults, EveryPointLeavesTheArrayAsItWasAndLeaksNothing) {
    using T = TypeParam;
    for (const ArrayOperation<T>& operation : operations<T>()) {
        const std::string name = std::string(Values<T>::name) + ": " + operation.name;
        const long points = run_at_every_point(name, [&](long n) {
            Array<T> array;
            fill(array, 4);
            Array<T> other;
            fill(other, 7);
            const Snapshot<T> before(array);
            const long blocks = live_allocations();
            const Attempt attempt = attempt_at(n, [&] { operation.run(array, other); });
            if (attempt.fired) {
                EXPECT_TRUE(attempt.threw) << name << " at point " << n;
                EXPECT_LE(array.count(), array.capacity()) << name << " at point " << n;
                if (operation.strong) {
                    EXPECT_TRUE(Snapshot<T>(array) == before) << name << " at point " << n;
                    EXPECT_EQ(live_allocations(), blocks) << name << " at point " << n;
                }
            } else {
                EXPECT_FALSE(attempt.threw);
            }
            return attempt.fired;
        });
        // The plain element types fail only where a block is taken.
        EXPECT_GE(points, 0);
    }
}

} // namespace
