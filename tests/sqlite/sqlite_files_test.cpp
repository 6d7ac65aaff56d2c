// What the SQLite module does to the files it is given: reads change nothing, earlier and
// foreign layouts are kept until a write, damage is reported, and the streamed lookups
// answer as the base table does.
#include "sqlite_test_support.h"

#include <ztdbsqlentry_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <process_runner.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

using sqlite_test::folder_contents;
using sqlite_test::names_of;
using sqlite_test::OtherConnection;
using sqlite_test::TempDir;
using sqlite_test::write_file;
using testing::HasSubstr;

namespace {

// Builds a database file in a layout of its own at the path.
struct Layout {
    // Besides naming the test, the label is compared in
    // FirstWriteGivesTheModuleItsOwnTablesAndKeepsTheFileSettings to pick out the foreign file, so
    // the two must change together.
    const char* label;
    std::function<void(const std::string&)> make;
    // Given in slot order, with repeats. An empty list also means that the file has no table
    // "main" at all, which the tests check through exists().
    std::vector<std::string> names; // the entries of table "main"
};

void PrintTo(const Layout& value, std::ostream* out) {
    *out << value.label;
}

void make_module_file(const std::string& path) {
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(path.c_str()).ok());
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries());
    // The name "a" appears twice because names need not be unique within a table: listings must
    // show both, and the order of appending must hold.
    for (const char* name : {"a", "b", "a"}) {
        ASSERT_TRUE(table.append_entry(ZtDbSqlEntry(name, "text")));
    }
}

// The layout that files written before the module named its tables have.
void make_legacy_file(const std::string& path) {
    OtherConnection old(path, true);
    // Row 1 has no parent and is the table; rows 2 and 3 name it as their parent and are its
    // entries, ordered by position 0 and 1. That yields the names "old" and "older" for table
    // "main".
    old.exec("PRAGMA journal_mode = WAL;"
             "CREATE TABLE items(id INTEGER PRIMARY KEY,"
             " parent INTEGER NULL REFERENCES items(id) ON DELETE CASCADE,"
             " name TEXT NOT NULL, type TEXT NOT NULL, payload TEXT NOT NULL DEFAULT '',"
             " position INTEGER NOT NULL);"
             "CREATE INDEX items_by_parent ON items(parent, position);"
             "INSERT INTO items VALUES (1, NULL, 'main', 'ZtDbSqliteTable', '', 0);"
             "INSERT INTO items VALUES (2, 1, 'old', 'ZtDbSqliteEntry', 'x', 0);"
             "INSERT INTO items VALUES (3, 1, 'older', 'ZtDbSqliteEntry', 'y', 1);");
}

// A file as the module's first layout wrote it, made with that layout's own SQL rather than
// the module's code, so that a change to the code cannot change the fixture: the item table
// ztdb_items with its two indexes, kept in a write-ahead log, and items tagged by the class
// names of the time ("ZtDbSqliteTable", "ZtDbSqliteEntry").
void make_released_file(const std::string& path) {
    OtherConnection made(path, true);
    // Shaped like the earlier layout but under the module's own table name and with a second index
    // on the name, so nothing has to be moved before the first write.
    made.exec("PRAGMA journal_mode = WAL;"
              "CREATE TABLE ztdb_items(id INTEGER PRIMARY KEY,"
              " parent INTEGER NULL REFERENCES ztdb_items(id) ON DELETE CASCADE,"
              " name TEXT NOT NULL, type TEXT NOT NULL, payload TEXT NOT NULL DEFAULT '',"
              " position INTEGER NOT NULL);"
              "CREATE INDEX ztdb_items_by_parent ON ztdb_items(parent, position);"
              "CREATE INDEX ztdb_items_by_name ON ztdb_items(name);"
              "INSERT INTO ztdb_items VALUES (1, NULL, 'main', 'ZtDbSqliteTable', '', 0);"
              "INSERT INTO ztdb_items VALUES (2, 1, 'first', 'ZtDbSqliteEntry', 'one', 0);"
              "INSERT INTO ztdb_items VALUES (3, 1, 'second', 'ZtDbSqliteEntry', 'two', 1);");
}

