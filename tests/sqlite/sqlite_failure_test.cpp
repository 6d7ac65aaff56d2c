// How the SQLite module answers when SQLite says no: opening missing, damaged, read-only
// and locked files, and changes refused while a table is in use, which must leave the
// table as it was and leak no key.
#include "sqlite_test_support.h"

#include <ztdbsqlentry_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

using sqlite_test::OtherConnection;
using sqlite_test::state_of;
using sqlite_test::TempDir;
using sqlite_test::write_file;
using testing::HasSubstr;

namespace {

// Appends the names to the table main at the path, making file and table when they are not there;
// a second call on the same path adds to what is stored. Its connection is closed when it returns.
// A failed ASSERT leaves this helper but not the calling test.
void make_database(const std::string& path, std::initializer_list<const char*> names) {
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(path.c_str()).ok()) << db.last_error().c_str();
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries());
    for (const char* name : names) {
        ASSERT_TRUE(table.append_entry(ZtDbSqlEntry(name, "text")));
    }
}

struct OpenCase {
    const char* label;
    // Prepares the file at the path, keeping in `holder` a connection that must stay open,
    // and answers the mode to open the file with.
    std::function<ZtDbSqliteObj::OpenMode(const std::string&, std::unique_ptr<OtherConnection>&)>
        prepare;
    ZtResult::CodeID expected;
    const char* message;
};

// Test names carry the label; printing it keeps gtest from dumping raw bytes.
void PrintTo(const OpenCase& value, std::ostream* out) {
    *out << value.label;
}

using Holder = std::unique_ptr<OtherConnection>;

class SqliteOpenFailureTest : public testing::TestWithParam<OpenCase> {};

