// The header-only conveniences of everyday code: strings and views, results made from
// codes, and arrays in range-for loops.
#include <ztarray_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

// The view is given its length of 3, because a view made from the bare literal would end at the
// NUL and hold only "a".
TEST(StringView, ConvertsBothWaysKeepingEveryCharacter) {
    const std::string_view text("a\0b", 3);
    const ZtString from_view(text);
    EXPECT_EQ(from_view.view(), text);
    EXPECT_EQ(from_view.size(), 3U);
    const std::string_view back = from_view;
    EXPECT_EQ(back, text);
    EXPECT_STREQ(from_view.c_str(), "a"); // the C form stops at the NUL
    // A default string_view has a null data pointer, so this covers a null start with length zero.
    EXPECT_TRUE(ZtString(std::string_view()).empty());
    const std::string owned = "from a std::string";
    EXPECT_EQ(ZtString(owned).view(), owned);
}

// A parameter of type const ZtString& takes a std::string, a temporary one and a view as they
// are, every character included.
TEST(StringView, AStdStringConvertsWhereverAZtStringIsTaken) {
    // Returning a std::string copies the characters out, so the result outlives the temporary
    // ZtString that a converted argument becomes.
    const auto passed = [](const ZtString& text) { return std::string(text.view()); };
    const std::string owned("a\0b", 3);
    EXPECT_EQ(passed(owned), owned);
    EXPECT_EQ(passed(std::string("temporary")), "temporary");
    EXPECT_EQ(passed(std::string_view(owned)), owned);
    ZtString assigned;
    assigned = owned;
    EXPECT_EQ(assigned.view(), owned);
}

TEST(StringCompare, EqualityAndInequalityAgree) {
    struct Case {
        const char* a;
        std::string_view b;
        bool equal;
    };
    // The last row differs from "a" only by a trailing NUL: a comparison that stopped at the NUL
    // would call the two equal, so the lengths must count too. The first row sets an empty C
    // string against a view with a null data pointer.
    const Case cases[] = {{"", {}, true},       {"abc", "abc", true}, {"abc", "abd", false},
                          {"abc", "ab", false}, {"ab", "abc", false}, {"a", {"a\0", 2}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(ZtString(c.a) == ZtString(c.b), c.equal);
        EXPECT_EQ(ZtString(c.a) != ZtString(c.b), !c.equal);
        EXPECT_EQ(ZtString(c.a) == c.b, c.equal);
        // Operands are swapped here and below, since each order needs its own support from the
        // operators.
        EXPECT_EQ(c.b != ZtString(c.a), !c.equal);
        const std::string b_text(c.b);
        EXPECT_EQ(ZtString(c.a) == b_text, c.equal);
        EXPECT_EQ(b_text == ZtString(c.a), c.equal);
        EXPECT_EQ(ZtString(c.a) != b_text, !c.equal);
        EXPECT_EQ(b_text != ZtString(c.a), !c.equal);
        // For the row with "a\0" the C string would read as "a" and compare equal, against the
        // expected false, so that row skips these two checks.
        if (b_text.find('\0') == std::string::npos) { // a C string ends at its first NUL
            EXPECT_EQ(ZtString(c.a) == b_text.c_str(), c.equal);
            EXPECT_EQ(b_text.c_str() != ZtString(c.a), !c.equal);
        }
    }
}

TEST(StringCompare, ANullCStringReadsAsEmpty) {
    const char* none = nullptr;
    EXPECT_TRUE(ZtString() == none);
    EXPECT_TRUE(ZtString("x") != none);
    EXPECT_TRUE(ZtString("x") == std::string("x"));
}

TEST(StringStream, WritesTheTextAsItStands) {
    std::ostringstream out;
    // The empty string in the middle leaves the two bars side by side, and the last one must be
    // written by its length to get past the NUL. The expected value needs the s suffix for the
    // same reason.
    out << ZtString("x \"y\"") << '|' << ZtString() << '|' << ZtString(std::string_view("a\0b", 3));
    EXPECT_EQ(out.str(), "x \"y\"||a\0b"s);
}

TEST(ResultFromCode, CarriesTheCodeComparesAndStreams) {
    // The variable is set straight from the enumerator, so a function that returns a ZtResult can
    // return a bare code.
    const ZtResult busy = ZtResult::BUSY;
    EXPECT_EQ(busy.code(), ZtResult::BUSY);
    EXPECT_FALSE(busy.ok());
    EXPECT_TRUE(ZtResult(ZtResult::OK).ok());
    EXPECT_TRUE(busy == ZtResult::BUSY);
    EXPECT_TRUE(ZtResult::BUSY == busy);
    // A default ZtResult is OK, which the stream check below confirms with "ok (0)".
    EXPECT_TRUE(busy != ZtResult());
    EXPECT_STREQ(busy.name(), "busy");
    std::ostringstream out;
    out << ZtResult(ZtResult::NOT_SUPPORTED) << ", " << ZtResult();
    EXPECT_EQ(out.str(), "not supported (2), ok (0)");
}

TEST(ArrayRange, RangeForVisitsEveryElementInOrder) {
    ZtArray<unsigned int> empty;
    int visits = 0;
    for (unsigned int value : empty) {
        (void)value;
        ++visits;
    }
    EXPECT_EQ(visits, 0);

    ZtArray<unsigned int> values;
    for (unsigned int i = 1; i <= 5; ++i) {
        values.append(i);
    }
    // Passing true keeps the five elements while the block grows to 16 slots. A loop that ran to
    // the capacity would put 16 values in the vector below instead of 5.
    values.set_capacity(16, true); // slots beyond the count are not visited
    // The loop variable is a reference, so the products are stored in the array: 1 to 5 become 10
    // to 50, with the sum 150 checked below.
    for (unsigned int& value : values) {
        value *= 10;
    }
    // Reading through a const reference exercises the const iterators, which must also suit a
    // vector's range constructor and std::accumulate.
    const ZtArray<unsigned int>& view = values;
    std::vector<unsigned int> seen(begin(view), end(view));
    EXPECT_EQ(seen, (std::vector<unsigned int>{10, 20, 30, 40, 50}));
    EXPECT_EQ(std::accumulate(begin(view), end(view), 0U), 150U);

    ZtArray<ZtString> names;
    names.append("a");
    names.append("b");
    std::string joined;
    for (const ZtString& name : names) {
        joined += name.c_str();
    }
    EXPECT_EQ(joined, "ab");
}

} // namespace
