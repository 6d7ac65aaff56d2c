// Walks beyond both ends and after the table changed: every misuse is reported once, on
// the line of the check that the iterator promises, the index moves with the position,
// and no read leaves the table's block. Tables with a block and with none behave alike.
#include "badinput_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ztdb_test;

class EmptyTable : public ZtDbObjectTable {
public:
    bool load_entries() override { return false; }
    const ZtString* get_entry_type() const override { return nullptr; }
};

// The checks of the walk, by a text that stands on the line of each.
const char* const kPastEnd = "ztdb_internal::offset_from(end, current) > 0);";
const char* const kBeforeBegin = "ztdb_internal::offset_from(begin, current) < 0);";
const char* const kWithin = "offset_from(begin, current) < 0 || offset_from(end, current) > 0";
const char* const kRead = "ZTDB_REPORT_IF(!is_readable())";
const char* const kSameRange = "begin != other.begin || end != other.end";

template <class Table>
void walk_beyond_both_ends(const Table& table, const std::string& name) {
    const unsigned int n = static_cast<unsigned int>(table.size());
    {
        ZtConstDbObjectTableIterator it = table.end();
        const ZtDbHookRecorder hook;
        ++it;
        expect_one_report_at(hook, kPastEnd, name + ": ++ from the end");
        EXPECT_EQ(it.current_table_index(), 1U) << name;
    }
    {
        ZtConstDbObjectTableIterator it = table.end();
        const ZtDbHookRecorder hook;
        EXPECT_EQ(*it, nullptr) << name;
        expect_one_report_at(hook, kRead, name + ": * at the end");
    }
    {
        ZtConstDbObjectTableIterator it = table.begin();
        const ZtDbHookRecorder hook;
        --it; // from the first slot itself: not reported
        EXPECT_EQ(hook.count(), 0U) << name;
        EXPECT_EQ(it.current_table_index(), 0xFFFFFFFFU) << name;
        EXPECT_EQ(*it, nullptr) << name;
        expect_one_report_at(hook, kRead, name + ": * before the first slot");
    }
    {
        ZtConstDbObjectTableIterator it = table.begin();
        --it;
        const ZtDbHookRecorder hook;
        --it; // from before the first slot: reported
        expect_one_report_at(hook, kBeforeBegin, name + ": -- from before the first slot");
        EXPECT_EQ(it.current_table_index(), 0xFFFFFFFEU) << name;
    }
    {
        ZtConstDbObjectTableIterator it = table.begin();
        const ZtDbHookRecorder hook;
        it -= 1;
        expect_one_report_at(hook, kWithin, name + ": -= 1 from the first slot");
    }
    {
        ZtConstDbObjectTableIterator it = table.begin();
        const ZtDbHookRecorder hook;
        it += static_cast<std::int64_t>(n) + 1;
        expect_one_report_at(hook, kWithin, name + ": += beyond the end");
        EXPECT_EQ(it.current_table_index(), n + 1) << name;
        it += -1; // back on the end
        EXPECT_EQ(hook.count(), 1U) << name;
        EXPECT_TRUE(it == table.end()) << name;
    }
    {
        // Extreme jumps wrap around the address space and come back.
        ZtConstDbObjectTableIterator it = table.begin();
        const ZtDbHookRecorder hook;
        it += INT64_MAX;
        it -= INT64_MAX;
        EXPECT_EQ(hook.count(), 1U) << name;
        EXPECT_TRUE(it == table.begin()) << name;
        EXPECT_EQ(it.current_table_index(), 0U) << name;
    }
}

TEST(IteratorMisuse, BeyondBothEndsOfATableWithSlots) {
    ZtDbRecordingDbObj db;
    const ThreeSlotTable table(db);
    walk_beyond_both_ends(table, "three slots");
}

TEST(IteratorMisuse, BeyondBothEndsOfATableWithNoBlock) {
    const EmptyTable table;
    walk_beyond_both_ends(table, "no block");
}

TEST(IteratorMisuse, IteratorsFromBeforeAChangeAreReportedWhenCompared) {
    ZtDbRecordingDbObj db;
    ThreeSlotTable table(db);
    const ZtConstDbObjectTableIterator before_end = table.end();
    const ZtConstDbObjectTableIterator before_begin = table.begin();
    struct Change {
        const char* name;
        void (*run)(ThreeSlotTable& table, ZtDbRecordingDbObj& db);
    };
    const Change changes[] = {
        {"erase_entry", [](ThreeSlotTable& t, ZtDbRecordingDbObj&) { t.erase_entry(1); }},
        {"resize", [](ThreeSlotTable& t, ZtDbRecordingDbObj&) { t.resize(40); }},
    };
    for (const Change& change : changes) {
        change.run(table, db);
        const ZtDbHookRecorder hook;
        EXPECT_FALSE(before_end == table.end()) << change.name;
        expect_one_report_at(hook, kSameRange, change.name);
    }
    // Stale iterators are compared, never read; the first slot moved with the new block.
    const ZtDbHookRecorder hook;
    (void)(before_begin != table.begin());
    EXPECT_EQ(hook.count(), 1U);
}

} // namespace