TEST_P(SqliteOpenFailureTest, AnswersWithItsOwnCodeAndStaysClosed) {
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    // Declared before db, so a connection that holds a lock stays open through the whole test; one
    // local to the prepare function would give the lock back on its return.
    Holder holder;
    const ZtDbSqliteObj::OpenMode mode = GetParam().prepare(path, holder);
    ZtDbSqliteObj db;
    const ZtResult result = db.open(path.c_str(), mode);
    EXPECT_EQ(result.code(), GetParam().expected)
        << ZtResult::code_name(result.code()) << ": " << db.last_error().c_str();
    EXPECT_THAT(db.last_error().c_str(), HasSubstr(GetParam().message));
    EXPECT_FALSE(db.is_open());
    ZtDbItemKey* key = nullptr;
    EXPECT_FALSE(db.append_object(ZtDbSqlEntry("a", ""), key, nullptr).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SqliteOpenFailureTest,
    testing::Values(OpenCase{"missing_file_to_write",
                             [](const std::string&, Holder&) { return ZtDbSqliteObj::READ_WRITE; },
                             ZtResult::NOT_FOUND, "no database file"},
                    OpenCase{"missing_file_to_read",
                             [](const std::string&, Holder&) { return ZtDbSqliteObj::READ_ONLY; },
                             ZtResult::NOT_FOUND, "no database file"},
                    OpenCase{"garbage_file",
                             [](const std::string& path, Holder&) {
                                 write_file(path, std::string(4096, 'x'));
                                 return ZtDbSqliteObj::CREATE;
                             },
                             ZtResult::CORRUPT, "not a database"},
                    OpenCase{"garbage_file_to_read",
                             [](const std::string& path, Holder&) {
                                 // The text matches the first 15 bytes of the header that SQLite
                                 // expects, but the 16th is 0x7f and not the closing zero byte, so
                                 // the start looks right and the header is still invalid.
                                 write_file(path, "SQLite format 3" + std::string(4096, '\x7f'));
                                 return ZtDbSqliteObj::READ_ONLY;
                             },
                             ZtResult::CORRUPT, "cannot read the database"},
                    OpenCase{"folder",
                             [](const std::string& path, Holder&) {
                                 // EXPECT and not ASSERT, because this function returns a value
                                 // and a failing ASSERT leaves with a plain return.
                                 EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
                                 return ZtDbSqliteObj::CREATE;
                             },
                             ZtResult::IO_ERROR, "Is a directory"},
                    OpenCase{"folder_to_read",
                             [](const std::string& path, Holder&) {
                                 EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
                                 return ZtDbSqliteObj::READ_ONLY;
                             },
                             ZtResult::IO_ERROR, "Is a directory"},
                    OpenCase{"file_locked_by_another_connection",
                             [](const std::string& path, Holder& holder) {
                                 // The holder keeps the connection, and with it the lock, alive
                                 // after this function returns. The exclusive lock also stops
                                 // readers, so the open itself answers BUSY and not just a later
                                 // change.
                                 holder = std::make_unique<OtherConnection>(path, true);
                                 holder->exec("PRAGMA locking_mode = EXCLUSIVE; CREATE TABLE t(x); "
                                              "BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)");
                                 return ZtDbSqliteObj::CREATE;
                             },
                             ZtResult::BUSY, "locked"}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.label; });

TEST(SqliteOpen, MissingFileIsCreatedOnlyByTheFirstChange) {
    TempDir dir;
    const std::string path = dir.file("new.db");
    ZtDbSqliteObj db;
    // READ_WRITE needs a file that is there. The same object is then opened again with CREATE, so
    // a failed open must not spoil the next one.
    ASSERT_EQ(db.open(path.c_str(), ZtDbSqliteObj::READ_WRITE).code(), ZtResult::NOT_FOUND);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file was left behind";
    // CREATE with no file succeeds without making one: is_open answers true while file_exists
    // answers false until the first change.
    ASSERT_TRUE(db.open(path.c_str(), ZtDbSqliteObj::CREATE).ok());
    EXPECT_TRUE(db.is_open());
    EXPECT_FALSE(db.file_exists());
    EXPECT_TRUE(db.last_error() == ZtString(""));

    // Reads find nothing and say that the file is missing; they make no file.
    ZtDbSqlTable table(&db, "main");
    // An absent file loads as an empty table, whereas find_table and check_integrity, which need
    // the file, answer NOT_FOUND.
    ASSERT_TRUE(table.load_entries());
    EXPECT_FALSE(table.exists());
    ZtDbItemKey* key = nullptr;
    EXPECT_EQ(db.find_table("main", key).code(), ZtResult::NOT_FOUND);
    EXPECT_THAT(db.last_error().c_str(), HasSubstr("no database file"));
    EXPECT_EQ(db.n_children(nullptr), 0U);
    std::vector<std::string> problems;
    EXPECT_EQ(db.check_integrity(problems).code(), ZtResult::NOT_FOUND);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "reads made the file";

    // Transactions that change nothing make nothing.
    ASSERT_TRUE(db.begin_transaction().ok());
    ASSERT_TRUE(db.begin_transaction().ok());
    EXPECT_EQ(db.transaction_depth(), 2);
    ASSERT_TRUE(db.rollback_transaction().ok());
    ASSERT_TRUE(db.commit_transaction().ok());
    EXPECT_EQ(db.transaction_depth(), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "an empty transaction made the file";
    // A change inside one makes the file; its rollback takes the change back.
    ASSERT_TRUE(db.begin_transaction().ok());
    ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("gone", ""))) << db.last_error().c_str();
    EXPECT_EQ(db.transaction_depth(), 1);
    ASSERT_TRUE(db.rollback_transaction().ok()) << db.last_error().c_str();
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    ASSERT_TRUE(table.load_entries());
    EXPECT_FALSE(table.exists());

    ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("a", "b"))) << db.last_error().c_str();
    EXPECT_TRUE(db.file_exists());
    EXPECT_TRUE(table.exists());
    OtherConnection other(path);
    // The two rows are the table's own item and the entry a; nothing of the rolled-back append is
    // counted.
    EXPECT_EQ(other.count("SELECT count(*) FROM ztdb_items"), 2);
    EXPECT_EQ(other.count("SELECT journal_mode = 'wal' FROM pragma_journal_mode"), 1)
        << "a file of the module's own making keeps a write-ahead log";
}

