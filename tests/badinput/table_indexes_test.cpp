// Every table operation that takes an entry index, given one at or beyond the end or an
// extreme value: it answers its failure value, asks the database object nothing, changes
// nothing and reports nothing.
#include "badinput_support.h"

#include <ztdbrecordingobject_i.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace ztdb_test;

struct BadIndex {
    const char* name;
    unsigned int (*index)(std::uint64_t size);
};

const BadIndex bad_indexes[] = {
    {"size", [](std::uint64_t size) { return static_cast<unsigned int>(size); }},
    {"size+1", [](std::uint64_t size) { return static_cast<unsigned int>(size + 1); }},
    {"NO_INDEX", [](std::uint64_t) { return NO_INDEX; }},
    {"UINT32_MAX", [](std::uint64_t) { return 0xFFFFFFFFU; }},
};

struct IndexOperation {
    const char* name;
    // Runs the operation with `index` and answers whether it gave its failure value.
    bool (*fails)(ThreeSlotTable& table, unsigned int index);
};

const IndexOperation index_operations[] = {
    {"get_itemkey_by_index",
     [](ThreeSlotTable& t, unsigned int i) { return t.get_itemkey_by_index(i) == nullptr; }},
    {"get_name_by_index",
     [](ThreeSlotTable& t, unsigned int i) {
         ZtString name("held before");
         return !t.get_name_by_index(i, name) && std::string(name.c_str()).empty();
     }},
    {"get_entry",
     [](ThreeSlotTable& t, unsigned int i) {
         ZtObject* object = reinterpret_cast<ZtObject*>(&t); // anything but null
         return !t.get_entry(i, object) && object == nullptr;
     }},
    {"is_index_valid", [](ThreeSlotTable& t, unsigned int i) { return !t.is_index_valid(i); }},
    {"is_entry_valid", [](ThreeSlotTable& t, unsigned int i) { return !t.is_entry_valid(i); }},
    {"set_active_entry", [](ThreeSlotTable& t, unsigned int i) { return !t.set_active_entry(i); }},
    {"rename_entry",
     [](ThreeSlotTable& t, unsigned int i) { return !t.rename_entry(i, ZtString("new")); }},
    {"replace_entry",
     [](ThreeSlotTable& t, unsigned int i) {
         return !t.replace_entry(i, ZtDbRecordingObject("new"));
     }},
    {"delete_entry", [](ThreeSlotTable& t, unsigned int i) { return !t.delete_entry(i); }},
    {"erase_entry", [](ThreeSlotTable& t, unsigned int i) { return !t.erase_entry(i); }},
    {"remove_entry", [](ThreeSlotTable& t, unsigned int i) { return !t.remove_entry(i); }},
    {"set_variable_table_offset beyond size",
     [](ThreeSlotTable& t, unsigned int i) {
         // The offset may equal size(); only the values beyond it are bad.
         return i == t.size() || !t.set_variable_table_offset(i);
     }},
};

TEST(TableBadIndexes, FailChangeNothingAskNothingReportNothing) {
    for (const IndexOperation& operation : index_operations) {
        for (const BadIndex& bad : bad_indexes) {
            const std::string where = std::string(operation.name) + "(" + bad.name + ")";
            ZtDbRecordingDbObj db;
            ThreeSlotTable table(db);
            const TableState before = state_of(table);
            db.clear_calls();
            const ZtDbHookRecorder hook;

            EXPECT_TRUE(operation.fails(table, bad.index(table.size()))) << where;
            EXPECT_TRUE(state_of(table) == before) << where;
            EXPECT_TRUE(db.calls().empty()) << where << ": asked " << db.calls().front();
            EXPECT_EQ(hook.count(), 0U) << where;
            EXPECT_EQ(db.live_keys(), 2) << where;
        }
    }
}

// Counts far beyond any block: resize refuses before changing anything.
TEST(TableBadCounts, ResizeToAnUnaddressableCountThrowsAndChangesNothing) {
    for (const std::uint64_t count : {std::uint64_t{UINT64_MAX}, std::uint64_t{UINT64_MAX / 8 + 1},
                                      ZtAllocator<ZtDbItemKey*>::max_slots() + 1}) {
        ZtDbRecordingDbObj db;
        ThreeSlotTable table(db);
        const TableState before = state_of(table);
        db.clear_calls();
        const ZtDbHookRecorder hook;
        EXPECT_THROW(table.resize(count), std::bad_array_new_length) << count;
        EXPECT_TRUE(state_of(table) == before) << count;
        EXPECT_TRUE(db.calls().empty()) << count;
        EXPECT_EQ(hook.count(), 0U) << count;
    }
}

} // namespace