// Another program's file, with a table of the name earlier versions used.
void make_foreign_file(const std::string& path) {
    OtherConnection other(path, true);
    // The table is called `items` as in the earlier layout but has a single column x, so the name
    // alone must not make the module take it for its own. The journal mode is DELETE so that a
    // switch to a write-ahead log would be noticed.
    other.exec("PRAGMA journal_mode = DELETE; CREATE TABLE items(x TEXT);"
               "INSERT INTO items VALUES ('theirs')");
}

const Layout kLayouts[] = {
    {"module_file", make_module_file, {"a", "b", "a"}},
    {"earlier_version", make_legacy_file, {"old", "older"}},
    {"first_release", make_released_file, {"first", "second"}},
    {"another_program", make_foreign_file, {}},
};

class SqliteLayoutTest : public testing::TestWithParam<Layout> {
protected:
    // The database gets a folder to itself, so that a listing of that folder shows the file and
    // whatever SQLite or the module puts beside it, and nothing else.
    void SetUp() override {
        folder_ = dir_.file("db");
        ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
        path_ = folder_ + "/file.db";
        GetParam().make(path_);
    }
    TempDir dir_;
    std::string folder_;
    std::string path_;
};

// Goes through the reading services, and through a flush and a transaction without changes, on
// each layout. An early upgrade of an old layout, or a changed journal mode, would show up as a
// difference in the bytes.
TEST_P(SqliteLayoutTest, EveryReadLeavesTheFolderByteForByte) {
    const auto before = folder_contents(folder_);
    // One file means the maker's connection has closed and its log is gone; otherwise the reader
    // could tidy up that log and appear to have changed the folder.
    ASSERT_EQ(before.size(), 1U);
    {
        ZtDbSqliteObj db;
        ASSERT_TRUE(db.open(path_.c_str()).ok()) << db.last_error().c_str();
        ZtDbSqlTable table(&db, "main");
        ASSERT_TRUE(table.load_entries()) << db.last_error().c_str();
        EXPECT_EQ(names_of(table), GetParam().names);
        EXPECT_EQ(table.exists(), !GetParam().names.empty());
        ZtArray<ZtString> names;
        EXPECT_TRUE(table.list_by_name(names));
        // Repeated names count each time: the module's own file lists three names, "a", "b" and
        // "a".
        EXPECT_EQ(names.count(), GetParam().names.size());
        // The answer is not looked at; the lookup runs for what it might do to the file. It finds
        // an entry in one layout and nothing in the others.
        table.get_index_by_name("b");
        std::ostringstream dump;
        ZtJournal journal(dump);
        table.debug(journal, 2, false, 0);
        table.debug(journal, 3, false, 0);
        std::vector<std::string> found;
        EXPECT_TRUE(db.table_names(found).ok());
        EXPECT_TRUE(db.check_integrity(found).ok()) << db.last_error().c_str();
        // Asking for a table that no layout has must not create it, neither as a row nor by
        // bringing in the module's tables.
        ZtDbSqlTable missing(&db, "missing");
        EXPECT_TRUE(missing.load_entries());
        EXPECT_FALSE(missing.exists());
        EXPECT_TRUE(db.flush().ok());
        EXPECT_TRUE(db.begin_transaction().ok());
        EXPECT_TRUE(db.rollback_transaction().ok());
    }
    // Compared after the inner block has closed the connection, since closing can write or remove
    // files too.
    EXPECT_EQ(folder_contents(folder_), before);
}

