// Tests of the memo module: the table over the real memo database object, and over the
// doubles of ztdb::testing where a refusal or the exact calls matter.
// guide-block test-includes
#include "memo_module.h"

#include <ztdbtesting_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>
// guide-block end

namespace {

// guide-block test-real
TEST(MemoTable, AppendsRenamesAndLoadsAgain) {
    MemoDb db;
    {
        MemoTable table(&db, "memos");
        ASSERT_TRUE(table.append_entry(MemoEntry("buy milk")));
        ASSERT_TRUE(table.append_entry(MemoEntry("call back")));
        ASSERT_TRUE(table.rename_entry(1, "phone"));
        EXPECT_THAT(table, ztdb::testing::HasEntryNamed(1, "phone"));
    }
    MemoTable reopened(&db, "memos");
    ASSERT_TRUE(reopened.load_entries());
    EXPECT_EQ(reopened.size(), 2U);
    EXPECT_EQ(reopened.get_index_by_name("phone"), 1U);
    const std::unique_ptr<ZtObject> object = ztdb::get_entry(reopened, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->isA(reopened.get_entry_type()));
    EXPECT_EQ(static_cast<const MemoEntry&>(*object).text(), "buy milk");
}
// guide-block end

// An entry made here and one made inside libmemo have one type, the one the table (compiled
// into libmemo) names, though every inline function is hidden in each.
TEST(MemoEntry, HasOneTypeInTheLibraryAndInThePrograms) {
    MemoDb db;
    MemoTable table(&db, "memos");
    ASSERT_TRUE(table.append_entry(MemoEntry("made in the library")));
    const std::unique_ptr<ZtObject> from_library = ztdb::get_entry(table, 0);
    ASSERT_NE(from_library, nullptr);
    const MemoEntry made_here("made here");
    const ZtObject* const objects[] = {from_library.get(), &made_here};
    for (const ZtObject* object : objects) {
        EXPECT_TRUE(object->isA(table.get_entry_type()));
        EXPECT_TRUE(object->isA(MemoEntry::type_id()));
        EXPECT_TRUE(object->isA(ZtObject::type_id()));
        EXPECT_EQ(object->type(), table.get_entry_type());
        EXPECT_EQ(object->class_name(), "MemoEntry");
        EXPECT_FALSE(object->isA(ZtDbRecordingObject::type_id()));
    }
}

// The entry shows its text in the table's dump, as the shell's `show` writes it.
TEST(MemoEntry, ShowsItsTextInTheDump) {
    MemoDb db;
    MemoTable table(&db, "memos");
    ASSERT_TRUE(table.append_entry(MemoEntry("buy milk")));
    std::ostringstream out;
    ZtJournal journal(out);
    table.debug(journal, 3, false, 0);
    EXPECT_THAT(out.str(), ::testing::HasSubstr("\n    memo buy milk\n"));
}

// Loading again starts over: the slots are the memos as they are now, each once.
TEST(MemoTable, LoadingAgainStartsOver) {
    MemoDb db;
    MemoTable table(&db, "memos");
    ASSERT_TRUE(table.append_entry(MemoEntry("first")));
    ASSERT_TRUE(table.append_entry(MemoEntry("second")));
    ASSERT_TRUE(table.set_active_entry(1));
    ASSERT_TRUE(table.load_entries());
    ASSERT_TRUE(table.load_entries());
    EXPECT_EQ(table.size(), 2U);
    EXPECT_EQ(table.get_active_entry_index(), NO_INDEX);
    MemoTable other(&db, "memos");
    ASSERT_TRUE(other.load_entries());
    ASSERT_TRUE(other.delete_entry(0));
    ASSERT_TRUE(table.load_entries());
    EXPECT_EQ(table.size(), 1U);
    const std::unique_ptr<ZtObject> object = ztdb::get_entry(table, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(static_cast<const MemoEntry&>(*object).text(), "second");
}

// guide-block test-mock
TEST(MemoTable, KeepsTheEntryWhenTheDatabaseRefusesToDelete) {
    ::testing::NiceMock<ZtDbMockDbObj> db;
    MemoTable table(&db, "memos");
    EXPECT_CALL(db, append_object(::testing::_, ::testing::_, nullptr))
        .WillOnce([](const ZtObject&, ZtDbItemKey*& key, ZtDbItemKey*) {
            key = new MemoKey(7);
            return ZtResult::OK;
        });
    ASSERT_TRUE(table.append_entry(MemoEntry("draft")));
    const MemoKey seven(7);
    EXPECT_CALL(db, delete_object(ztdb::testing::IsSameKeyAs(seven)))
        .WillOnce(::testing::Return(ZtResult::LOCKED));
    EXPECT_FALSE(table.delete_entry(0));
    EXPECT_TRUE(table.is_entry_valid(0));
}
// guide-block end

// guide-block test-recording
TEST(MemoTable, LoadsThroughTheIteratorAndLeaksNoKey) {
    ZtDbRecordingDbObj db;
    db.add_item("first");
    db.add_item("second");
    {
        MemoTable table(&db, "memos");
        ASSERT_TRUE(table.load_entries());
        EXPECT_THAT(table, ztdb::testing::HasEntryNamed(0, "first"));
        EXPECT_THAT(table, ztdb::testing::HasEntryNamed(1, "second"));
        EXPECT_EQ(db.calls().front(), "create_iterator null");
    }
    EXPECT_EQ(db.live_keys(), 0);
}
// guide-block end

TEST(MemoDb, AnswersWithCodesForWhatItCannotDo) {
    MemoDb db;
    const MemoKey missing(99);
    struct Case {
        const char* what;
        ZtResult answer;
        ZtResult::CodeID expected;
    };
    const Case cases[] = {
        {"rename a missing memo", db.set_name(&missing, "x"), ZtResult::NOT_FOUND},
        {"delete a missing memo", db.delete_object(&missing), ZtResult::NOT_FOUND},
        {"replace a missing memo", db.replace_object(&missing, MemoEntry()), ZtResult::NOT_FOUND},
        {"append a foreign object",
         [&db] {
             ZtDbItemKey* key = nullptr;
             return db.append_object(ZtDbRecordingObject(), key, nullptr);
         }(),
         ZtResult::INVALID_ARGUMENT},
        {"begin a transaction", db.begin_transaction(), ZtResult::NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, c.expected) << c.what;
    }
    EXPECT_EQ(db.n_children(nullptr), 0U);
    EXPECT_EQ(ztdb::find_key(db, nullptr, "none"), nullptr);
}

} // namespace
