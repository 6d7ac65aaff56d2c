// The table's iterator: its positions and carried index, and the range reports it makes to
// the hook, each with the line of its check in the array's header.
#include "header_lines.h"
#include "table_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using ::testing::HasSubstr;
using ztdb_test::TestTable;
using Iterator = ZtConstDbObjectTableIterator;

// What the reported line of each check holds.
constexpr const char* kSameRange = "begin != other.begin || end != other.end";
// These fragments are matched with HasSubstr against the header line a report names, so rewording
// a check in the array's header means rewording its fragment here.
constexpr const char* kReadable = "ZTDB_REPORT_IF(!is_readable())";
constexpr const char* kNotPastEnd = "ztdb_internal::offset_from(end, current) > 0);";
constexpr const char* kNotBeforeBegin = "ztdb_internal::offset_from(begin, current) < 0);";
constexpr const char* kWithin = "offset_from(begin, current) < 0 || offset_from(end, current) > 0";

// The inherited hook_ collects the reports. They add up until expect_reports or hook_.clear()
// empties it, so a test must account for them step by step.
class TableIterator : public ztdb_test::TableTest<> {
protected:
    static const std::vector<std::string>& header() {
        // A static local: the header is read once and then shared by the tests of this program.
        static const std::vector<std::string> lines = ztdb_test::read_lines(ZTDB_ARRAY_HEADER);
        return lines;
    }
    // Expects `line` of the header to hold `check`.
    static void expect_line_holds(int line, const char* check) {
        const std::string text = ztdb_test::line_text(header(), line);
        EXPECT_THAT(text, HasSubstr(check)) << "line " << line;
    }
    // Expects the reports so far to be those of `checks`, in order, and forgets them.
    void expect_reports(std::initializer_list<const char*> checks) {
        // A wrong count ends the helper here, which keeps the indexing of reports() below in
        // range. ASSERT returns from this helper only: the calling test goes on, with the reports
        // not cleared.
        ASSERT_EQ(hook_.count(), checks.size());
        std::size_t i = 0;
        for (const char* check : checks) {
            const ZtDbHookRecorder::Report& report = hook_.reports()[i++];
            EXPECT_EQ(report.file, "ztarray_i.h");
            expect_line_holds(report.line, check);
        }
        hook_.clear();
    }
};

TEST_F(TableIterator, OnAnEmptyTableBeginIsEnd) {
    EXPECT_TRUE(table_.begin() == table_.end());
    EXPECT_FALSE(table_.begin() != table_.end());
    EXPECT_EQ(table_.begin().current_table_index(), 0U);
    EXPECT_EQ(table_.end().current_table_index(), 0U);
}

TEST_F(TableIterator, WalksEverySlotInOrderWithItsIndex) {
    fill({"A", nullptr, "C"});
    std::vector<const ZtDbItemKey*> seen;
    std::vector<unsigned int> indexes;
    for (Iterator it = table_.begin(); it != table_.end(); ++it) {
        // An empty slot gives null and the walk goes on: the loop ends by position, not by a null
        // value.
        seen.push_back(*it);
        indexes.push_back(it.current_table_index());
    }
    EXPECT_EQ(seen, (std::vector<const ZtDbItemKey*>{table_.get_itemkey_by_index(0), nullptr,
                                                     table_.get_itemkey_by_index(2)}));
    EXPECT_EQ(indexes, (std::vector<unsigned int>{0, 1, 2}));
    EXPECT_TRUE(calls().empty()); // neither the database object nor the keys are asked
}

TEST_F(TableIterator, StepsToTheEndWithoutReportAndBeyondWithOne) {
    fill({"A", "B", "C"});
    Iterator it = table_.begin();
    ++it;
    ++it;
    ++it;
    EXPECT_TRUE(it == table_.end());
    EXPECT_EQ(it.current_table_index(), 3U);
    expect_reports({});
    // A step forward is tested after the move. Reaching slot 3 gives offset 0 from the end and no
    // report; this step reaches slot 4, offset 1, which is above 0.
    ++it;
    expect_reports({kNotPastEnd});
    EXPECT_EQ(it.current_table_index(), 4U);
    EXPECT_EQ(*it, nullptr);
    expect_reports({kReadable});
}

TEST_F(TableIterator, StepsBackFromTheEnd) {
    fill({"A", "B", "C"});
    Iterator it = table_.end();
    // end() carries index 0, not the size. The index counts moves from where the iterator was
    // made, so it names the slot only when the walk started at begin().
    EXPECT_EQ(it.current_table_index(), 0U);
    --it;
    EXPECT_EQ(*it, table_.get_itemkey_by_index(2));
    // 0 minus 1 wraps to 0xFFFFFFFF in unsigned arithmetic, although the iterator now stands on
    // slot 2.
    EXPECT_EQ(it.current_table_index(), 0xFFFFFFFFU);
    expect_reports({});
}