// Appends one entry to each layout and then looks at the file through fresh connections, so that
// the checks rest on what was stored and not on the state of the writing object.
TEST_P(SqliteLayoutTest, FirstWriteGivesTheModuleItsOwnTablesAndKeepsTheFileSettings) {
    // The temporary connection is gone at the end of this statement, before the module opens the
    // file, so it holds no lock during the write.
    const long long journal_before =
        OtherConnection(path_).count("SELECT journal_mode = 'wal' FROM pragma_journal_mode");
    {
        ZtDbSqliteObj db;
        ASSERT_TRUE(db.open(path_.c_str()).ok());
        ZtDbSqlTable table(&db, "main");
        ASSERT_TRUE(table.load_entries());
        ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("new", "n"))) << db.last_error().c_str();
    }
    std::vector<std::string> expected = GetParam().names;
    expected.push_back("new");
    ZtDbSqliteObj db;
    // Opened for reading this time: the file must be complete after the one write, with no part of
    // the move to the new tables left for a later writer.
    ASSERT_TRUE(db.open(path_.c_str(), ZtDbSqliteObj::READ_ONLY).ok());
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries());
    EXPECT_EQ(names_of(table), expected);

    OtherConnection other(path_);
    EXPECT_EQ(other.count("SELECT journal_mode = 'wal' FROM pragma_journal_mode"), journal_before)
        << "the journal mode is the file's own";
    // The extra row is the item of table "main" itself. For the module's own file that makes 3 + 1
    // entries and 1 table, 5 rows; for the foreign file 1 entry and 1 table, 2 rows.
    EXPECT_EQ(other.count("SELECT count(*) FROM ztdb_items"),
              static_cast<long long>(expected.size()) + 1);
    const bool foreign = std::string(GetParam().label) == "another_program";
    // The value -1 is what count answers here when the query fails because there is no table
    // `items`. The foreign table must still hold its single row.
    EXPECT_EQ(other.count("SELECT count(*) FROM items"), foreign ? 1 : -1)
        << "another program's table stays; an earlier version's moves to the new name";
    // The old index must not stay behind under its old name once its table has moved.
    EXPECT_EQ(other.count("SELECT count(*) FROM sqlite_schema WHERE name = 'items_by_parent'"), 0);
    // SQLite answers a sound file with the single row 'ok'. Damage would give other rows, and the
    // count would be 0.
    EXPECT_EQ(other.count("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = "
                          "'ok'"),
              1);
}

INSTANTIATE_TEST_SUITE_P(Files, SqliteLayoutTest, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return info.param.label;
                         });

// Every change on a file of the first layout, seen again after a reopen; the stored tags
// stay those the file has, so that the code of the time would still read it.
TEST(SqliteFiles, AFileOfTheFirstLayoutOpensAndChanges) {
    TempDir dir;
    const std::string path = dir.file("released.db");
    make_released_file(path);
    OtherConnection(path).exec(
        "INSERT INTO ztdb_items VALUES (4, NULL, 'other', 'ZtDbSqliteTable', '', 1);"
        "INSERT INTO ztdb_items VALUES (5, 4, 'theirs', 'ZtDbSqliteEntry', 'x', 0);");
    {
        ZtDbSqliteObj db;
        ASSERT_TRUE(db.open(path.c_str()).ok()) << db.last_error().c_str();
        ZtDbSqlTable table(&db, "main");
        ASSERT_TRUE(table.load_entries()) << db.last_error().c_str();
        ASSERT_TRUE(table.exists());
        EXPECT_EQ(names_of(table), (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(db.get_type_id(table.get_table_key()), ZtDbSqlTable::type_id());
        EXPECT_EQ(db.get_type_id(table.get_itemkey_by_index(0)), ZtDbSqlEntry::type_id());
        EXPECT_EQ(table.get_index_by_name("second"), 1U);
        ASSERT_TRUE(table.rename_entry(0, "renamed"));
        ASSERT_TRUE(table.replace_entry(1, ZtDbSqlEntry("second", "changed")));
        ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("third", "three")));
        EXPECT_FALSE(table.set_name("other")) << "another table of the file has the name";
        EXPECT_EQ(db.last_result().code(), ZtResult::DUPLICATE);
        ASSERT_TRUE(table.set_name("kept")) << db.last_error().c_str();
    }
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(path.c_str()).ok());
    std::vector<std::string> tables;
    ASSERT_TRUE(db.table_names(tables).ok());
    EXPECT_EQ(tables, (std::vector<std::string>{"kept", "other"}));
    ZtDbSqlTable table(&db, "kept");
    ASSERT_TRUE(table.load_entries());
    EXPECT_EQ(names_of(table), (std::vector<std::string>{"renamed", "second", "third"}));
    ZtObject* object = nullptr;
    ASSERT_TRUE(table.get_entry(1, object));
    const std::unique_ptr<ZtObject> owned(object);
    EXPECT_STREQ(ZtDbSqlEntry::cast(*object)->payload().c_str(), "changed");
    OtherConnection other(path);
    EXPECT_EQ(other.count("SELECT count(*) FROM ztdb_items WHERE type = 'ZtDbSqliteEntry'"), 4);
    EXPECT_EQ(other.count("SELECT count(*) FROM ztdb_items WHERE type = 'ZtDbSqliteTable'"), 2);
    EXPECT_TRUE(table.resize(0) || table.size() == 0);
    EXPECT_EQ(other.count("SELECT count(*) FROM ztdb_items"), 3) << "the other table stays";
}

