// The table's diagnostic dump, compared as whole text.
#include "table_test_support.h"

#include <ztdbrecordingfailure_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

// The journal's indentation step, replaced for this program so that the tests see how often
// the dump asks for it and that the dump uses its answer. It answers 2, as the core's does,
// unless a test says otherwise.
namespace {
// Both variables are shared by all the tests of the program, so the fixture sets them again before
// each one.
int indent_step = 2;
int indent_step_calls = 0;
} // namespace

// Must stand outside the unnamed namespace to have external linkage. Default visibility keeps the
// symbol exported even in a build that hides symbols, so that a call from a shared library can
// bind to it.
__attribute__((visibility("default"))) int Zt_DebugIndentStep() {
    ++indent_step_calls;
    return indent_step;
}

namespace {

using ztdb_test::Calls;
using ztdb_test::TestTable;

// A derived table whose overrides the dump must, or must not, use.
class DumpedTable : public TestTable {
public:
    using TestTable::TestTable;

    int resizable_answer = -1;     // -1: the base answer
    // As 0 stands for the base answer, this cannot make a table with entries claim to be empty.
    std::uint64_t size_answer = 0; // 0: the base answer
    bool override_queries = false;
    int unnamed_index = -1;           // get_name_by_index leaves the string as it is for this index
    // The dump destroys the object it is given, so this suits only a dump that reaches get_entry
    // once; a second entry would be handed the same object again.
    ZtObject* entry_object = nullptr; // handed out by get_entry for every index when set