TEST(SqliteOpen, ReadOnlyFileIsRefusedForWritingAndOpensForReading) {
    TempDir dir;
    const std::string path = dir.file("read-only.db");
    make_database(path, {"a"});
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The folder stays writable: only the file's own permission refuses the writer.
    ASSERT_EQ(chmod(dir.file("").c_str(), 0777), 0);
    // File permissions do not bind root: the checks run as an unprivileged user.
    sqlite_test::as_unprivileged_user([&] {
        ZtDbSqliteObj db;
        // The refusal comes at opening and not at the first change, so a caller learns early that
        // this file cannot be written.
        EXPECT_EQ(db.open(path.c_str(), ZtDbSqliteObj::CREATE).code(), ZtResult::READ_ONLY);
        EXPECT_THAT(db.last_error().c_str(), HasSubstr("read-only"));
        ASSERT_TRUE(db.open(path.c_str(), ZtDbSqliteObj::READ_ONLY).ok())
            << db.last_error().c_str();
        ZtDbSqlTable table(&db, "main");
        ASSERT_TRUE(table.load_entries());
        EXPECT_EQ(table.size(), 1U);
        EXPECT_FALSE(table.append_entry(ZtDbSqlEntry("b", "")));
    });
}

// A file kept in a write-ahead log, with no log present, is read as it stands, also from
// a folder whose name holds the characters a URI gives meaning to.
TEST(SqliteOpen, ReadOnlyReadsAFolderItCannotWriteAndLeavesNothingThere) {
    // In a URI # begins a fragment, ? a query, and %41 stands for the letter A. A path passed on
    // without escaping would therefore name another file than the one made here.
    for (const char* name : {"locked", "odd #1 ?q=2 %41%"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
        const std::string folder = dir.file(name);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/kept.db";
        make_database(path, {"a", "b"});
        const auto before = sqlite_test::folder_contents(folder);
        ASSERT_EQ(before.size(), 1U) << "the writer left its log behind";
        // For a database in write-ahead mode SQLite normally creates a -shm file beside it, which
        // this user may not do in a folder of mode 0755 that belongs to someone else.
        sqlite_test::as_unprivileged_user([&] {
            ZtDbSqliteObj db;
            ASSERT_TRUE(db.open(path.c_str(), ZtDbSqliteObj::READ_ONLY).ok())
                << db.last_error().c_str();
            ZtDbSqlTable table(&db, "main");
            ASSERT_TRUE(table.load_entries()) << db.last_error().c_str();
            EXPECT_EQ(sqlite_test::names_of(table), (std::vector<std::string>{"a", "b"}));
            std::vector<std::string> problems;
            EXPECT_TRUE(db.check_integrity(problems).ok()) << db.last_error().c_str();
        });
        EXPECT_EQ(sqlite_test::folder_contents(folder), before);
    }
}

// A path that is there but cannot be opened is an input/output error, not a missing file.
TEST(SqliteOpen, AFileThatCannotBeReadIsAnInputOutputError) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.file("").c_str(), 0755), 0);
    const std::string path = dir.file("unreadable.db");
    make_database(path, {"a"});
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    sqlite_test::as_unprivileged_user([&] {
        // CREATE is tried too, since it must not take a file it cannot open for one that is still
        // to be made.
        for (const auto mode : {ZtDbSqliteObj::CREATE, ZtDbSqliteObj::READ_ONLY}) {
            ZtDbSqliteObj db;
            const ZtResult result = db.open(path.c_str(), mode);
            EXPECT_EQ(result.code(), ZtResult::IO_ERROR)
                << ZtResult::code_name(result.code()) << ": " << db.last_error().c_str();
            EXPECT_THAT(db.last_error().c_str(), HasSubstr("Permission denied"));
            EXPECT_FALSE(db.is_open());
        }
    });
}