#ifdef ZTDB_SHELL_PATH
// The names in table "main" of the file at `path`, as another process reads them: the
// build's shell, which opens the file, reads it and closes it again.
std::string names_in_another_process(const std::string& path) {
    const test_process::Result read =
        test_process::run(test_process::Command({ZTDB_SHELL_PATH, path, "-c", "names"}), 30);
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
}

// A file kept in a write-ahead log stays whole only while every connection holds its shared
// lock: the last one to close deletes the log. A change reported done is seen by another
// process at once, also after another process opened and closed the file in between, and
// with a reader of the same process opened beside the writer (whose opening reads the
// file's header).
TEST(SqliteFiles, AChangeIsSeenByAnotherProcessAfterOneOpenedAndClosedTheFile) {
    for (const bool with_reader : {false, true}) {
        SCOPED_TRACE(with_reader ? "beside a reader of the same process" : "a writer alone");
        TempDir dir;
        const std::string path = dir.file("shared.db");
        make_module_file(path);
        ZtDbSqliteObj writer;
        ASSERT_TRUE(writer.open(path.c_str()).ok()) << writer.last_error().c_str();
        ZtDbSqlTable table(&writer, "main");
        ASSERT_TRUE(table.load_entries());
        ZtDbSqliteObj reader;
        if (with_reader) {
            ASSERT_TRUE(reader.open(path.c_str(), ZtDbSqliteObj::READ_ONLY).ok());
        }
        EXPECT_EQ(names_in_another_process(path), "\"a\"\n\"b\"\n\"a\"\n");
        ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("mine", "p"))) << writer.last_error().c_str();
        EXPECT_EQ(names_in_another_process(path), "\"a\"\n\"b\"\n\"a\"\n\"mine\"\n");
        struct stat log {};
        EXPECT_EQ(::stat((path + "-wal").c_str(), &log), 0) << "the log went under the writer";
    }
}
#endif

TEST(SqliteFiles, RefusedFilesStayByteForByte) {
    TempDir dir;
    const std::string path = dir.file("garbage.db");
    write_file(path, std::string(8192, 'x'));
    const auto before = folder_contents(dir.file(""));
    // Uses a new object for each mode, and CREATE is among them: permission to make a file must
    // not become permission to overwrite one that SQLite cannot read.
    for (ZtDbSqliteObj::OpenMode mode :
         {ZtDbSqliteObj::CREATE, ZtDbSqliteObj::READ_WRITE, ZtDbSqliteObj::READ_ONLY}) {
        ZtDbSqliteObj db;
        EXPECT_EQ(db.open(path.c_str(), mode).code(), ZtResult::CORRUPT);
    }
    EXPECT_EQ(folder_contents(dir.file("")), before);
}

// The first write to a foreign file also creates the module's tables, in the same transaction. The
// rollback removes them from the file, so whatever the object remembers about having them must go
// as well.
TEST(SqliteFiles, RollingBackTheFirstWriteForgetsTheNewTables) {
    TempDir dir;
    const std::string path = dir.file("other.db");
    make_foreign_file(path);
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(path.c_str()).ok());
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries());
    ASSERT_TRUE(db.begin_transaction().ok());
    ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("gone", "")));
    ASSERT_TRUE(db.rollback_transaction().ok());
    // Fails if the object still believes that ztdb_items exists, since it would then query a table
    // that the rollback has taken away.
    ASSERT_TRUE(table.load_entries()) << db.last_error().c_str();
    EXPECT_FALSE(table.exists());
    EXPECT_EQ(OtherConnection(path).count("SELECT count(*) FROM ztdb_items"), -1);
    // The second write has to create the tables once more; skipping that step because it had run
    // before the rollback would make the append fail.
    ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("kept", ""))) << db.last_error().c_str();
    EXPECT_EQ(names_of(table), (std::vector<std::string>{"kept"}));
}