    std::uint64_t size() const override {
        return size_answer != 0 ? size_answer : TestTable::size();
    }
    // 77 is no index of any table here, so it would stand out in the text if the dump called this
    // function instead of reading the member.
    unsigned int get_active_entry_index() const override {
        return override_queries ? 77U : TestTable::get_active_entry_index();
    }
    bool get_name_by_index(unsigned int index, ZtString& name) const override {
        if (static_cast<int>(index) == unnamed_index) {
            // Leaves name untouched, so whatever the caller's string held before is still in it.
            return false;
        }
        return TestTable::get_name_by_index(index, name);
    }
    bool get_entry(unsigned int index, ZtObject*& object) const override {
        if (entry_object != nullptr) {
            object = entry_object;
            // Refuses although an object is handed out, which the caller must still destroy.
            return false;
        }
        return TestTable::get_entry(index, object);
    }

protected:
    bool is_resizable() const override {
        return resizable_answer < 0 ? TestTable::is_resizable() : resizable_answer == 1;
    }
};

// Adds a leak check to the common fixture: after each test, as many recording objects must be
// alive as before it.
class TableDump : public ztdb_test::TableTest<DumpedTable> {
protected:
    void SetUp() override {
        indent_step = 2;
        indent_step_calls = 0;
        // A baseline and not an assumed zero, so that objects alive before the test do not count
        // as leaks.
        live_objects_ = ZtDbRecordingObject::live_count();
    }
    void TearDown() override {
        ztdb_test::TableTest<DumpedTable>::TearDown();
        EXPECT_EQ(ZtDbRecordingObject::live_count(), live_objects_) << "entry objects leaked";
    }
    // Collects the whole text of one dump. If the dump throws, the text written so far is lost
    // with the local stream, so a test that wants it needs a stream of its own.
    std::string dump(const ZtDbObjectTable& table, int level, bool flag = false, int indent = 0) {
        std::ostringstream out;
        ZtJournal journal(out);
        table.debug(journal, level, flag, indent);
        return out.str();
    }
    int live_objects_ = 0;
};

// 4294967294 is NO_INDEX printed as an unsigned number. The step is asked for twice, once for the
// indentation of the fields and once for that of the entries.
TEST_F(TableDump, AnEmptyTable) {
    EXPECT_EQ(dump(table_, 2), "ZtDbObjectTable\n"
                               "  Table Name   : \n"
                               "  Resizable    : 0\n"
                               "  Active index : 4294967294\n"
                               "  Entries      : 0\n");
    EXPECT_EQ(indent_step_calls, 2);
    EXPECT_TRUE(calls().empty());
}

// The step is fetched before the level is looked at, so even a dump that writes nothing asks for
// it. No name is requested at these levels.
TEST_F(TableDump, LowLevelsWriteNothingButStillAskTheStepTwice) {
    fill({"A"});
    for (const int level : {1, 0, -1, -1000}) {
        indent_step_calls = 0;
        EXPECT_EQ(dump(table_, level, true, 4), "") << level;
        EXPECT_EQ(indent_step_calls, 2) << level;
    }
    EXPECT_TRUE(calls().empty());
}

// Starting from indent 4, the fields stand at 4 + 2 = 6 and the entries at 4 + 2 + 2 = 8. The
// empty slot keeps its numbered line, with no name and no request to the database object.
TEST_F(TableDump, ATableWithAnEmptySlot) {
    DumpedTable table(&db_, ZtString("Tools"));
    fill(table, {"A", nullptr, "C"});
    table.set_active_entry(2);
    db_.clear_calls();
    const std::string expected = "    ZtDbObjectTable\n"
                                 "      Table Name   : Tools\n"
                                 "      Resizable    : 0\n"
                                 "      Active index : 2\n"
                                 "      Entries      : 3\n"
                                 "        0.   A\n"
                                 "        1.   \n"
                                 "        2.   C\n";
    // Levels 4 and 100 give the same text as 2: the entry objects belong to level 3 exactly, not
    // to level 3 and up.
    for (const int level : {2, 4, 100}) {
        db_.clear_calls();
        EXPECT_EQ(dump(table, level, true, 4), expected) << level;
        // No entry object is asked for at any level but 3.
        EXPECT_EQ(calls(), (Calls{"get_name 0", "get_name 2"})) << level;
    }
}

// Each object's dump follows its entry's line at the same indentation, here 1 + 2 + 2 = 5. One
// get_object per entry shows that the object is fetched once, and the fixture's leak check shows
// that it is destroyed.
TEST_F(TableDump, LevelThreeDumpsEachEntryObjectOnceAndDestroysIt) {
    DumpedTable table(&db_, ZtString("T"));
    fill(table, {"A", nullptr, "C"});
    db_.clear_calls();
    EXPECT_EQ(dump(table, 3, true, 1), " ZtDbObjectTable\n"
                                       "   Table Name   : T\n"
                                       "   Resizable    : 0\n"
                                       "   Active index : 4294967294\n"
                                       "   Entries      : 3\n"
                                       "     0.   A\n"
                                       "     ZtDbRecordingObject p0 level 3 flag 1\n"
                                       "     1.   \n"
                                       "     2.   C\n"
                                       "     ZtDbRecordingObject p2 level 3 flag 1\n");
    EXPECT_EQ(calls(), (Calls{"get_name 0", "get_object 0", "get_name 2", "get_object 2"}));
    // The flag is handed to the objects' dumps unchanged.
    EXPECT_THAT(dump(table, 3, false, 0),
                ::testing::HasSubstr("    0.   A\n    ZtDbRecordingObject p0 level 3 flag 0\n"));
}

// The dump goes by the object it gets and not by the return value. With an object handed out in
// spite of the refusal, entry 1 is dumped like any other, and it must still be destroyed; without
// one, only its name line remains.
TEST_F(TableDump, LevelThreeDumpsAnObjectHandedOutWithARefusal) {
    fill({"A", "B"});
    db_.refuse_for_key("get_object", 1);
    db_.set_object_handed_out_on_refusal(true);
    EXPECT_EQ(dump(table_, 3), "ZtDbObjectTable\n"
                               "  Table Name   : \n"
                               "  Resizable    : 0\n"
                               "  Active index : 4294967294\n"
                               "  Entries      : 2\n"
                               "    0.   A\n"
                               "    ZtDbRecordingObject p0 level 3 flag 0\n"
                               "    1.   B\n"
                               "    ZtDbRecordingObject p1 level 3 flag 0\n");
    db_.set_object_handed_out_on_refusal(false);
    EXPECT_EQ(dump(table_, 3), "ZtDbObjectTable\n"
                               "  Table Name   : \n"
                               "  Resizable    : 0\n"
                               "  Active index : 4294967294\n"
                               "  Entries      : 2\n"
                               "    0.   A\n"
                               "    ZtDbRecordingObject p0 level 3 flag 0\n"
                               "    1.   B\n");
}

// Without a database object the names are empty and no entry object can be had, so level 3 adds
// nothing to level 2. The fields still show what the table itself holds.
TEST_F(TableDump, WithoutADatabaseObject) {
    DumpedTable table(nullptr, ZtString("Lonely"));
    fill(table, {"A", "B"});
    table.set_resizable(true);
    table.set_active_entry(0);
    const std::string expected = "ZtDbObjectTable\n"
                                 "  Table Name   : Lonely\n"
                                 "  Resizable    : 1\n"
                                 "  Active index : 0\n"
                                 "  Entries      : 2\n"
                                 "    0.   \n"
                                 "    1.   \n";
    EXPECT_EQ(dump(table, 2), expected);
    EXPECT_EQ(dump(table, 3), expected);
    EXPECT_TRUE(calls().empty());
}

// Each override contradicts its member, so the text shows which one is used. The count 9 comes
// from the virtual size(), yet only one entry line follows, so the loop does not run on that
// count.
TEST_F(TableDump, TheFieldsComeFromTheMembersAndTheCountFromSize) {
    fill({"A"});
    table_.get_name() = "Named";
    table_.set_active_entry(0);
    table_.override_queries = true;
    table_.size_answer = 9;
    table_.resizable_answer = 1; // resizable_ stays false
    EXPECT_EQ(dump(table_, 2), "ZtDbObjectTable\n"
                               "  Table Name   : Named\n"
                               "  Resizable    : 0\n"
                               "  Active index : 0\n"
                               "  Entries      : 9\n"
                               "    0.   A\n");
    table_.set_resizable(true);
    table_.resizable_answer = 0;
    // Back to the base answer, which gives the real count of 1.
    table_.size_answer = 0;
    EXPECT_EQ(dump(table_, 2), "ZtDbObjectTable\n"
                               "  Table Name   : Named\n"
                               "  Resizable    : 1\n"
                               "  Active index : 0\n"
                               "  Entries      : 1\n"
                               "    0.   A\n");
}

TEST_F(TableDump, ALineShowsWhatGetNameByIndexLeftInTheOneNameString) {
    fill({"A", "B", "C"});
    table_.unnamed_index = 1;
    EXPECT_EQ(dump(table_, 2), "ZtDbObjectTable\n"
                               "  Table Name   : \n"
                               "  Resizable    : 0\n"
                               "  Active index : 4294967294\n"
                               "  Entries      : 3\n"
                               "    0.   A\n"
                               "    1.   A\n"
                               "    2.   C\n");
    EXPECT_EQ(calls(), (Calls{"get_name 0", "get_name 2"}));
}

// With a step of 3 and an indent of 1 the fields stand at 1 + 3 = 4 and the entries at 1 + 3 + 3 =
// 7, so neither distance is fixed in the dump.
TEST_F(TableDump, UsesTheStepsItWasGiven) {
    fill({"A"});
    indent_step = 3;
    EXPECT_EQ(dump(table_, 2, false, 1), " ZtDbObjectTable\n"
                                         "    Table Name   : \n"
                                         "    Resizable    : 0\n"
                                         "    Active index : 4294967294\n"
                                         "    Entries      : 1\n"
                                         "       0.   A\n");
}

// An entry object whose dump throws is still destroyed.
class ThrowingObject : public ZtDbRecordingObject {
public:
    using ZtDbRecordingObject::ZtDbRecordingObject;
    // Throws before writing anything, at the moment when the dump holds the object and has not yet
    // destroyed it.
    void debug(ZtJournal&, ZtDebug, bool, int) const override { throw std::runtime_error("dump"); }
};

TEST_F(TableDump, AnEntryObjectWhoseDumpThrowsIsDestroyed) {
    fill({"A"});
    // The dump takes over this object, so nothing here deletes it. If it survived the exception,
    // the live count in TearDown would be one too high.
    table_.entry_object = new ThrowingObject("t");
    EXPECT_THROW(dump(table_, 3), std::runtime_error);
}

TEST_F(TableDump, ExceptionsOfTheDatabaseObjectPassThrough) {
    fill({"A", "B"});
    // The second get_name call throws, so entry 0 is written in full before the failure.
    db_.throw_on("get_name", 2);
    std::ostringstream out;
    ZtJournal journal(out);
    // Calls debug directly because the text written before the exception is compared below.
    EXPECT_THROW(table_.debug(journal, 2, false, 0), ZtDbRecordingFailure);
    // Nothing of entry 1 appears, not even its number, so the name is fetched before the line is
    // begun.
    EXPECT_EQ(out.str(), "ZtDbObjectTable\n"
                         "  Table Name   : \n"
                         "  Resizable    : 0\n"
                         "  Active index : 4294967294\n"
                         "  Entries      : 2\n"
                         "    0.   A\n");
}

} // namespace
