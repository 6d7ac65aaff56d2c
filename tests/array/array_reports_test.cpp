// Broken preconditions of the array are reported to the hook with the header's bare name
// and the line of the check, and then change nothing outside the block.
#include "array_test_support.h"
#include "header_lines.h"

#include <ztdbhookrecorder_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ztdb_test::append_values;
using ztdb_test::spare_slots_default;
using ztdb_test::Values;
using Report = ZtDbHookRecorder::Report;

// Misuses arrays on purpose and compares the reports that reach the fixture's recorder with the
// text of the header the arrays come from. The recorder is a fixture member, so it is in place
// before a test body starts and its count covers the whole body, preparation included. A test
// therefore makes its legal calls first, then one bad call, then asks for the single report and
// looks at block, count, capacity and slots. Slots are read through data(), which bypasses the
// index check under test.
class ArrayReports : public ::testing::Test {
protected:
    static const std::vector<std::string>& header() {
        static const std::vector<std::string> lines = ztdb_test::read_lines(ZTDB_ARRAY_HEADER);
        return lines;
    }
    // Expects exactly one report, naming ztarray_i.h and a line that holds `check`.
    void expect_one_report_of(const std::string& check) {
        // ASSERT_EQ leaves only this helper when the count is wrong, which keeps reports()[0] from
        // being read on an empty list; the calling test carries on.
        ASSERT_EQ(hook_.count(), 1U);
        const Report& report = hook_.reports()[0];
        EXPECT_EQ(report.file, "ztarray_i.h");
        // Matching the text of the line instead of a fixed number lets the header grow or shrink
        // without breaking the tests, but rewording a check there means changing its string here.
        EXPECT_THAT(ztdb_test::line_text(header(), report.line), HasSubstr(check))
            << "line " << report.line;
    }

    ZtDbHookRecorder hook_;
};

// Prints the path when the header yields 100 lines or fewer, so a wrong path can be told from a
// wrong line number in a report.
TEST_F(ArrayReports, HeaderIsReadable) {
    ASSERT_GT(header().size(), 100U) << ZTDB_ARRAY_HEADER;
}

struct ReportCase {
    const char* name;
    std::function<void(ZtArray<unsigned int>&)> misuse; // on an array of 3 in 4 slots
    const char* check;                                  // text on the reported line
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

class ArrayReportCases : public ArrayReports, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ArrayReportCases, ReportTheLineOfTheCheckAndChangeNothing) {
    ZtArray<unsigned int> array;
    // Three elements in four slots leave slot 3 inside the block but beyond the count, the place
    // where a stray write would land unnoticed by a memory checker.
    append_values(array, 3);
    // Taken after the appends, since growing may move the block; an equal address later shows that
    // the misuse did not reallocate.
    const unsigned int* block = array.data();
    GetParam().misuse(array);
    expect_one_report_of(GetParam().check);
    EXPECT_EQ(array.data(), block);
    EXPECT_EQ(array.count(), 3U);
    EXPECT_EQ(array.capacity(), 4U);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(array.data()[i], Values<unsigned int>::make(i));
    }
    // Slot 3 must still hold 0, so the 42 written by a[3] = 42 went somewhere else.
    EXPECT_TRUE(spare_slots_default(array, 3));
}