// Writes a table large enough to spread over many pages, blanks some of them, and requires each
// way of reading names to report the damage instead of passing on blanks.
TEST(SqliteFiles, DamagedPagesAreReportedNeverReadAsEmptyNames) {
    TempDir dir;
    const std::string path = dir.file("damaged.db");
    {
        ZtDbSqliteObj db;
        ASSERT_TRUE(db.open(path.c_str()).ok());
        ZtDbSqlTable table(&db, "main");
        ASSERT_TRUE(table.load_entries());
        ASSERT_TRUE(db.begin_transaction().ok());
        const std::string payload(200, 'p');
        // 3000 payloads of 200 bytes come to 600,000 bytes, about 146 pages of 4096, so the pages
        // blanked below lie well inside the data. The surrounding transaction spares a commit for
        // each append.
        for (int i = 0; i < 3000; ++i) {
            ASSERT_TRUE(table.append_entry(
                ZtDbSqlEntry(("entry" + std::to_string(i)).c_str(), payload.c_str())));
        }
        ASSERT_TRUE(db.commit_transaction().ok());
    }
    {
        // Written only after the block above has closed the database, which folds the log into the
        // file. With a log still present, intact pages from it could hide the damage.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Skips ten pages of 4096 bytes and blanks the next five, bytes 40,960 to 61,439. The
        // first page, with the file's header, stays whole, so the open below still succeeds.
        file.seekp(10 * 4096);
        const std::string zeros(5 * 4096, '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(path.c_str()).ok()) << db.last_error().c_str();
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries()) << "the index holds up; the entries' pages do not";

    ZtArray<ZtString> names;
    // Puts one name in beforehand, so that a listing that fails halfway is caught if it has
    // already added names or cleared the array.
    names.append(ZtString("untouched"));
    EXPECT_FALSE(table.list_by_name(names));
    // list_by_name answers with a bool; last_read() is where the table keeps the reason.
    EXPECT_EQ(table.last_read().code(), ZtResult::CORRUPT);
    EXPECT_THAT(db.last_error().c_str(), HasSubstr("malformed"));
    EXPECT_EQ(names.count(), 1U) << "a failed listing leaves the names alone";

    std::uint64_t visited = 0;
    const ZtResult walk = table.visit_slots(
        [&](std::uint64_t, const ZtDbItemKey*, const char* name, std::size_t bytes) {
            EXPECT_GT(bytes, 0U) << "an entry read as an empty name";
            EXPECT_NE(std::string(name, bytes), "");
            ++visited;
        });
    EXPECT_EQ(walk.code(), ZtResult::CORRUPT);
    // The walk must end with an error before it has visited the 3000 slots. Names visited before
    // the damage are real ones, as the visitor checks.
    EXPECT_LT(visited, table.size());

    std::ostringstream dump;
    ZtJournal journal(dump);
    // The dump returns no result, so last_read() is the way to learn that the text is incomplete.
    table.debug(journal, 2, false, 0);
    EXPECT_EQ(table.last_read().code(), ZtResult::CORRUPT);

    std::vector<std::string> problems;
    EXPECT_EQ(db.check_integrity(problems).code(), ZtResult::CORRUPT);
    EXPECT_FALSE(problems.empty());
}

// A table whose lookups are compared with the base table's own answers on the same slots.
class SqliteLookupTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("lookups.db");
        ASSERT_TRUE(db_.open(path_.c_str()).ok());
        table_ = std::make_unique<ZtDbSqlTable>(&db_, "main");
        ASSERT_TRUE(table_->load_entries());
    }

    // Entries with empty payloads are enough here, because the lookups compared concern names and
    // slots. A failed append ends this helper, not the test that calls it.
    void append(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            ASSERT_TRUE(table_->append_entry(ZtDbSqlEntry(name, "")));
        }
    }

    // Writes the same table as text in two ways, with equal level and indentation, so that the two
    // strings can be compared directly.
    static std::string dump_of(const ZtDbObjectTable& table, bool base, ZtDebug level) {
        std::ostringstream text;
        ZtJournal journal(text);
        if (base) {
            // The qualified call bypasses virtual dispatch and runs the base class's version on
            // the very same object. The reference answer thus comes from the same slots and the
            // same file.
            table.ZtDbObjectTable::debug(journal, level, false, 4);
        } else {
            table.debug(journal, level, false, 4);
        }
        return text.str();
    }

    static std::vector<std::string> listing(const ZtDbObjectTable& table, bool base) {
        ZtArray<ZtString> names;
        // Chooses between the base version and the override as dump_of does. The array is local
        // and starts empty, so neither listing can affect the other.
        EXPECT_TRUE(base ? table.ZtDbObjectTable::list_by_name(names) : table.list_by_name(names));
        std::vector<std::string> out;
        for (std::uint64_t i = 0; i < names.count(); ++i) {
            out.push_back(names[i].c_str());
        }
        return out;
    }

    void expect_base_answers() {
        // The list mixes names that entries may have with the empty name, the table names "table"
        // and "main", and one that is nowhere. A lookup that confused tables with entries, or
        // empty slots with empty names, would differ from the base.
        for (const char* name : {"a", "b", "c", "d", "e", "", "table", "main", "nothing"}) {
            EXPECT_EQ(table_->get_index_by_name(name),
                      table_->ZtDbObjectTable::get_index_by_name(ZtString(name)))
                << "find \"" << name << "\"";
            // Not finding a name is an answer, not a failed read, so the result must be good for
            // absent names too.
            EXPECT_TRUE(table_->last_read().ok());
        }
        EXPECT_EQ(listing(*table_, false), listing(*table_, true));
        for (ZtDebug level : {1, 2, 3, 4}) {
            EXPECT_EQ(dump_of(*table_, false, level), dump_of(*table_, true, level)) << level;
        }
    }

    TempDir dir_;
    std::string path_;
    ZtDbSqliteObj db_;
    std::unique_ptr<ZtDbSqlTable> table_;
};

