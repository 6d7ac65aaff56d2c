// Drives the array instances (item-key pointers, indices, strings held by value) and an
// element that counts its live instances through every operation, each against a
// std::vector model with the capacity that the growth policies give exactly: after every
// step the count, the capacity, the elements, the spare slots and the hook's reports
// must be what the model says.
#include "fuzz_check.h"

#include <ztarray_i.h>
#include <ztassertion_i.h>
#include <ztdbitemkey_i.h>
#include <ztstring_i.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

int reports = 0;
void count_report(const char*, int) {
    ++reports;
}

// An element held by value that counts its live instances.
struct Counted {
    static inline long live = 0;
    std::uint32_t value = 0;

    Counted() noexcept { ++live; }
    explicit Counted(std::uint32_t v) noexcept : value(v) { ++live; }
    Counted(const Counted& other) noexcept : value(other.value) { ++live; }
    Counted& operator=(const Counted&) noexcept = default;
    ~Counted() { --live; }
    bool operator==(const Counted& other) const noexcept { return value == other.value; }
};

// The element types, with the model's view of a value: what it is built from and how two
// are compared.
template <class T>
struct Element;

template <>
struct Element<ZtDbItemKey*> {
    using Model = std::uintptr_t;
    // Never dereferenced: the array must not follow its pointers.
    static ZtDbItemKey* make(std::uint32_t v) {
        return reinterpret_cast<ZtDbItemKey*>(static_cast<std::uintptr_t>(v) * 8 + 8);
    }
    static Model model(ZtDbItemKey* const& value) { return reinterpret_cast<Model>(value); }
};

template <>
struct Element<unsigned int> {
    using Model = unsigned int;
    static unsigned int make(std::uint32_t v) { return v + 1; }
    static Model model(const unsigned int& value) { return value; }
};

template <>
struct Element<ZtString> {
    using Model = std::string;
    // Short and long texts, so that both kept-in-place and allocated strings are copied.
    static ZtString make(std::uint32_t v) {
        std::string text = "v" + std::to_string(v);
        if (v % 3 == 0) {
            text.append(40, 'x');
        }
        return ZtString(text.c_str());
    }
    static Model model(const ZtString& value) { return value.c_str(); }
    // Compares without building a string for every slot.
    static bool same(const ZtString& value, const Model& model) { return model == value.c_str(); }
};

template <>
struct Element<Counted> {
    using Model = std::uint32_t;
    static Counted make(std::uint32_t v) { return Counted(v + 1); }
    static Model model(const Counted& value) { return value.value; }
};

// Capacities the two growth policies give, computed independently of the library.
std::uint64_t append_capacity(std::uint64_t count) {
    if (count + 1 >= 64000) {
        return count + 4096;
    }
    return count == 0 ? 1 : 2 * count;
}

std::uint64_t set_size_capacity(std::uint64_t capacity, std::uint64_t new_count) {
    if (new_count >= 64000) {
        return capacity + (new_count - capacity + 4095) / 4096 * 4096;
    }
    std::uint64_t grown = capacity;
    do {
        grown = grown == 0 ? 1 : 2 * grown;
    } while (grown < new_count);
    return grown;
}

template <class T>
bool same(const T& value, const typename Element<T>::Model& model) {
    if constexpr (std::is_same_v<T, ZtString>) {
        return Element<T>::same(value, model);
    } else {
        return Element<T>::model(value) == model;
    }
}

template <class T>
struct Subject {
    using Model = typename Element<T>::Model;
    ZtArray<T, ZtAllocator<T>> array;
    std::vector<Model> model;
    std::uint64_t capacity = 0;

    void check() const {
        FUZZ_CHECK(array.count() == model.size());
        FUZZ_CHECK(array.capacity() == capacity);
        FUZZ_CHECK(array.count() <= array.capacity());
        FUZZ_CHECK((array.data() == nullptr) == (capacity == 0));
        const Model spare = Element<T>::model(T());
        for (std::uint64_t i = 0; i < capacity; ++i) {
            FUZZ_CHECK(same(array.data()[i], i < model.size() ? model[i] : spare));
        }
    }
};

// Sizes near the points where the policies change, or small ones.
// Inputs in the large mode may pick sizes near the points where the policies change; they
// run a few steps only, since every check then walks tens of thousands of slots.
bool large_mode = false;

std::uint64_t pick_size(FuzzedDataProvider& data, std::uint64_t current) {
    switch (data.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
        return large_mode ? data.ConsumeIntegralInRange<std::uint64_t>(63990, 64010) : current;
    case 1:
        return large_mode ? data.ConsumeIntegralInRange<std::uint64_t>(65530, 65536 + 2 * 4096 + 2)
                          : current;
    default:
        return data.ConsumeIntegralInRange<std::uint64_t>(0, current + 40);
    }
}