// The last lambda turns each name into part of a test name, so names must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Misuses, ArrayReportCases,
    ::testing::Values(ReportCase{"IndexAtTheCount", [](ZtArray<unsigned int>& a) { a[3] = 42; },
                                 "index >= count_"},
                      ReportCase{"IndexBeyondTheCapacity",
                                 [](ZtArray<unsigned int>& a) { a[1000] = 42; }, "index >= count_"},
                      ReportCase{"LargestIndex",
                                 [](ZtArray<unsigned int>& a) {
                                     // The largest 64-bit index would wrap to 0 if the check added
                                     // one to it, and would then pass as valid.
                                     a[std::numeric_limits<std::uint64_t>::max()] = 42;
                                 },
                                 "index >= count_"},
                      ReportCase{"ConstIndexAtTheCount",
                                 [](ZtArray<unsigned int>& a) {
                                     // The const reference selects the const form of the index
                                     // operator, whose answer for a bad index is compared with 0,
                                     // the default value.
                                     const ZtArray<unsigned int>& c = a;
                                     EXPECT_EQ(c[3], 0U);
                                 },
                                 "index >= count_"},
                      ReportCase{"ConstIndexBeyondTheCapacity",
                                 [](ZtArray<unsigned int>& a) {
                                     const ZtArray<unsigned int>& c = a;
                                     EXPECT_EQ(c[1U << 30], 0U);
                                 },
                                 "index >= count_"},
                      ReportCase{"CapacityBelowTheCount",
                                 [](ZtArray<unsigned int>& a) { a.set_capacity(2, true); },
                                 "new_capacity < count_"},
                      ReportCase{"CapacityZeroBelowTheCount",
                                 [](ZtArray<unsigned int>& a) { a.set_capacity(0, false); },
                                 "new_capacity < count_"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST_F(ArrayReports, RemoveLastOnAnEmptyArray) {
    ZtArray<ZtDbItemKey*> array;
    array.remove_last();
    expect_one_report_of("count_ == 0");
    // The count is unsigned, so a decrement that went ahead would show here as a huge number
    // instead of 0.
    EXPECT_EQ(array.count(), 0U);
    EXPECT_EQ(array.capacity(), 0U);
    EXPECT_EQ(array.data(), nullptr);
}

TEST_F(ArrayReports, RemoveLastOnAnEmptiedArrayKeepsItsBlock) {
    ZtArray<ZtDbItemKey*> array;
    array.append(Values<ZtDbItemKey*>::make(1));
    array.remove_last();
    // The first removal is legal and takes the count from 1 to 0; checking for no reports here
    // ties the later single report to the second removal.
    EXPECT_EQ(hook_.count(), 0U);
    array.remove_last();
    expect_one_report_of("count_ == 0");
    EXPECT_EQ(array.count(), 0U);
    EXPECT_EQ(array.capacity(), 1U);
    // Slot 0 lies beyond the count but within the capacity of 1, so data() may read it; the
    // removed pointer has been replaced by null.
    EXPECT_EQ(array.data()[0], nullptr);
}

TEST_F(ArrayReports, TheTwoFormsOfTheIndexReportTheirOwnLines) {
    ZtArray<unsigned int> array;
    (void)array[0];
    const ZtArray<unsigned int>& constant = array;
    (void)constant[0];
    ASSERT_EQ(hook_.count(), 2U);
    // Each form carries its own check, so the two reports for the same index 0 must name different
    // lines.
    EXPECT_NE(hook_.reports()[0].line, hook_.reports()[1].line);
}

TEST_F(ArrayReports, IndexesBelowTheCountAreNotReported) {
    ZtArray<ZtString> array;
    append_values(array, 3);
    const ZtArray<ZtString>& constant = array;
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(array[i] == Values<ZtString>::make(int(i)));
        EXPECT_TRUE(constant[i] == Values<ZtString>::make(int(i)));
    }
    array[1] = ZtString("changed");
    EXPECT_STREQ(array.data()[1].c_str(), "changed");
    EXPECT_EQ(hook_.count(), 0U);
}

// The place answered for an index at the count belongs to no element: writing it leaves the
// spare slot it would have named with the default value, which a raised count then shows.
template <class T>
class ArrayOutOfRange : public ArrayReports {};
TYPED_TEST_SUITE(ArrayOutOfRange, ztdb_test::AllElementTypes, ztdb_test::ElementTypeNames);

TYPED_TEST(ArrayOutOfRange, WritesReachNoSlotOfTheBlock) {
    ZtArray<TypeParam> array;
    append_values(array, 2);
    // Fixes the capacity at 4, so indexes 2 and 3 name spare slots within the block while 100 lies
    // outside it.
    array.set_capacity(4, true);
    // The report is made when the reference is obtained; the later assignment through it adds
    // none, which gives three in all: for 2, 3 and 100.
    TypeParam& place = array[2];
    EXPECT_FALSE(&place >= array.data() && &place < array.data() + array.capacity());
    place = Values<TypeParam>::make(7);
    array[3] = Values<TypeParam>::make(8);
    array[100] = Values<TypeParam>::make(9);
    // The fixture is a dependent base class here, so its member is found only through this->.
    EXPECT_EQ(this->hook_.count(), 3U);
    EXPECT_TRUE(spare_slots_default(array, 2));
    // Raising the count within the capacity turns slots 2 and 3 into elements without writing them
    // first, so a stray value would surface.
    array.set_size(4, true);
    EXPECT_TRUE(array.data()[2] == TypeParam());
    EXPECT_TRUE(array.data()[3] == TypeParam());
    EXPECT_TRUE(array.data()[1] == Values<TypeParam>::make(1));
}

TYPED_TEST(ArrayOutOfRange, ConstReadsAnswerTheDefaultValue) {
    ZtArray<TypeParam> array;
    append_values(array, 2);
    array.data()[0] = Values<TypeParam>::make(5);
    const ZtArray<TypeParam>& constant = array;
    EXPECT_TRUE(constant[2] == TypeParam());
    EXPECT_TRUE(constant[1000000] == TypeParam());
    // A value written to the modifiable form's place is not carried over to later reads.
    array[5] = Values<TypeParam>::make(6);
    EXPECT_TRUE(array[5] == TypeParam());
    // Two const reads, one write and one read back make four reports.
    EXPECT_EQ(this->hook_.count(), 4U);
}

TEST(ArrayWithoutHook, ReportsNothingAndStillRefusesACapacityBelowTheCount) {
    // This test uses no fixture, so no recorder is installed; the assertion stops it if a handler
    // is still set.
    ASSERT_EQ(kor_assertion_handler, nullptr);
    ZtArray<unsigned int> array;
    append_values(array, 3);
    // Refusing the capacity does not depend on a handler: 1 is below the count of 3, so all four
    // slots stay.
    array.set_capacity(1, false);
    EXPECT_EQ(array.capacity(), 4U);
    EXPECT_EQ(array.count(), 3U);
    EXPECT_EQ(array.data()[2], 3U);
    ZtArray<unsigned int> empty;
    empty.remove_last();
    EXPECT_EQ(empty.count(), 0U);
}

TEST_F(ArrayReports, TheRecorderIsRemovedAfterwards) {
    {
        ZtDbHookRecorder inner;
        ZtArray<unsigned int> array;
        array.remove_last();
        EXPECT_EQ(inner.count(), 1U);
    }
    // The inner recorder took the report while it lived, and nothing was passed on to the outer
    // one.
    EXPECT_EQ(hook_.count(), 0U);
}

} // namespace