TEST_F(SqliteLookupTest, AnswersAsTheBaseTableWhateverTheSlotsHold) {
    expect_base_answers(); // no table yet
    append({"a", "b", "a", "c", "b"});
    expect_base_answers();
    // Deleting leaves the slot in place and empty, so the other entries keep their indexes: "b",
    // "a", "c", "b" stay at 1 to 4.
    ASSERT_TRUE(table_->delete_entry(0)) << "an empty slot first";
    // Grows the table from five slots to eight; 5, 6 and 7 hold no entry.
    table_->resize(8); // empty slots at the end
    expect_base_answers();

    // Another table holds the same names; they are not this table's entries.
    ZtDbSqlTable other(&db_, "table");
    ASSERT_TRUE(other.load_entries());
    ASSERT_TRUE(other.append_entry(ZtDbSqlEntry("c", "")));
    ASSERT_TRUE(other.append_entry(ZtDbSqlEntry("d", "")));
    expect_base_answers();

    // Another connection deletes an entry (an empty name now) and adds one the slots lack.
    const auto* gone = ZtDbSqlItemKey::cast(table_->get_itemkey_by_index(3));
    ASSERT_NE(gone, nullptr);
    OtherConnection writer(path_);
    // Foreign keys are a setting of each connection, so the writer has to turn them on for itself
    // if items below the row are to go too.
    writer.exec("PRAGMA foreign_keys = ON; DELETE FROM ztdb_items WHERE id = " +
                std::to_string(gone->id()));
    // Position -1 sorts the new row ahead of the others in the file. A lookup that streams the
    // rows in stored order meets "e" first, though no slot holds it.
    writer.exec("INSERT INTO ztdb_items(parent, name, type, payload, position) VALUES (" +
                std::to_string(ZtDbSqlItemKey::cast(table_->get_table_key())->id()) +
                ", 'e', 'ZtDbSqliteEntry', '', -1)");
    expect_base_answers();
    append({"e", "a"});
    expect_base_answers();
    // The slots numbered 0 to 7 before the append, so "e" went to 8 and "a" to 9. The "e" added by
    // the other connection has no slot and must not be the answer.
    EXPECT_EQ(table_->get_index_by_name("e"), 8U) << "the lowest slot, not the stored order";
}

