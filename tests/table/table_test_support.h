// A table over the recording database object, with the set-up a derived table does itself
// (placing keys in slots, a table key, the resizable flag), and a fixture that records the
// hook's reports.
#ifndef ZTDB_TESTS_TABLE_TEST_SUPPORT_H
#define ZTDB_TESTS_TABLE_TEST_SUPPORT_H

#include "ztstring_print.h"

#include <ztdbhookrecorder_i.h>
#include <ztdbobjecttable_i.h>
#include <ztdbrecordingdbobj_i.h>
#include <ztdbrecordingobject_i.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace ztdb_test {

using Calls = std::vector<std::string>;

// The smallest concrete table: it only gives the table's own members to the tests.
class TestTable : public ZtDbObjectTable {
public:
    using ZtDbObjectTable::drop_entries_from;
    using ZtDbObjectTable::ZtDbObjectTable;
    TestTable(const TestTable& other) : ZtDbObjectTable(other) {}
    TestTable& operator=(const TestTable& other) {
        ZtDbObjectTable::operator=(other);
        return *this;
    }

    bool load_entries() override { return false; }
    const ZtString* get_entry_type() const override { return nullptr; }

    // Appends a slot holding `key` (null: an empty slot); the table owns it from then on.
    void place(ZtDbItemKey* key) { entries_.append(key); }
    void set_table_key(ZtDbItemKey* key) { table_key_ = key; }
    void set_resizable(bool resizable) { resizable_ = resizable; }
    bool resizable() const { return is_resizable(); }
    const ZtArray<ZtDbItemKey*>& entries() const { return entries_; }
    ZtDbObj* db_obj() const { return db_obj_; }
};

// The id of the key in `table`'s slot `index`, -1 for an empty slot.
inline int key_id(const ZtDbObjectTable& table, unsigned int index) {
    const auto* key = dynamic_cast<const ZtDbRecordingItemKey*>(table.get_itemkey_by_index(index));
    return key != nullptr ? key->id() : -1;
}

// The ids of all slots of `table`, -1 for the empty ones.
inline std::vector<int> slot_ids(const ZtDbObjectTable& table) {
    std::vector<int> ids;
    for (unsigned int i = 0; i < table.size(); ++i) {
        ids.push_back(key_id(table, i));
    }
    return ids;
}

// Whether every slot of `entries` beyond its count is null.
inline bool spare_slots_null(const ZtArray<ZtDbItemKey*>& entries) {
    for (std::uint64_t i = entries.count(); i < entries.capacity(); ++i) {
        if (entries.data()[i] != nullptr) {
            return false;
        }
    }
    return true;
}

// A recording database object, a table over it, and the hook's reports, which table
// operations never make unless a test says so.
template <class Table = TestTable>
class TableTest : public ::testing::Test {
protected:
    TableTest() : table_(&db_) {}

    void TearDown() override {
        EXPECT_EQ(hook_.count(), expected_reports_) << "reports to the hook";
    }

    // One slot per name, slot i holding a key for item i named names[i]; a null name makes
    // an empty slot (its item still exists, so that item ids equal slot indexes).
    void fill(std::initializer_list<const char*> names) { fill(table_, names); }
    void fill(Table& table, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const int id =
                db_.add_item(name != nullptr ? name : "", "p" + std::to_string(db_.n_items()));
            table.place(name != nullptr ? db_.make_key(id) : nullptr);
        }
    }
    const Calls& calls() const { return db_.calls(); }

    ZtDbHookRecorder hook_;
    std::size_t expected_reports_ = 0;
    // The database object outlives the table, as the table requires.
    ZtDbRecordingDbObj db_;
    Table table_;
};

} // namespace ztdb_test

#endif
