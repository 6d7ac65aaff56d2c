// Identity numbers: which constructors draw a new number from the process-wide counter and
// which operations take the source's number instead.
#include "model_test_classes.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>

namespace {

using namespace ztdb_test;

// What an operation does to the identity number of the object it makes or assigns.
enum class Rule { NEW_NUMBER, SOURCE_NUMBER };

// One operation run twice in a row, with all its inputs made beforehand.
struct Outcome {
    int counter_before;
    int counter_after;
    int first;
    int second;
    std::optional<int> source; // the source's number, for copies and assignments
};

template <class T>
Outcome default_constructed() {
    const int before = IdentityCounter::value();
    const T a;
    const T b;
    return {before, IdentityCounter::value(), a.identity(), b.identity(), std::nullopt};
}

template <class T>
Outcome copy_constructed() {
    const T source;
    const int before = IdentityCounter::value();
    const T a(source);
    const T b(source);
    return {before, IdentityCounter::value(), a.identity(), b.identity(), source.identity()};
}

template <class T>
Outcome constructed_from_db_key() {
    const TestDbKey db_key;
    const int before = IdentityCounter::value();
    const T a(db_key);
    const T b(db_key);
    return {before, IdentityCounter::value(), a.identity(), b.identity(), db_key.identity()};
}

template <class T>
Outcome copy_assigned() {
    const T source;
    T a;
    T b;
    const int before = IdentityCounter::value();
    a = source;
    b = source;
    return {before, IdentityCounter::value(), a.identity(), b.identity(), source.identity()};
}

struct IdentityCase {
    const char* class_name;
    const char* operation;
    Outcome (*run)();
    Rule rule;
};

std::ostream& operator<<(std::ostream& out, const IdentityCase& c) {
    return out << c.class_name << " " << c.operation;
}

// ZtDbObj's default and copy constructors and its assignment are protected: TestDbObj's
// implicit ones reach them.
const IdentityCase identity_cases[] = {
    {"ZtDbDBKey", "default", &default_constructed<TestDbKey>, Rule::NEW_NUMBER},
    {"ZtDbDBKey", "copy", &copy_constructed<TestDbKey>, Rule::NEW_NUMBER},
    {"ZtDbDBKey", "assign", &copy_assigned<TestDbKey>, Rule::SOURCE_NUMBER},
    {"ZtDbFilter", "default", &default_constructed<TestFilter>, Rule::NEW_NUMBER},
    {"ZtDbFilter", "copy", &copy_constructed<TestFilter>, Rule::NEW_NUMBER},
    {"ZtDbFilter", "assign", &copy_assigned<TestFilter>, Rule::SOURCE_NUMBER},
    {"ZtDbItemKey", "default", &default_constructed<TestItemKey>, Rule::NEW_NUMBER},
    {"ZtDbItemKey", "copy", &copy_constructed<TestItemKey>, Rule::NEW_NUMBER},
    {"ZtDbItemKey", "from_db_key", &constructed_from_db_key<TestItemKey>, Rule::NEW_NUMBER},
    {"ZtDbItemKey", "assign", &copy_assigned<TestItemKey>, Rule::SOURCE_NUMBER},
    {"ZtDbQuery", "default", &default_constructed<TestQuery>, Rule::NEW_NUMBER},
    {"ZtDbQuery", "copy", &copy_constructed<TestQuery>, Rule::SOURCE_NUMBER},
    {"ZtDbQuery", "assign", &copy_assigned<TestQuery>, Rule::SOURCE_NUMBER},
    {"ZtDbObj", "default", &default_constructed<TestDbObj>, Rule::NEW_NUMBER},
    {"ZtDbObj", "copy", &copy_constructed<TestDbObj>, Rule::SOURCE_NUMBER},
    {"ZtDbObj", "from_db_key", &constructed_from_db_key<TestDbObj>, Rule::NEW_NUMBER},
    {"ZtDbObj", "assign", &copy_assigned<TestDbObj>, Rule::SOURCE_NUMBER},
    {"ZtDbIterator", "default", &default_constructed<TestIterator>, Rule::NEW_NUMBER},
    {"ZtDbIterator", "copy", &copy_constructed<TestIterator>, Rule::NEW_NUMBER},
    {"ZtDbIterator", "assign", &copy_assigned<TestIterator>, Rule::SOURCE_NUMBER},
    {"ZtDbNode", "default", &default_constructed<TestNode>, Rule::NEW_NUMBER},
    {"ZtDbNode", "copy", &copy_constructed<TestNode>, Rule::NEW_NUMBER},
    {"ZtDbNode", "assign", &copy_assigned<TestNode>, Rule::SOURCE_NUMBER},
};

class IdentityRule : public testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityRule, NumbersAndCounter) {
    const Outcome o = GetParam().run();
    if (GetParam().rule == Rule::NEW_NUMBER) {
        // Two draws in a row: n, then n + 1, and the counter left at n + 2.
        EXPECT_EQ(o.first, o.counter_before);
        EXPECT_EQ(o.second, o.counter_before + 1);
        EXPECT_EQ(o.counter_after, o.counter_before + 2);
        if (o.source) {
            EXPECT_NE(o.first, *o.source) << "a new number must not be the argument's";
        }
    } else {
        ASSERT_TRUE(o.source.has_value());
        EXPECT_EQ(o.first, *o.source);
        EXPECT_EQ(o.second, *o.source);
        EXPECT_EQ(o.counter_after, o.counter_before) << "the counter must not move";
    }
}

INSTANTIATE_TEST_SUITE_P(Model, IdentityRule, testing::ValuesIn(identity_cases),
                         [](const testing::TestParamInfo<IdentityCase>& info) {
                             return std::string(info.param.class_name) + "_" + info.param.operation;
                         });

// Restores the counter a test moved, so that later numbers stay fresh.
class CounterWrap : public testing::Test {
protected:
    void TearDown() override { IdentityCounter::set(saved_); }

private:
    int saved_ = IdentityCounter::value();
};

TEST_F(CounterWrap, PastTheLargestNumberComesTheSmallest) {
    IdentityCounter::set(INT_MAX);
    const TestItemKey key;  // drawn by the library
    const TestNode node;    // drawn by the core's ZtObject
    const TestDbKey db_key; // and the library again, after the wrap
    EXPECT_EQ(key.identity(), INT_MAX);
    EXPECT_EQ(node.identity(), INT_MIN);
    EXPECT_EQ(db_key.identity(), INT_MIN + 1);
    EXPECT_EQ(IdentityCounter::value(), INT_MIN + 2);
}

} // namespace