TEST_F(SqliteLookupTest, EmptyingDeletesOnlyThisTablesEntriesAndItsItemsBelowThem) {
    append({"a", "b", "c"});
    ZtDbSqlTable other(&db_, "other");
    ASSERT_TRUE(other.load_entries());
    ASSERT_TRUE(other.append_entry(ZtDbSqlEntry("kept", "")));
    // An item below an entry goes with it.
    ZtDbItemKey* below = nullptr;
    ASSERT_TRUE(db_.append_object(ZtDbSqlEntry("below", ""), below,
                                  const_cast<ZtDbItemKey*>(table_->get_itemkey_by_index(1)))
                    .ok());
    // append_object gives the new key to the caller. Deleting it frees the key object and leaves
    // the stored item where it is.
    delete below;
    ASSERT_TRUE(table_->set_active_entry(2));
    // Removes the three entries along with "below", which hangs under "b". The two table items and
    // "kept" remain, three rows in all.
    table_->resize(0);
    EXPECT_EQ(table_->size(), 0U);
    EXPECT_EQ(table_->get_active_entry_index(), NO_INDEX);
    OtherConnection check(path_);
    EXPECT_EQ(check.count("SELECT count(*) FROM ztdb_items"), 3) << "two tables and one entry";
    EXPECT_EQ(check.count("SELECT count(*) FROM pragma_foreign_key_check"), 0);

    // Without items below entries, and with most rows going, the table is emptied
    // wholesale; the rest comes back.
    append({"q", "r", "s", "t", "u", "v", "w", "x", "y", "z"});
    // Ten of the thirteen rows go. The other three, both table items and "kept", have to come
    // through with their ids and parents intact.
    table_->resize(0);
    EXPECT_EQ(check.count("SELECT count(*) FROM ztdb_items"), 3);
    EXPECT_EQ(check.count("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = "
                          "'ok'"),
              1);
    ASSERT_TRUE(other.load_entries());
    EXPECT_EQ(names_of(other), (std::vector<std::string>{"kept"}));
    ASSERT_TRUE(table_->load_entries());
    EXPECT_EQ(table_->size(), 0U);

    // Foreign keys hold again for this connection: deleting a table's item takes its
    // entries with it, and nothing is appended below a table that is gone.
    const ZtDbItemKey* other_key = other.get_table_key();
    ASSERT_TRUE(db_.delete_object(other_key).ok()) << db_.last_error().c_str();
    // Deleting the item of "other" also takes "kept", which needs foreign keys to be in force
    // again. Had they stayed off after the emptying, "kept" would remain and the count would be 2.
    EXPECT_EQ(check.count("SELECT count(*) FROM ztdb_items"), 1) << "this table's item alone";
    ZtDbItemKey* orphan = nullptr;
    EXPECT_EQ(
        db_.append_object(ZtDbSqlEntry("orphan", ""), orphan, const_cast<ZtDbItemKey*>(other_key))
            .code(),
        ZtResult::NOT_FOUND)
        << db_.last_error().c_str();
    // The pointer is null after the expected refusal, and deleting null does nothing; were the
    // append to succeed by mistake, this would free the key.
    delete orphan;
    EXPECT_EQ(check.count("SELECT count(*) FROM ztdb_items"), 1);
}

