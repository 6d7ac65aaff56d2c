// Element types the array tests run over: the three instances the library exports and an
// element that counts its constructions and destructions.
#ifndef ZTDB_TESTS_ARRAY_TEST_SUPPORT_H
#define ZTDB_TESTS_ARRAY_TEST_SUPPORT_H

#include "ztstring_print.h"

#include <ztarray_i.h>
#include <ztdbrecordingitemkey_i.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace ztdb_test {

// An element held by value that counts its live instances; its copy constructor can be
// told to throw at the n-th copy from now.
struct Counted {
    static inline int live = 0;
    static inline int copies_until_throw = 0; // 0: never

    int value = 0;

    Counted() noexcept { ++live; }
    explicit Counted(int v) noexcept : value(v) { ++live; }
    Counted(const Counted& other) : value(other.value) {
        if (copies_until_throw > 0 && --copies_until_throw == 0) {
            throw std::runtime_error("copy");
        }
        ++live;
    }
    Counted& operator=(const Counted& other) = default;
    ~Counted() { --live; }

    bool operator==(const Counted& other) const { return value == other.value; }
    friend std::ostream& operator<<(std::ostream& out, const Counted& c) {
        return out << "Counted(" << c.value << ")";
    }
};

// Distinct non-default values of each element type, and the default value.
template <class T>
struct Values;

template <>
struct Values<unsigned int> {
    static unsigned int make(int i) { return static_cast<unsigned int>(i) + 1; }
};

template <>
struct Values<ZtString> {
    static ZtString make(int i) { return ZtString(("s" + std::to_string(i)).c_str()); }
};

template <>
struct Values<ZtDbItemKey*> {
    // Addresses of real keys; the arrays never follow them.
    static ZtDbItemKey* make(int i) {
        static ZtDbRecordingItemKey keys[8] = {ZtDbRecordingItemKey(0), ZtDbRecordingItemKey(1),
                                               ZtDbRecordingItemKey(2), ZtDbRecordingItemKey(3),
                                               ZtDbRecordingItemKey(4), ZtDbRecordingItemKey(5),
                                               ZtDbRecordingItemKey(6), ZtDbRecordingItemKey(7)};
        return &keys[i % 8];
    }
};

template <>
struct Values<Counted> {
    static Counted make(int i) { return Counted(i + 1); }
};

// Fills `array` with `n` appended values make(0) .. make(n - 1).
template <class T>
void append_values(ZtArray<T>& array, int n) {
    for (int i = 0; i < n; ++i) {
        array.append(Values<T>::make(i));
    }
}

// A full array of `n` elements: capacity and count both `n`.
template <class T>
void make_full(ZtArray<T>& array, std::uint64_t n) {
    array.set_capacity(n, false);
    array.set_size(n, true);
}

// Whether every slot of the block, from `from` up to the capacity, holds T().
template <class T>
::testing::AssertionResult spare_slots_default(const ZtArray<T>& array, std::uint64_t from) {
    for (std::uint64_t i = from; i < array.capacity(); ++i) {
        if (!(array.data()[i] == T())) {
            return ::testing::AssertionFailure() << "slot " << i << " of " << array.capacity()
                                                 << " does not hold the default value";
        }
    }
    return ::testing::AssertionSuccess();
}

using AllElementTypes = ::testing::Types<ZtDbItemKey*, unsigned int, ZtString, Counted>;

// Readable names of the element types in the typed tests' names.
struct ElementTypeNames {
    template <class T>
    static std::string GetName(int) {
        if constexpr (std::is_same_v<T, ZtDbItemKey*>) {
            return "ItemKeyPointer";
        } else if constexpr (std::is_same_v<T, unsigned int>) {
            return "UnsignedInt";
        } else if constexpr (std::is_same_v<T, ZtString>) {
            return "ZtString";
        } else {
            return "Counted";
        }
    }
};

} // namespace ztdb_test

#endif