template <class T>
void step(FuzzedDataProvider& data, Subject<T>& s, Subject<T>& other) {
    using E = Element<T>;
    const int before = reports;
    int expected_reports = 0;
    switch (data.ConsumeIntegralInRange<int>(0, 10)) {
    case 0:
    case 1: { // append a new value
        const std::uint32_t v = data.ConsumeIntegral<std::uint32_t>();
        if (s.model.size() == s.capacity) {
            s.capacity = append_capacity(s.model.size());
        }
        s.array.append(E::make(v));
        s.model.push_back(E::model(E::make(v)));
        break;
    }
    case 2: { // append one of its own elements, also into a full block
        if (s.model.empty()) {
            break;
        }
        const std::uint64_t i = data.ConsumeIntegralInRange<std::uint64_t>(0, s.model.size() - 1);
        if (s.model.size() == s.capacity) {
            s.capacity = append_capacity(s.model.size());
        }
        s.model.push_back(s.model[i]);
        s.array.append(s.array.data()[i]);
        break;
    }
    case 3: { // set_size
        const std::uint64_t n = pick_size(data, s.model.size());
        const bool keep = data.ConsumeBool();
        if (n > s.capacity) {
            s.capacity = set_size_capacity(s.capacity, n);
            if (!keep) {
                s.model.clear();
            }
        }
        s.model.resize(n, E::model(T()));
        s.array.set_size(n, keep);
        break;
    }
    case 4: { // set_capacity, below the count too
        const std::uint64_t c = pick_size(data, s.model.size());
        const bool keep = data.ConsumeBool();
        if (c < s.model.size()) {
            expected_reports = 1;
        } else {
            s.capacity = c;
            if (!keep) {
                s.model.assign(s.model.size(), E::model(T()));
            }
        }
        s.array.set_capacity(c, keep);
        break;
    }
    case 5: { // remove_last, on an empty array too
        if (s.model.empty()) {
            expected_reports = 1;
        } else {
            s.model.pop_back();
        }
        s.array.remove_last();
        break;
    }
    case 6: { // element access, in and out of range
        const std::uint64_t i = data.ConsumeIntegralInRange<std::uint64_t>(0, s.model.size() + 2);
        if (i < s.model.size()) {
            const std::uint32_t v = data.ConsumeIntegral<std::uint32_t>();
            s.array[i] = E::make(v);
            s.model[i] = E::model(E::make(v));
            const auto& constant = s.array;
            FUZZ_CHECK(E::model(constant[i]) == s.model[i]);
        } else {
            expected_reports = 2;
            // Out of range: a place that belongs to no element, holding T().
            const auto& constant = s.array;
            FUZZ_CHECK(E::model(constant[i]) == E::model(T()));
            s.array[i] = E::make(7);
        }
        break;
    }
    case 7: { // assignment, to itself too
        if (data.ConsumeBool()) {
            const auto& self = s.array;
            s.array = self;
        } else {
            if (other.model.size() > s.capacity) {
                s.capacity = set_size_capacity(s.capacity, other.model.size());
            }
            s.array = other.array;
            s.model = other.model;
        }
        break;
    }
    case 8: { // copy construction, then swap the copy in
        ZtArray<T, ZtAllocator<T>> copy(s.array);
        copy.swap(s.array);
        s.capacity = s.model.empty() ? 0 : set_size_capacity(0, s.model.size());
        break;
    }
    case 9: { // the walk's record
        const ZtConstArraySTLIter<T> first = s.array.stl_begin();
        const ZtConstArraySTLIter<T> last = s.array.stl_end();
        FUZZ_CHECK(first.current == s.array.data() && first.begin == s.array.data());
        FUZZ_CHECK(last.current == last.end);
        FUZZ_CHECK(static_cast<std::uint64_t>(last.end - first.begin) == s.model.size());
        break;
    }
    default: { // empty it as the listings do
        s.array.set_size(0, false);
        s.array.set_capacity(0, false);
        s.model.clear();
        s.capacity = 0;
        break;
    }
    }
    FUZZ_CHECK(reports - before == expected_reports);
    s.check();
}

// The two places that out-of-range access answers are statics of the array; made here once,
// so that they are counted from the start.
template <class T>
long statics_alive() {
    const int before = reports;
    ZtArray<T, ZtAllocator<T>> empty;
    (void)empty[0];
    (void)static_cast<const ZtArray<T, ZtAllocator<T>>&>(empty)[0];
    reports = before;
    return std::is_same_v<T, Counted> ? Counted::live : 0;
}

template <class T>
void run(FuzzedDataProvider& data) {
    static const long statics = statics_alive<T>();
    Subject<T> subjects[2];
    // The policies are the same code for every element type; the large sizes are tried on
    // the plain ones, where a block of 70000 slots costs little to fill and check.
    large_mode = std::is_trivially_copyable_v<T> && data.ConsumeIntegralInRange<int>(0, 31) == 0;
    const int max_steps = large_mode ? 8 : 64;
    int steps = 0;
    while (data.remaining_bytes() > 0 && steps++ < max_steps) {
        const int which = data.ConsumeIntegralInRange<int>(0, 1);
        step(data, subjects[which], subjects[1 - which]);
        if constexpr (std::is_same_v<T, Counted>) {
            // Every slot below the capacity holds a constructed element, and nothing else
            // is alive.
            FUZZ_CHECK(static_cast<std::uint64_t>(Counted::live - statics) ==
                       subjects[0].capacity + subjects[1].capacity);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    kor_assertion_handler = count_report;
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        run<ZtDbItemKey*>(data);
        break;
    case 1:
        run<unsigned int>(data);
        break;
    case 2:
        run<ZtString>(data);
        break;
    default:
        run<Counted>(data);
        FUZZ_CHECK(Counted::live == statics_alive<Counted>());
        break;
    }
    kor_assertion_handler = nullptr;
    return 0;
}