// Emptying a table wholesale puts back every other row of the file: the entries of the
// tables made before it and of those made after it keep their keys, names, texts and order,
// and the file stays whole. The emptied table holds most rows, so that the wholesale path
// is the one taken.
TEST_F(SqliteLookupTest, EmptyingWholesaleLeavesTheTablesMadeBeforeAndAfterItAsTheyWere) {
    struct Case {
        const char* label;
        std::vector<std::string> before; // tables made before the emptied one
        std::vector<std::string> after;  // and after it
    };
    const Case cases[] = {
        {"before", {"older", "oldest"}, {}},
        {"after", {}, {"newer"}},
        {"before_and_after", {"older"}, {"newer", "newest"}},
    };
    // What a caller sees of a table, its entries' texts with it.
    const auto seen = [](ZtDbSqliteObj& db, const std::string& name) {
        ZtDbSqlTable table(&db, name.c_str());
        EXPECT_TRUE(table.load_entries()) << name;
        std::vector<std::string> texts;
        for (std::uint64_t i = 0; i < table.size(); ++i) {
            ZtObject* object = nullptr;
            EXPECT_TRUE(table.get_entry(i, object)) << name << " " << i;
            const std::unique_ptr<ZtObject> owned(object);
            texts.push_back(object != nullptr ? ZtDbSqlEntry::cast(*object)->payload().c_str()
                                              : "");
        }
        return std::make_pair(sqlite_test::state_of(table), texts);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZtDbSqliteObj db;
        ASSERT_TRUE(db.open(dir_.file(std::string(c.label) + ".db").c_str()).ok());
        const auto make = [&](const std::string& name, int entries) {
            ZtDbSqlTable table(&db, name.c_str());
            ASSERT_TRUE(table.load_entries());
            for (int i = 0; i < entries; ++i) {
                const std::string entry = name + std::to_string(i);
                ASSERT_TRUE(
                    table.append_entry(ZtDbSqlEntry(entry.c_str(), ("text of " + entry).c_str())));
            }
        };
        for (const std::string& name : c.before) {
            make(name, 3);
        }
        make("emptied", 20);
        for (const std::string& name : c.after) {
            make(name, 3);
        }
        std::vector<std::string> others = c.before;
        others.insert(others.end(), c.after.begin(), c.after.end());
        std::map<std::string, decltype(seen(db, ""))> before;
        for (const std::string& name : others) {
            before[name] = seen(db, name);
        }

        ZtDbSqlTable emptied(&db, "emptied");
        ASSERT_TRUE(emptied.load_entries());
        emptied.resize(0);
        ASSERT_TRUE(db.last_result().ok()) << db.last_error().c_str();
        for (const std::string& name : others) {
            EXPECT_EQ(seen(db, name), before[name]) << name;
        }
        EXPECT_EQ(seen(db, "emptied").second, std::vector<std::string>{});
        std::vector<std::string> problems;
        EXPECT_TRUE(db.check_integrity(problems).ok()) << db.last_error().c_str();
    }
}

// Out of step, the slots' entries go one by one in one transaction; a refusal that ended
// that transaction (a trigger's ROLLBACK) ends the emptying, so that no entry after it is
// deleted on its own.
TEST_F(SqliteLookupTest, EmptyingWithSlotsOutOfStepDeletesOnlyWhatTheSlotsHold) {
    struct Case {
        const char* label;
        const char* trigger; // on the other connection before the emptying, or nullptr
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"every_deletion_done", nullptr, {"unseen"}},
        {"transaction_ended_by_a_refusal",
         "CREATE TRIGGER keep_b BEFORE DELETE ON ztdb_items WHEN old.name = 'b' BEGIN "
         "SELECT RAISE(ROLLBACK, 'b must stay'); END",
         {"a", "b", "c", "unseen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZtDbSqlTable table(&db_, c.label);
        ASSERT_TRUE(table.load_entries());
        for (const char* name : {"a", "b", "c"}) {
            ASSERT_TRUE(table.append_entry(ZtDbSqlEntry(name, "")));
        }
        OtherConnection writer(path_);
        writer.exec("INSERT INTO ztdb_items(parent, name, type, payload, position) VALUES (" +
                    std::to_string(ZtDbSqlItemKey::cast(table.get_table_key())->id()) +
                    ", 'unseen', 'ZtDbSqliteEntry', '', 9)");
        if (c.trigger != nullptr) {
            writer.exec(c.trigger);
        }
        table.resize(0);
        EXPECT_EQ(table.size(), 0U);
        ASSERT_TRUE(table.load_entries());
        EXPECT_EQ(names_of(table), c.left);
    }
}

// Emptying has to join a transaction the caller has already begun instead of committing its own
// work, or the rollback would come too late.
TEST_F(SqliteLookupTest, EmptyingInsideATransactionIsUndoneByItsRollback) {
    append({"a", "b"});
    ASSERT_TRUE(db_.begin_transaction().ok());
    table_->resize(0);
    // Counted over the same connection, which sees its own uncommitted deletions.
    EXPECT_EQ(db_.n_children(table_->get_table_key()), 0U);
    ASSERT_TRUE(db_.rollback_transaction().ok());
    // The rollback restores the rows in the file; the slots that resize dropped come back by
    // loading the table again.
    ASSERT_TRUE(table_->load_entries());
    EXPECT_EQ(names_of(*table_), (std::vector<std::string>{"a", "b"}));
}

} // namespace