// A table of three entries over a file, the third active, with a cause of refusal set up
// by each case.
class SqliteRefusalTest;

// One cause of refusal. set_up gets the fixture itself, which is why that class is declared ahead:
// the fixture in turn takes this struct as its parameter. expected is the code for direct calls on
// the database object; message is looked for after the refused changes of the table.
struct RefusalCase {
    const char* label;
    std::function<void(SqliteRefusalTest&)> set_up;
    ZtResult::CodeID expected;
    const char* message;
};

// Test names carry the label; printing it keeps gtest from dumping raw bytes.
void PrintTo(const RefusalCase& value, std::ostream* out) {
    *out << value.label;
}

// The causes act on the public members: they may reopen the database, or leave a connection in
// other_ that keeps a lock for the rest of the test. table_ points to the object in db_ and is
// declared after it, so it is destroyed first.
class SqliteRefusalTest : public testing::TestWithParam<RefusalCase> {
public:
    void open(ZtDbSqliteObj::OpenMode mode) {
        // The old table has to go before the database it points to is replaced. Its active entry
        // is lost with it.
        table_.reset();
        db_ = std::make_unique<ZtDbSqliteObj>();
        ASSERT_TRUE(db_->open(path_.c_str(), mode).ok()) << db_->last_error().c_str();
        table_ = std::make_unique<ZtDbSqlTable>(db_.get(), "main");
        ASSERT_TRUE(table_->load_entries());
    }

    std::string path_;
    std::unique_ptr<ZtDbSqliteObj> db_;
    std::unique_ptr<ZtDbSqlTable> table_;
    std::unique_ptr<OtherConnection> other_;

protected:
    void SetUp() override {
        path_ = dir_.file("refusals.db");
        make_database(path_, {"zero", "one", "two"});
        open(ZtDbSqliteObj::CREATE);
        // The cause comes before the active entry is set and the key count and state are taken,
        // because it may replace the table and its keys. In another order the test would compare
        // with a table that is gone.
        GetParam().set_up(*this);
        ASSERT_TRUE(table_->set_active_entry(2));
        keys_before_ = ZtDbSqlItemKey::live_count();
        before_ = state_of(*table_);
    }

    // Reads the refusal's message first: every later service, a read too, replaces it.
    void expect_unchanged(const char* operation) {
        EXPECT_THAT(db_->last_error().c_str(), HasSubstr(GetParam().message)) << operation;
        EXPECT_EQ(state_of(*table_), before_) << operation << " changed the table";
        EXPECT_EQ(ZtDbSqlItemKey::live_count(), keys_before_) << operation << " leaked a key";
    }

    TempDir dir_;
    long keys_before_ = 0;
    sqlite_test::TableState before_;
};

TEST_P(SqliteRefusalTest, EveryChangeIsRefusedWithTheTableUnchanged) {
    // The operations share one fixture, so each starts from the state that the refusals before it
    // left; from resize on, the active entry alone is expected to differ.
    EXPECT_FALSE(table_->append_entry(ZtDbSqlEntry("new", "text")));
    expect_unchanged("append_entry");
    EXPECT_FALSE(table_->rename_entry(0, "renamed"));
    expect_unchanged("rename_entry");
    EXPECT_FALSE(table_->replace_entry(0, ZtDbSqlEntry("zero", "new text")));
    expect_unchanged("replace_entry");
    EXPECT_FALSE(table_->delete_entry(1));
    expect_unchanged("delete_entry");
    EXPECT_FALSE(table_->erase_entry(0));
    expect_unchanged("erase_entry");
    EXPECT_FALSE(table_->remove_entry(1));
    expect_unchanged("remove_entry");
    // The answer of resize is not looked at, so its refusal has to show in the message and in the
    // three entries that stay.
    table_->resize(2);
    before_.active = NO_INDEX; // the table resets the active entry before asking to erase it
    expect_unchanged("resize");
    EXPECT_FALSE(table_->set_name("renamed"));
    EXPECT_STREQ(db_->get_name(table_->get_table_key()).c_str(), "main");
}