TEST_F(TableIterator, AStepBackFromBeginIsNotReportedButTheNextIs) {
    fill({"A", "B"});
    Iterator it = table_.begin();
    // A step back is tested before the move: at slot 0 the offset from begin is 0 and passes, so
    // the iterator reaches slot -1 silently. The next step starts at offset -1 and is reported.
    --it;
    expect_reports({});
    EXPECT_EQ(it.current_table_index(), 0xFFFFFFFFU);
    EXPECT_EQ(*it, nullptr); // before begin: reported, and nothing outside the block is read
    expect_reports({kReadable});
    --it;
    expect_reports({kNotBeforeBegin});
    EXPECT_EQ(it.current_table_index(), 0xFFFFFFFEU);
    // Two steps lead from slot -2 back to 0, and the index wraps from 0xFFFFFFFE to 0. Neither is
    // reported, because ++ tests against the end only.
    ++it;
    ++it;
    EXPECT_TRUE(it == table_.begin());
    EXPECT_EQ(it.current_table_index(), 0U);
    expect_reports({});
}

TEST_F(TableIterator, MinusOneFromBeginIsReported) {
    fill({"A", "B"});
    Iterator it = table_.begin();
    // Unlike --, a jump is tested on the position it lands on, so slot -1 is reported at once.
    it -= 1;
    expect_reports({kWithin});
    EXPECT_EQ(it.current_table_index(), 0xFFFFFFFFU);
    // Starting outside the range does not matter to a jump: this one lands on slot 0 and passes.
    it += 1;
    expect_reports({});
    EXPECT_TRUE(it == table_.begin());
}

// Jumps land anywhere from begin to end, both included, without a report.
struct JumpCase {
    const char* name;
    std::function<void(Iterator&)> jumps; // from begin() of a table of 3 slots
    // Signed, because a case may end before begin (-1) or past the end (4).
    int slot;                             // where it stands then
    // Unsigned like the iterator's index, so slot -1 goes with 0xFFFFFFFF.
    unsigned int index;
    int reports;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of the raw bytes.
void PrintTo(const JumpCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds only the parameter. The test base comes through TableIterator, whose
// helpers stay usable here.
class TableIteratorJump : public TableIterator, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(TableIteratorJump, MovesPositionAndIndexTogether) {
    fill({"A", "B", "C"});
    Iterator it = table_.begin();
    GetParam().jumps(it);
    EXPECT_EQ(hook_.count(), static_cast<std::size_t>(GetParam().reports));
    for (std::size_t i = 0; i < hook_.count(); ++i) {
        expect_line_holds(hook_.reports()[i].line, kWithin);
    }
    hook_.clear();
    EXPECT_EQ(it.current_table_index(), GetParam().index);
    Iterator expected = table_.begin();
    // At most one of the two loops runs, depending on the sign of the slot. Single steps build the
    // position, so the jump is compared with a different way of moving.
    for (int i = 0; i < GetParam().slot; ++i) {
        ++expected;
    }
    for (int i = 0; i > GetParam().slot; --i) {
        --expected;
    }
    // Walking to slot 4 makes a report of its own at the step from 3 to 4. It says nothing about
    // the jump and is dropped.
    hook_.clear();
    EXPECT_TRUE(it == expected);
}

// In PlusTwoTwiceIsReported the first jump lands on 2 and the second on 4, past the end at 3: one
// report. AndBackByMinusTwo adds a jump from 4 to 2, which lands inside, so its count stays 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableIteratorJump,
    ::testing::Values(
        JumpCase{"PlusTwo", [](Iterator& it) { it += 2; }, 2, 2, 0},
        JumpCase{"PlusThreeIsTheEnd", [](Iterator& it) { it += 3; }, 3, 3, 0},
        JumpCase{"PlusTwoTwiceIsReported", [](Iterator& it) { it += 2, it += 2; }, 4, 4, 1},
        JumpCase{"AndBackByMinusTwo", [](Iterator& it) { it += 2, it += 2, it += -2; }, 2, 2, 1},
        JumpCase{"MinusMinusTwoIsForward", [](Iterator& it) { it -= -2; }, 2, 2, 0},
        JumpCase{"MinusFromTheEnd", [](Iterator& it) { it += 3, it -= 3; }, 0, 0, 0},
        JumpCase{"PlusMinusOneIsBack", [](Iterator& it) { it += -1; }, -1, 0xFFFFFFFFU, 1},
        JumpCase{"PlusZero", [](Iterator& it) { it += 0; }, 0, 0, 0}),
    [](const ::testing::TestParamInfo<JumpCase>& info) { return std::string(info.param.name); });

TEST_F(TableIterator, DereferencesAnEmptySlotAsNullAndTheEndWithAReport) {
    fill({nullptr, "B"});
    EXPECT_EQ(*table_.begin(), nullptr);
    expect_reports({});
    // Null alone does not tell an empty slot from a position outside the range; only the report
    // does.
    EXPECT_EQ(*table_.end(), nullptr);
    expect_reports({kReadable});
}

TEST_F(TableIterator, DefaultIteratorsAreEqualAndNotReadable) {
    const Iterator a;
    const Iterator b;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.current_table_index(), 0U);
    expect_reports({});
    EXPECT_EQ(*a, nullptr);
    expect_reports({kReadable});
}

