// How a module tests its own table with the installed doubles, without a database.
#include <ztdbhookrecorder_i.h>
#include <ztdbmockdbobj_i.h>
#include <ztdbobjecttable_i.h>
#include <ztdbrecordingdbobj_i.h>
#include <ztdbrecordingobject_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// The module's table: appendable, filled by the module itself.
class ToolTable : public ZtDbObjectTable {
public:
    explicit ToolTable(ZtDbObj* db_obj) : ZtDbObjectTable(db_obj, ZtString("Tools")) {
        // Without this append_entry() returns false before it reaches the database object.
        resizable_ = true;
    }
    bool load_entries() override { return true; }
    const ZtString* get_entry_type() const override { return nullptr; }
};

TEST(ModuleTable, AppendsAndFindsThroughTheRecordingDatabaseObject) {
    ZtDbRecordingDbObj db;
    ZtDbHookRecorder hook;
    {
        // The inner scope destroys the table first: its destructor deletes the key it still holds,
        // and only then can live_keys() be 0.
        ToolTable table(&db);
        ASSERT_TRUE(table.append_entry(ZtDbRecordingObject("hammer")));
        ASSERT_TRUE(table.rename_entry(0, ZtString("Hammer")));
        EXPECT_EQ(table.get_index_by_name("Hammer"), 0U);
        // The null is the table key, which nothing here sets; the one get_name comes from the
        // lookup, which stops at slot 0.
        EXPECT_EQ(db.calls(), (std::vector<std::string>{"append_object hammer null",
                                                        "set_name 0 Hammer", "get_name 0"}));
    }
    EXPECT_EQ(db.live_keys(), 0);
    EXPECT_EQ(hook.count(), 0U);
}

TEST(ModuleTable, ReportsARefusedDeletion) {
    ::testing::NiceMock<ZtDbMockDbObj> db;
    ToolTable table(&db);
    EXPECT_CALL(db, append_object(::testing::_, ::testing::_, nullptr))
        .WillOnce([](const ZtObject&, ZtDbItemKey*& key, ZtDbItemKey*) {
            // The table takes this key over and deletes it in its destructor.
            key = new ZtDbRecordingItemKey(1);
            return ZtResult();
        });
    ASSERT_TRUE(table.append_entry(ZtDbRecordingObject()));
    // Set after the append, because the expectation matches the pointer now stored in slot 0.
    EXPECT_CALL(db, delete_object(table.get_itemkey_by_index(0)))
        .WillOnce(::testing::Return(ZtDbMockDbObj::result(ZtResult::LOCKED)));
    // A slot is cleared only after an ok() result, so LOCKED leaves the key in place.
    EXPECT_FALSE(table.delete_entry(0));
    EXPECT_TRUE(table.is_entry_valid(0));
}

} // namespace