TEST_P(SqliteRefusalTest, DatabaseObjectAnswersWithTheCaseCode) {
    const ZtDbItemKey* key = table_->get_itemkey_by_index(0);
    ZtDbItemKey* new_key = nullptr;
    EXPECT_EQ(db_->append_object(ZtDbSqlEntry("a", ""), new_key, table_->get_table_key()).code(),
              GetParam().expected);
    // new_key stays null on a refusal, so there is nothing for the caller to delete.
    EXPECT_EQ(new_key, nullptr);
    EXPECT_EQ(db_->set_name(key, "b").code(), GetParam().expected);
    EXPECT_EQ(db_->delete_object(key).code(), GetParam().expected);
    EXPECT_STREQ(db_->get_name(key).c_str(), "zero") << "reading still works";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SqliteRefusalTest,
    testing::Values(
        RefusalCase{"opened_read_only",
                    [](SqliteRefusalTest& t) { t.open(ZtDbSqliteObj::READ_ONLY); },
                    ZtResult::READ_ONLY, "readonly"},
        RefusalCase{"made_read_only",
                    [](SqliteRefusalTest& t) {
                        // This connection was opened for writing and is turned read-only
                        // afterwards by SQLite's own switch. It must answer with the same code as
                        // one opened read-only.
                        sqlite3_exec(t.db_->native_handle(), "PRAGMA query_only = 1", nullptr,
                                     nullptr, nullptr);
                    },
                    ZtResult::READ_ONLY, "readonly"},
        RefusalCase{"refused_by_triggers",
                    [](SqliteRefusalTest& t) {
                        // other closes at the end of this function, but triggers are part of the
                        // stored schema and go on refusing. RAISE(ABORT) undoes the one statement
                        // and leaves an open transaction open.
                        OtherConnection other(t.path_);
                        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
                            other.exec(
                                std::string("CREATE TRIGGER keep_") + event + " BEFORE " + event +
                                " ON ztdb_items BEGIN SELECT RAISE(ABORT, 'items are kept'); "
                                "END");
                        }
                    },
                    ZtResult::FAILED, "items are kept"},
        RefusalCase{"busy_with_another_writer",
                    [](SqliteRefusalTest& t) {
                        // The open transaction has to outlast this function, hence other_. With
                        // the write-ahead log it does not stop readers, which the checks after
                        // each refusal need.
                        t.other_ = std::make_unique<OtherConnection>(t.path_);
                        t.other_->exec("BEGIN IMMEDIATE");
                    },
                    ZtResult::BUSY, "locked"},
        RefusalCase{"locked_by_a_writer_sharing_the_cache",
                    [](SqliteRefusalTest& t) {
                        // Both connections share one cache, so a write of the
                        // other one locks the table inside this connection's
                        // cache; reading past it keeps the table readable.
                        sqlite3_enable_shared_cache(1);
                        // The setting holds for the whole process and is read when a connection
                        // opens. It is on just around these two opens, which both need it to share
                        // a cache, and off again before a later test opens one.
                        t.open(ZtDbSqliteObj::CREATE);
                        t.other_ = std::make_unique<OtherConnection>(t.path_);
                        sqlite3_enable_shared_cache(0);
                        // Lets this connection read a table that the other one is writing;
                        // otherwise reading the state after a refusal would run into the same
                        // lock.
                        sqlite3_exec(t.db_->native_handle(), "PRAGMA read_uncommitted = 1", nullptr,
                                     nullptr, nullptr);
                        // Setting name to itself changes no value but takes the write lock on the
                        // table, and without a COMMIT keeps it. Inside a shared cache SQLite
                        // answers such a conflict with LOCKED, not BUSY.
                        t.other_->exec("BEGIN; UPDATE ztdb_items SET name = name");
                    },
                    ZtResult::LOCKED, "locked"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

// A deletion that SQLite answers by rolling the whole transaction back (a trigger's
// RAISE(ROLLBACK)) ends a shrink there: the erasures before it go with the transaction, and
// none after it is stored on its own outside it.
TEST(SqliteRollback, AShrinkTheEngineRollsBackKeepsEveryEntry) {
    struct Case {
        const char* label;
        std::uint64_t count;
        bool stored_differ; // another client appended: the entries go one by one
        unsigned int kept;  // the entries stored afterwards
    };
    // In both cases c is among the entries to erase, so the trigger fires. The first keeps all
    // five; in the second another client added f, which makes six. Fewer would mean an erasure
    // that outlived the rollback.
    const Case cases[] = {{"to one entry", 1, false, 5}, {"to none, entry by entry", 0, true, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.file("db.sqlite");
        make_database(path, {"a", "b", "c", "d", "e"});
        ZtDbSqliteObj db;
        ASSERT_TRUE(db.open(path.c_str()).ok()) << db.last_error().c_str();
        ZtDbSqlTable table(&db, "main");
        ASSERT_TRUE(table.load_entries());
        OtherConnection other(path);
        // The trigger lets the other deletions pass, so the shrink can erase something before it
        // meets c.
        other.exec("CREATE TRIGGER keep BEFORE DELETE ON ztdb_items WHEN old.name = 'c' "
                   "BEGIN SELECT RAISE(ROLLBACK, 'c must stay'); END");
        if (c.stored_differ) {
            make_database(path, {"f"});
        }
        ASSERT_TRUE(db.begin_transaction().ok());
        table.resize(c.count);
        // The depth has to follow SQLite and not the calls made: rollback_transaction was not
        // called, yet no transaction is open any more.
        EXPECT_EQ(db.transaction_depth(), 0) << "SQLite ended the transaction";
        EXPECT_THAT(db.last_error().c_str(), HasSubstr("c must stay"));
        // A new table object reads what is stored, whatever the shrink left in the first one.
        ZtDbSqlTable reloaded(&db, "main");
        ASSERT_TRUE(reloaded.load_entries());
        EXPECT_EQ(reloaded.size(), c.kept);
        EXPECT_EQ(reloaded.get_index_by_name("a"), 0U);
    }
}

// An interrupt that comes between two statements of a command stops no statement: the
// changes after it are refused as interrupted until the next command readies the interrupt
// again, so that a shrink stops at once and its transaction takes back what it erased.
TEST(SqliteInterrupt, AnInterruptBetweenStatementsStopsTheChangesAfterIt) {
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    make_database(path, {"a", "b", "c", "d", "e"});
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(path.c_str()).ok()) << db.last_error().c_str();
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries());
    // Readies the interrupt for one command, so that an interrupt from here on stays in force
    // between statements.
    db.prepare_interrupt();
    ASSERT_TRUE(db.begin_transaction().ok());
    ASSERT_TRUE(table.erase_entry(4)) << "nothing was interrupted yet";
    db.interrupt(); // no statement runs now
    // Four entries are loaded and three would have to go. The first erasure is already refused
    // with CANCELLED, so the size stays 4.
    table.resize(1);
    EXPECT_EQ(db.last_result().code(), ZtResult::CANCELLED) << db.last_error().c_str();
    EXPECT_EQ(table.size(), 4U) << "the shrink stopped at its first erasure";
    EXPECT_FALSE(table.set_name("renamed")) << "a change after the interrupt";
    // The rollback must go through while the interrupt is still pending, or the erasure of entry 4
    // could not be undone.
    ASSERT_TRUE(db.rollback_transaction().ok()) << "the undo is no change";
    db.prepare_interrupt(); // the next command
    ZtDbSqlTable reloaded(&db, "main");
    ASSERT_TRUE(reloaded.load_entries());
    EXPECT_EQ(reloaded.size(), 5U);
    EXPECT_TRUE(reloaded.erase_entry(0)) << "changes go again once the interrupt is readied";
    // Entries have a parent and the table's own item has none, so this counts entries alone: five
    // less the one just erased.
    EXPECT_EQ(OtherConnection(path).count("SELECT count(*) FROM ztdb_items WHERE parent IS NOT "
                                          "NULL"),
              4);
}

TEST(SqliteFull, AppendToAFullDatabaseIsRefusedAndLeaksNothing) {
    TempDir dir;
    const std::string path = dir.file("full.db");
    make_database(path, {"a"});
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(path.c_str()).ok());
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries());
    OtherConnection probe(path);
    // The limit is set to the number of pages the file already has, so it cannot grow by one. It
    // binds the connection it is set on, not probe.
    const long long pages = probe.count("PRAGMA page_count");
    ASSERT_GT(pages, 0);
    sqlite3_exec(db.native_handle(), ("PRAGMA max_page_count = " + std::to_string(pages)).c_str(),
                 nullptr, nullptr, nullptr);
    const long keys = ZtDbSqlItemKey::live_count();
    const auto before = state_of(table);

    EXPECT_FALSE(table.append_entry(ZtDbSqlEntry("big", std::string(1 << 20, 'x').c_str())));
    EXPECT_THAT(db.last_error().c_str(), HasSubstr("full"));
    ZtDbItemKey* key = nullptr;
    // The same append on the database object itself, to see the code FULL, which the table's true
    // or false does not show.
    EXPECT_EQ(db.append_object(ZtDbSqlEntry("big", std::string(1 << 20, 'x').c_str()), key,
                               table.get_table_key())
                  .code(),
              ZtResult::FULL);
    EXPECT_EQ(state_of(table), before);
    EXPECT_EQ(ZtDbSqlItemKey::live_count(), keys);
    EXPECT_EQ(probe.count("SELECT count(*) FROM ztdb_items"), 2) << "the table item and one entry";
}