TEST_F(TableIterator, IteratorsOfTwoTablesAreReportedThenComparedByPosition) {
    fill({"A"});
    TestTable other(&db_);
    fill(other, {"B"});
    EXPECT_FALSE(table_.begin() == other.begin());
    // The differing range is reported, yet the comparison still gives its answer from the
    // positions.
    expect_reports({kSameRange});
    EXPECT_TRUE(table_.begin() != other.begin());
    expect_reports({kSameRange});
}

TEST_F(TableIterator, AnIteratorOfAnEarlierSizeIsReportedAsAnotherRange) {
    fill({"A", "B"});
    table_.set_resizable(true);
    // The iterator keeps the begin and end it was made with. The append moves the table's end from
    // 2 slots to 3, so the ranges differ even if the block stays in place.
    const Iterator before = table_.end();
    ASSERT_TRUE(table_.append_entry(ZtDbRecordingObject("x")));
    EXPECT_FALSE(before == table_.end());
    expect_reports({kSameRange});
}

TEST_F(TableIterator, DeletingAnEntryKeepsIteratorsUsable) {
    fill({"A", "B"});
    Iterator it = table_.begin();
    ++it;
    // delete_entry empties the slot and keeps the size at 2, so the iterator's range still matches
    // the table's.
    ASSERT_TRUE(table_.delete_entry(1));
    EXPECT_EQ(*it, nullptr);
    ++it;
    EXPECT_TRUE(it == table_.end());
    expect_reports({});
}

TEST_F(TableIterator, ConstructionFromARecordStartsTheIndexAtZero) {
    fill({"A", "B", "C"});
    ZtConstArraySTLIter<ZtDbItemKey*> record = table_.entries().stl_begin();
    record.move_forward(2);
    // The record brings a position but no index, so the iterator stands on slot 2 and counts from
    // 0.
    const Iterator from_record(record);
    EXPECT_EQ(from_record.current_table_index(), 0U);
    EXPECT_EQ(*from_record, table_.get_itemkey_by_index(2));

    Iterator walked = table_.begin();
    ++walked;
    // Copying and assigning from another table iterator, by contrast, take its index along.
    const Iterator copy(walked);
    EXPECT_EQ(copy.current_table_index(), 1U);
    Iterator assigned;
    assigned = walked;
    EXPECT_EQ(assigned.current_table_index(), 1U);
    EXPECT_TRUE(assigned == walked);
    EXPECT_EQ(*assigned, table_.get_itemkey_by_index(1));
    expect_reports({});
}

// Without a hook the range tests are skipped: moves outside the range are plain position
// changes, and only positions on a slot are read.
TEST(TableIteratorWithoutHook, MovesFreelyAndReportsNothing) {
    // A hook left installed by another test would turn the range tests on and void this one.
    ASSERT_EQ(kor_assertion_handler, nullptr);
    ZtDbRecordingDbObj db;
    TestTable table(&db);
    table.place(db.add_item_key("A"));
    TestTable other(&db);
    other.place(nullptr);
    // With one slot, end() is position 1 with index 0. The moves lead to positions 2, 7, -1, -2
    // and 0, while the index adds up to 1 + 5 - 8 - 1 + 2 = -1, which wraps to 0xFFFFFFFF.
    Iterator it = table.end();
    ++it;
    it += 5;
    it -= 8;
    --it;
    it += 2;
    EXPECT_TRUE(it == table.begin());
    EXPECT_EQ(it.current_table_index(), 0xFFFFFFFFU); // one slot before where end() started
    EXPECT_EQ(*it, table.get_itemkey_by_index(0));
    EXPECT_FALSE(table.begin() == other.begin());
    EXPECT_EQ(*other.begin(), nullptr);
}

} // namespace
