// A table over the recording database object with three slots (a key, an empty slot, a
// key), and what the hook's reports point at in the array's header.
#ifndef ZTDB_TESTS_BADINPUT_SUPPORT_H
#define ZTDB_TESTS_BADINPUT_SUPPORT_H

#include "header_lines.h"

#include <ztdbhookrecorder_i.h>
#include <ztdbobjecttable_i.h>
#include <ztdbrecordingdbobj_i.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ztdb_test {

class ThreeSlotTable : public ZtDbObjectTable {
public:
    explicit ThreeSlotTable(ZtDbRecordingDbObj& db) : ZtDbObjectTable(&db) {
        resizable_ = true;
        entries_.append(db.add_item_key("first"));
        entries_.append(nullptr);
        entries_.append(db.add_item_key("third"));
        active_index_ = 2;
        variable_table_offset_ = 1;
    }
    bool load_entries() override { return false; }
    const ZtString* get_entry_type() const override { return nullptr; }

    // The slots as pointers, for comparing states.
    std::vector<const ZtDbItemKey*> slots() const {
        return {entries_.data(), entries_.data() + entries_.count()};
    }
};

// Everything a bad call must leave as it was.
struct TableState {
    std::vector<const ZtDbItemKey*> slots;
    unsigned int active;
    unsigned int offset;
    bool operator==(const TableState& other) const {
        return slots == other.slots && active == other.active && offset == other.offset;
    }
};

inline TableState state_of(const ThreeSlotTable& table) {
    return {table.slots(), table.get_active_entry_index(), table.get_variable_table_offset()};
}

// The text of the array header's line that a report names.
inline std::string reported_line(const ZtDbHookRecorder::Report& report) {
    static const std::vector<std::string> lines = read_lines(ZTDB_ARRAY_HEADER);
    return line_text(lines, report.line);
}

// Expects exactly one report, from the array's header, on a line holding `check`.
inline void expect_one_report_at(const ZtDbHookRecorder& hook, const std::string& check,
                                 const std::string& where) {
    ASSERT_EQ(hook.count(), 1U) << where;
    EXPECT_EQ(hook.reports()[0].file, "ztarray_i.h") << where;
    EXPECT_NE(reported_line(hook.reports()[0]).find(check), std::string::npos)
        << where << ": reported line " << hook.reports()[0].line << " is \""
        << reported_line(hook.reports()[0]) << "\"";
}

} // namespace ztdb_test

#endif