TEST(SqliteBusy, TransactionWaitsForTheBusyTimeoutThenAnswersBusy) {
    TempDir dir;
    const std::string path = dir.file("busy.db");
    make_database(path, {"a"});
    ZtDbSqliteObj db;
    EXPECT_EQ(db.set_busy_timeout(-1).code(), ZtResult::INVALID_ARGUMENT);
    ASSERT_TRUE(db.set_busy_timeout(200).ok()) << "kept for the open to come";
    ASSERT_TRUE(db.open(path.c_str()).ok());
    OtherConnection other(path);
    other.exec("BEGIN IMMEDIATE");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(db.begin_transaction().code(), ZtResult::BUSY);
    EXPECT_THAT(db.last_error().c_str(), HasSubstr("locked"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150))
        << "the busy timeout set before opening holds";
    other.exec("COMMIT");
}

TEST(SqliteBusy, TransactionCannotBeginWhileAnotherConnectionWrites) {
    TempDir dir;
    const std::string path = dir.file("busy.db");
    make_database(path, {"a"});
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(path.c_str()).ok());
    OtherConnection other(path);
    other.exec("BEGIN IMMEDIATE");
    // The refused begin must not count as a level, or the transaction begun after the other COMMIT
    // would sit at depth 2 and its one commit would leave it open.
    EXPECT_EQ(db.begin_transaction().code(), ZtResult::BUSY);
    EXPECT_EQ(db.transaction_depth(), 0);
    other.exec("COMMIT");
    EXPECT_TRUE(db.begin_transaction().ok());
    EXPECT_TRUE(db.commit_transaction().ok());
}

} // namespace
