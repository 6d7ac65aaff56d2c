// The SQLite database object's services, each round-tripped through a real database.
#include "sqlite_test_support.h"

#include <ztdbsqldbkey_i.h>
#include <ztdbsqlentry_i.h>
#include <ztdbsqliterator_i.h>

#include <ztdbfilter_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using sqlite_test::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The returned pointer owns the new key. A failed append is recorded but does not stop the test,
// which then gets an empty pointer as long as append_object left the key null. A caller that drops
// the result frees only the key; the item stays in the database.
std::unique_ptr<ZtDbItemKey> append(ZtDbSqliteObj& db, ZtDbItemKey* parent, const char* name,
                                    const char* payload) {
    ZtDbItemKey* key = nullptr;
    const ZtResult result = db.append_object(ZtDbSqlEntry(name, payload), key, parent);
    EXPECT_TRUE(result.ok()) << db.last_error().c_str();
    return std::unique_ptr<ZtDbItemKey>(key);
}

// The cast's result is used unchecked, so pass only keys that this kind of database object made.
std::int64_t id_of(const ZtDbItemKey* key) {
    return ZtDbSqlItemKey::cast(key)->id();
}

// Gives each test a private in-memory database holding one table, "main", so counts start from one
// top item and no children.
class SqliteObjTest : public testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests use db_ and table_ without
    // checking them again.
    void SetUp() override {
        ASSERT_TRUE(db_.open(":memory:").ok()) << db_.last_error().c_str();
        ZtDbItemKey* table = nullptr;
        ASSERT_TRUE(db_.find_or_create_table("main", table).ok());
        table_.reset(table);
    }

    ZtDbSqliteObj db_;
    // Declared after db_ and so destroyed before it: the key goes while its database object still
    // exists.
    std::unique_ptr<ZtDbItemKey> table_;
};

TEST_F(SqliteObjTest, AppendedItemReadsBackWithNameTypeParentAndPayload) {
    const auto key = append(db_, table_.get(), "alpha", "first text");

    ZtObject* object = nullptr;
    ASSERT_TRUE(db_.get_object(key.get(), object).ok());
    const std::unique_ptr<ZtObject> owned(object);
    const ZtDbSqlEntry* entry = ZtDbSqlEntry::cast(*object);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name().c_str(), "alpha");
    EXPECT_STREQ(entry->payload().c_str(), "first text");

    EXPECT_STREQ(db_.get_name(key.get()).c_str(), "alpha");
    // This overload writes into the caller's string. Starting from "stale" shows that the old
    // content is replaced, not kept or added to.
    ZtString name("stale");
    db_.get_name(key.get(), name);
    EXPECT_STREQ(name.c_str(), "alpha");
    EXPECT_EQ(db_.get_type_id(key.get()), ZtDbSqlEntry::type_id());
    EXPECT_EQ(db_.get_type_id(table_.get()), ZtDbSqlTable::type_id());
    EXPECT_TRUE(db_.same_type(key.get(), ZtDbSqlEntry::type_id()));
    EXPECT_FALSE(db_.same_type(key.get(), ZtDbSqlTable::type_id()));
    EXPECT_FALSE(db_.same_type(key.get(), nullptr));

    // This pointer is borrowed, so it is not wrapped in a unique_ptr as the results of
    // append_object and find_key are. Asking again must give the same address, not merely an equal
    // key.
    const ZtDbItemKey* parent = db_.parent_key(key.get());
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->same_key(table_.get()));
    EXPECT_EQ(db_.parent_key(key.get()), parent) << "the object keeps one key per parent";
    EXPECT_EQ(db_.parent_key(table_.get()), nullptr) << "a table is a top item";
}

// Name and payload are stored apart. The name goes from "alpha" to "beta" to "gamma" by set_name
// alone, while the replacement between the two renames brings in the payload "second", which the
// last rename must leave in place.
TEST_F(SqliteObjTest, RenameAndReplaceChangeOnlyTheirOwnPart) {
    const auto key = append(db_, table_.get(), "alpha", "first");

    ASSERT_TRUE(db_.set_name(key.get(), "beta").ok());
    ASSERT_TRUE(db_.replace_object(key.get(), ZtDbSqlEntry("ignored", "second")).ok());
    ASSERT_TRUE(db_.set_name(key.get(), static_cast<const char*>("gamma")).ok());

    ZtObject* object = nullptr;
    ASSERT_TRUE(db_.get_object(key.get(), object).ok());
    const std::unique_ptr<ZtObject> owned(object);
    EXPECT_STREQ(ZtDbSqlEntry::cast(*object)->name().c_str(), "gamma");
    EXPECT_STREQ(ZtDbSqlEntry::cast(*object)->payload().c_str(), "second");
}

// An item can go in two ways, and both are checked: "alpha" is deleted by its own key, "beta" only
// because its table is deleted.
TEST_F(SqliteObjTest, DeletedItemIsGoneAndItsChildrenWithIt) {
    const auto key = append(db_, table_.get(), "alpha", "a");
    const auto other = append(db_, table_.get(), "beta", "b");

    ASSERT_TRUE(db_.delete_object(key.get()).ok());
    ZtObject* object = nullptr;
    // The key still exists after its item is gone. Each service given it must answer NOT_FOUND,
    // and get_object must leave the pointer null so that there is nothing to free.
    EXPECT_EQ(db_.get_object(key.get(), object).code(), ZtResult::NOT_FOUND);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(db_.delete_object(key.get()).code(), ZtResult::NOT_FOUND);
    EXPECT_EQ(db_.set_name(key.get(), "x").code(), ZtResult::NOT_FOUND);
    EXPECT_EQ(db_.replace_object(key.get(), ZtDbSqlEntry("x", "y")).code(), ZtResult::NOT_FOUND);
    EXPECT_THAT(db_.last_error().c_str(), HasSubstr("no such item"));
    EXPECT_EQ(db_.n_children(table_.get()), 1U);

    ASSERT_TRUE(db_.delete_object(table_.get()).ok());
    EXPECT_STREQ(db_.get_name(other.get()).c_str(), "") << "children go with their table";
    // A null parent stands for the top level, so this counts tables. The only one has just been
    // deleted.
    EXPECT_EQ(db_.n_children(nullptr), 0U);
}

// The names run "a", "b", "a", so an order by name would differ from the order of appending. The
// second table also holds a "b", which would show up in the counts or in find_key if children of
// different parents were mixed.
TEST_F(SqliteObjTest, ChildrenKeepTheirOrderThroughCountFindAndIteration) {
    const auto a = append(db_, table_.get(), "a", "");
    const auto b = append(db_, table_.get(), "b", "");
    const auto twin = append(db_, table_.get(), "a", "");
    ZtDbItemKey* second_table = nullptr;
    ASSERT_TRUE(db_.find_or_create_table("other", second_table).ok());
    const std::unique_ptr<ZtDbItemKey> other(second_table);
    const auto elsewhere = append(db_, other.get(), "b", "");

    EXPECT_EQ(db_.n_children(table_.get()), 3U);
    EXPECT_EQ(db_.n_children(other.get()), 1U);
    EXPECT_EQ(db_.n_children(nullptr), 2U) << "the two tables";

    std::vector<std::int64_t> ids;
    ASSERT_TRUE(db_.child_ids(table_.get(), ids).ok());
    // The ids come back in the order of the appends, with the second "a" last. The iteration below
    // is compared with this same list.
    EXPECT_THAT(ids, ElementsAre(id_of(a.get()), id_of(b.get()), id_of(twin.get())));

    // find_key hands over a new key that the caller must delete. With two children named "a" it
    // has to pick the earlier one, not the twin.
    const std::unique_ptr<ZtDbItemKey> found(db_.find_key(table_.get(), "a"));
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->same_key(a.get())) << "the first of two equal names";
    const std::unique_ptr<ZtDbItemKey> found_b(db_.find_key(other.get(), "b"));
    ASSERT_NE(found_b, nullptr);
    EXPECT_TRUE(found_b->same_key(elsewhere.get()));
    EXPECT_EQ(db_.find_key(table_.get(), "missing"), nullptr);

    // The iterator belongs to the caller. With no filter it covers each child of the parent key,
    // here three.
    const std::unique_ptr<ZtDbIterator> it(db_.create_iterator(table_.get(), nullptr));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->n_items(), 3U);
    EXPECT_TRUE(it->get_parent_key()->same_key(table_.get()));
    EXPECT_EQ(it->get_db_obj(), &db_);
    std::vector<std::int64_t> walked;
    // The keys from first() and next() are only read here, not deleted, unlike those from
    // find_key. A null key ends the walk, after which is_done() is true and there is no current
    // item.
    for (ZtDbItemKey* key = it->first(); key != nullptr; key = it->next()) {
        walked.push_back(id_of(key));
    }
    EXPECT_EQ(walked, ids);
    EXPECT_TRUE(it->is_done());
    EXPECT_EQ(it->current_item(), nullptr);
}

// Accepts an item by the first character of its name, which it looks up through the database
// passed in, so the filter holds no database of its own. The comparison is by single char and
// minds case.
class NameStartsWith : public ZtDbFilter {
public:
    explicit NameStartsWith(char first) : first_(first) {}
    const char* module_name() const override { return "test"; }
    bool accept(const ZtDbObj& db, const ZtDbItemKey* key) const override {
        return db.get_name(key).c_str()[0] == first_;
    }

private:
    char first_;
};

// Of "apple", "banana" and "blueberry" the filter for 'b' lets two through, and both the count and
// the walk must leave "apple" out.
TEST_F(SqliteObjTest, IteratorVisitsOnlyWhatItsFilterAccepts) {
    // The key is dropped at once because no later check needs it. The item itself remains and is
    // counted at the end.
    append(db_, table_.get(), "apple", "");
    const auto b = append(db_, table_.get(), "banana", "");
    const auto b2 = append(db_, table_.get(), "blueberry", "");
    // Declared before the iterator, so it outlives it. The iterator is given only its address.
    const NameStartsWith filter('b');

    const std::unique_ptr<ZtDbIterator> it(db_.create_iterator(table_.get(), &filter));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->n_items(), 2U);
    ASSERT_NE(it->first(), nullptr);
    EXPECT_TRUE(it->current_item()->same_key(b.get()));
    EXPECT_TRUE(it->next()->same_key(b2.get()));
    EXPECT_EQ(it->next(), nullptr);
    // Changing the filter on a live iterator takes effect at once: without one the count goes from
    // 2 to 3.
    EXPECT_TRUE(it->set_filter(nullptr));
    EXPECT_EQ(it->n_items(), 3U);
}

// The depth goes 0, 1, 2, then back to 1 with the inner rollback and to 0 with the commit. "kept"
// was appended at depth 1 and survives; "dropped" was appended at depth 2 and goes with that
// level.
TEST_F(SqliteObjTest, TransactionsCommitRollBackAndNest) {
    ASSERT_TRUE(db_.begin_transaction().ok());
    const auto kept = append(db_, table_.get(), "kept", "");
    ASSERT_TRUE(db_.begin_transaction().ok());
    EXPECT_EQ(db_.transaction_depth(), 2);
    const auto dropped = append(db_, table_.get(), "dropped", "");
    ASSERT_TRUE(db_.rollback_transaction().ok()) << db_.last_error().c_str();
    // The inner rollback has left the depth at 1, so the outer transaction is still open and flush
    // must refuse.
    EXPECT_EQ(db_.flush().code(), ZtResult::FAILED) << "no flush inside a transaction";
    ASSERT_TRUE(db_.commit_transaction().ok());
    EXPECT_EQ(db_.transaction_depth(), 0);
    EXPECT_STREQ(db_.get_name(kept.get()).c_str(), "kept");
    EXPECT_EQ(db_.n_children(table_.get()), 1U) << "the inner rollback undid its append";

    // The same rollback at the outermost level. The count stays at 1 because "kept" was committed
    // before this transaction began.
    ASSERT_TRUE(db_.begin_transaction().ok());
    append(db_, table_.get(), "undone", "");
    ASSERT_TRUE(db_.rollback_transaction().ok());
    EXPECT_EQ(db_.n_children(table_.get()), 1U);

    // At depth 0 there is nothing to close. Both calls must fail, and flush works again
    // afterwards, so the failed calls leave no transaction behind.
    EXPECT_EQ(db_.commit_transaction().code(), ZtResult::FAILED);
    EXPECT_EQ(db_.rollback_transaction().code(), ZtResult::FAILED);
    EXPECT_THAT(db_.last_error().c_str(), HasSubstr("no transaction"));
    EXPECT_TRUE(db_.flush().ok());
}

TEST_F(SqliteObjTest, EachRollbackUndoesItsOwnLevelOnly) {
    // One append at each of three levels; rolling back k levels leaves the 3 - k outer ones.
    for (int undone = 1; undone <= 3; ++undone) {
        // The names tell the depth of each append: "outer" at 1, "middle" at 2, "inner" at 3. With
        // two levels undone, "inner" and then "middle" go and one child is left.
        for (const char* name : {"outer", "middle", "inner"}) {
            ASSERT_TRUE(db_.begin_transaction().ok()) << db_.last_error().c_str();
            append(db_, table_.get(), name, "");
        }
        for (int level = 0; level < undone; ++level) {
            ASSERT_TRUE(db_.rollback_transaction().ok()) << db_.last_error().c_str();
        }
        EXPECT_EQ(db_.n_children(table_.get()), static_cast<std::uint64_t>(3 - undone))
            << undone << " levels rolled back";
        // Closes the levels still open, so the next round starts at depth 0 with an empty table.
        // Without this the leftover items would spoil its count.
        while (db_.transaction_depth() > 0) {
            ASSERT_TRUE(db_.rollback_transaction().ok()) << db_.last_error().c_str();
        }
        ASSERT_EQ(db_.n_children(table_.get()), 0U);
    }
}

// A read-only object's transactions only read, so another connection's writing does not
// keep them from beginning.
TEST(SqliteObjReadOnly, TransactionsBeginWhileAnotherConnectionWrites) {
    // A file is needed because two connections have to see the same database, and each plain
    // in-memory database is private to its own.
    TempDir dir;
    const std::string path = dir.file("read.db");
    {
        // The block closes this object before the others open, so the file already exists with its
        // table and the only lock held later is the one taken below.
        ZtDbSqliteObj writer;
        ASSERT_TRUE(writer.open(path.c_str()).ok()) << writer.last_error().c_str();
        ZtDbItemKey* table = nullptr;
        ASSERT_TRUE(writer.find_or_create_table("main", table).ok());
        // find_or_create_table hands over the key, so it is freed by hand here.
        delete table;
    }
    sqlite_test::OtherConnection other(path);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a write. A begin that
    // also asked for that lock would now be refused, while readers may still start.
    other.exec("BEGIN IMMEDIATE");
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(path.c_str(), ZtDbSqliteObj::READ_ONLY).ok()) << db.last_error().c_str();
    // Both levels begin, and the inner is rolled back and the outer committed, while the other
    // connection still holds its lock. That lock is released only after the last check.
    ASSERT_TRUE(db.begin_transaction().ok()) << db.last_error().c_str();
    ASSERT_TRUE(db.begin_transaction().ok()) << db.last_error().c_str();
    EXPECT_TRUE(db.rollback_transaction().ok()) << db.last_error().c_str();
    EXPECT_TRUE(db.commit_transaction().ok()) << db.last_error().c_str();
    EXPECT_EQ(db.transaction_depth(), 0);
    other.exec("COMMIT");
}

// A service that SQLite fails inside a transaction, the failure set up on the connection
// itself just before it. SQLite ends the whole transaction after some failures and keeps
// it after others; the depth must follow.
struct TransactionFailure {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores, and
    // must differ from case to case.
    const char* label;
    int depth;                // the depth at which the service is asked for
    bool rollback;            // the service: a rollback, or else an append
    // A plain function pointer, so the lambdas in the table below cannot capture anything. What a
    // callback needs is passed to SQLite as its user pointer.
    void (*set_up)(sqlite3*); // makes the service fail
    bool transaction_ended;   // whether SQLite ended the transaction
    // Text that last_error() must contain after the failure. It names the service that failed.
    const char* message;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as the
// struct.
void PrintTo(const TransactionFailure& value, std::ostream* out) {
    *out << value.label;
}

// A progress handler for SQLite. A result other than zero makes the running statement stop and
// report an interrupt.
int interrupt(void*) {
    return 1;
}

// Stops the statement at the first chance after the transaction has ended: a rollback
// that has done its work and still reports a failure.
int interrupt_once_ended(void* db) {
    // SQLite is in autocommit mode exactly when no transaction is open. While the transaction
    // lasts this returns 0 and lets the rollback work; once the rollback has ended it, the next
    // call returns 1 and stops the statement. The user pointer must be the connection itself.
    return sqlite3_get_autocommit(static_cast<sqlite3*>(db)) != 0 ? 1 : 0;
}

// An authorizer callback. SQLite asks it while compiling a statement, so a denied one never runs
// and the transaction is left as it was. Both the transaction and the savepoint actions are
// denied, so closing a level is refused whichever kind of statement does it. Reads and writes
// still pass.
int refuse_transactions(void*, int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT ? SQLITE_DENY : SQLITE_OK;
}

// The base fixture already is a testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class SqliteTransactionFailure : public SqliteObjTest,
                                 public testing::WithParamInterface<TransactionFailure> {};

// Opens the levels, appends one item, makes SQLite fail one service, and then compares three
// things: the reported result, SQLite's own transaction state, and the depth the object keeps. The
// rest checks that the object can still be used from that depth.
TEST_P(SqliteTransactionFailure, DepthFollowsWhatSqliteDid) {
    const TransactionFailure& failure = GetParam();
    for (int level = 0; level < failure.depth; ++level) {
        ASSERT_TRUE(db_.begin_transaction().ok()) << db_.last_error().c_str();
    }
    // Written inside the innermost level before the failure is set up. Whether SQLite ends the
    // transaction or the loop below closes it, this item has to be gone at the end.
    append(db_, table_.get(), "undone", "");
    // Must come after the begins and the append, which would otherwise be hit by the failure
    // themselves. It works on the object's own connection, since these callbacks belong to a
    // connection.
    failure.set_up(db_.native_handle());
    ZtResult result;
    if (failure.rollback) {
        result = db_.rollback_transaction();
    } else {
        ZtDbItemKey* key = nullptr;
        result = db_.append_object(ZtDbSqlEntry("interrupted", ""), key, table_.get());
        EXPECT_EQ(key, nullptr);
    }
    // Both callbacks are taken off whichever one the case used, as clearing one that is not set
    // does nothing. Left in place they would also break the rollbacks and the begin below.
    sqlite3_progress_handler(db_.native_handle(), 0, nullptr, nullptr);
    sqlite3_set_authorizer(db_.native_handle(), nullptr, nullptr);

    EXPECT_EQ(result.code(), ZtResult::FAILED) << db_.last_error().c_str();
    EXPECT_THAT(db_.last_error().c_str(), HasSubstr(failure.message));
    // Autocommit being on means that SQLite has no transaction open. This checks the case itself:
    // if SQLite behaved otherwise, the expected depth worked out next would be wrong.
    EXPECT_EQ(sqlite3_get_autocommit(db_.native_handle()) != 0, failure.transaction_ended)
        << "the case does not set up what it names";
    // SQLite ends all levels together or none. An interrupted append at depth 2 leaves 0, not 1,
    // while a refused rollback at depth 2 leaves 2.
    const int left = failure.transaction_ended ? 0 : failure.depth;
    EXPECT_EQ(db_.transaction_depth(), left);
    // The depth is right when every level left can be closed, and no more.
    for (int level = 0; level < left; ++level) {
        EXPECT_TRUE(db_.rollback_transaction().ok()) << db_.last_error().c_str();
    }
    // One rollback more than there are levels must fail. Had the object counted too many levels,
    // it would not be refused here for want of a transaction.
    EXPECT_EQ(db_.rollback_transaction().code(), ZtResult::FAILED);
    EXPECT_EQ(db_.n_children(table_.get()), 0U);
    // A fresh begin and commit show that the object and SQLite agree again. A transaction left
    // open in SQLite would make this begin fail.
    ASSERT_TRUE(db_.begin_transaction().ok()) << db_.last_error().c_str();
    EXPECT_TRUE(db_.commit_transaction().ok()) << db_.last_error().c_str();
}

// The progress handlers are set to run after every single virtual machine instruction, so that
// even a short statement meets them. The authorizer cases fail before anything runs and keep the
// depths 1 and 2; the interrupted cases end the transaction and leave 0. The last argument turns
// each label into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Causes, SqliteTransactionFailure,
    testing::Values(
        TransactionFailure{
            "rollback_interrupted_after_the_end", 1, true,
            [](sqlite3* db) { sqlite3_progress_handler(db, 1, interrupt_once_ended, db); }, true,
            "cannot roll back"},
        TransactionFailure{
            "rollback_refused_at_the_top", 1, true,
            [](sqlite3* db) { sqlite3_set_authorizer(db, refuse_transactions, nullptr); }, false,
            "cannot roll back"},
        TransactionFailure{
            "rollback_refused_when_nested", 2, true,
            [](sqlite3* db) { sqlite3_set_authorizer(db, refuse_transactions, nullptr); }, false,
            "cannot roll back"},
        // SQLite rolls the whole transaction back when a write inside it is interrupted.
        TransactionFailure{"append_interrupted_when_nested", 2, false,
                           [](sqlite3* db) { sqlite3_progress_handler(db, 1, interrupt, nullptr); },
                           true, "cannot append"}),
    [](const testing::TestParamInfo<TransactionFailure>& info) { return info.param.label; });

// Wrong kinds of key or object answer INVALID_ARGUMENT, while a key of the right kind whose item
// does not exist answers NOT_FOUND. None of the refused calls may leave anything in the table.
TEST_F(SqliteObjTest, ForeignKeysObjectsAndMissingParentsAreRefused) {
    // A valid key as far as the base class goes, but not a ZtDbSqlItemKey, so the database object
    // has to notice the type before it reads an id from it.
    class OtherKey : public ZtDbItemKey {
    public:
        const char* module_name() const override { return "test"; }
        ZtDbItemKey* clone() const override { return new OtherKey; }
        bool same_key(const ZtDbItemKey*) const override { return false; }
        std::uint64_t hash_value() const override { return 0; }
        ZtString to_string() const override { return "other"; }
    } foreign;
    // An object that is not a ZtDbSqlEntry and so has no name or payload to store.
    class PlainObject : public ZtObject {
    public:
        const char* module_name() const override { return "test"; }
    } plain;

    ZtDbItemKey* key = nullptr;
    EXPECT_EQ(db_.append_object(plain, key, table_.get()).code(), ZtResult::INVALID_ARGUMENT);
    EXPECT_EQ(db_.append_object(ZtDbSqlEntry("a", ""), key, &foreign).code(),
              ZtResult::INVALID_ARGUMENT);
    // The right type of key with an id that this fresh database, holding one table, has not given
    // out.
    const ZtDbSqlItemKey missing(999);
    EXPECT_EQ(
        db_.append_object(ZtDbSqlEntry("a", ""), key, const_cast<ZtDbSqlItemKey*>(&missing)).code(),
        ZtResult::NOT_FOUND);
    // Covers all three refused appends at once: none of them may have set the key, so there is
    // nothing to free.
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(db_.set_name(&foreign, "x").code(), ZtResult::INVALID_ARGUMENT);
    EXPECT_EQ(db_.set_name(nullptr, "x").code(), ZtResult::INVALID_ARGUMENT);
    EXPECT_EQ(db_.delete_object(nullptr).code(), ZtResult::INVALID_ARGUMENT);
    // The key has to be a real one here, so that the refusal below can only be due to the object.
    const auto entry = append(db_, table_.get(), "a", "");
    EXPECT_EQ(db_.replace_object(entry.get(), plain).code(), ZtResult::INVALID_ARGUMENT);
    EXPECT_STREQ(db_.get_name(nullptr).c_str(), "");
    EXPECT_EQ(db_.get_type_id(&missing), nullptr);
    EXPECT_EQ(db_.parent_key(&missing), nullptr);
    // Only the one good append counts. A refused append that had still written its item would make
    // this larger.
    EXPECT_EQ(db_.n_children(table_.get()), 1U);
}

// Before open() the services must neither crash nor pretend to work. Those that return a ZtResult
// answer FAILED; those that return a pointer or a count have no room for a code and answer null or
// 0, leaving the reason in last_error().
TEST(SqliteObjClosed, EveryServiceAnswersFailedUntilOpened) {
    ZtDbSqliteObj db;
    const ZtDbSqlItemKey key(1);
    ZtDbItemKey* new_key = nullptr;
    ZtObject* object = nullptr;
    EXPECT_FALSE(db.is_open());
    // A closed object counts as read-only, so a caller that asks this before writing is told not
    // to.
    EXPECT_TRUE(db.is_read_only());
    EXPECT_EQ(db.get_db_key(), nullptr);
    EXPECT_EQ(db.append_object(ZtDbSqlEntry("a", ""), new_key, nullptr).code(), ZtResult::FAILED);
    EXPECT_EQ(db.get_object(&key, object).code(), ZtResult::FAILED);
    EXPECT_EQ(db.delete_object(&key).code(), ZtResult::FAILED);
    EXPECT_EQ(db.begin_transaction().code(), ZtResult::FAILED);
    EXPECT_EQ(db.flush().code(), ZtResult::FAILED);
    EXPECT_EQ(db.create_iterator(nullptr, nullptr), nullptr);
    EXPECT_EQ(db.n_children(nullptr), 0U);
    EXPECT_EQ(db.find_key(nullptr, "a"), nullptr);
    EXPECT_THAT(db.last_error().c_str(), HasSubstr("not open"));
    EXPECT_EQ(db.open("").code(), ZtResult::INVALID_ARGUMENT);
}

// Keys are equal when their ids are, wherever they lie in memory. The clone is a separate object
// that is equal to its source but has an identity of its own.
TEST(SqliteItemKey, ComparesIdsClonesAndNamesItself) {
    const ZtDbSqlItemKey key(7);
    const ZtDbSqlItemKey same(7);
    const ZtDbSqlItemKey other(8);
    // Read after the three local keys exist, so the clone alone accounts for the difference of
    // one.
    const long before = ZtDbSqlItemKey::live_count();
    const std::unique_ptr<ZtDbItemKey> copy(key.clone());
    EXPECT_EQ(ZtDbSqlItemKey::live_count(), before + 1);
    EXPECT_TRUE(key.same_key(&same));
    EXPECT_TRUE(key.same_key(copy.get()));
    EXPECT_NE(copy.get(), &key);
    EXPECT_FALSE(key.same_key(&other));
    EXPECT_FALSE(key.same_key(nullptr));
    // Equal keys must hash alike, or a hash lookup with a copy of a key would miss the original.
    EXPECT_EQ(key.hash_value(), same.hash_value());
    EXPECT_STREQ(key.to_string().c_str(), "#7");
    EXPECT_TRUE(key.isA(ZtDbItemKey::type_id()));
    EXPECT_TRUE(key.isA(ZtDbSqlItemKey::type_id()));
    EXPECT_NE(copy->identity(), key.identity());
}

// For a file the path decides whether two keys mean the same database. In-memory databases all
// share one location text, so there only the very same key object matches.
TEST(SqliteDbKey, NamesTheFileItWasOpenedWith) {
    TempDir dir;
    const std::string path = dir.file("items.db");
    ZtDbSqliteObj db;
    ASSERT_TRUE(db.open(path.c_str()).ok());
    ASSERT_NE(db.get_db_key(), nullptr);
    EXPECT_EQ(db.get_db_key()->get_location().c_str(), path);
    // Built from the path alone, without opening anything, and still equal to the key of the open
    // database.
    const ZtDbSqlDBKey same(path.c_str());
    ZtDbSqliteObj in_memory;
    ASSERT_TRUE(in_memory.open(":memory:").ok());
    // Refers to the key inside in_memory, so that object has to stay open for as long as this is
    // used.
    const ZtDbDBKey& memory = *in_memory.get_db_key();
    // Even a clone does not match, in contrast to item keys, whose clones are equal to their
    // source.
    const std::unique_ptr<ZtDbDBKey> memory_copy(memory.clone());
    EXPECT_TRUE(db.get_db_key()->same_db(&same));
    EXPECT_FALSE(db.get_db_key()->same_db(&memory));
    EXPECT_FALSE(memory.same_db(memory_copy.get())) << "each in-memory database is private";
    EXPECT_TRUE(memory.same_db(&memory));
    EXPECT_FALSE(db.is_read_only());
    EXPECT_TRUE(db.flush().ok());
}

// The last argument is the indentation: 4 gives the four spaces at the start of the line. The
// entry ends its own line.
TEST(SqliteEntry, DebugWritesNameAndPayloadOnOneIndentedLine) {
    const ZtDbSqlEntry entry("alpha", "some text");
    std::ostringstream out;
    ZtJournal journal(out);
    entry.debug(journal, 3, false, 4);
    EXPECT_EQ(out.str(), "    ZtDbSqlEntry \"alpha\": some text\n");
    EXPECT_TRUE(entry.isA(ZtObject::type_id()));
    EXPECT_STREQ(entry.class_name().c_str(), "ZtDbSqlEntry");
}

// Texts that must reach the database and come back byte for byte.
struct VerbatimCase {
    const char* label;
    // Handed on through c_str(), so a text with a zero byte inside would be cut there and the
    // comparison would fail.
    std::string text;
};

// Test names carry the label; printing it keeps gtest from dumping raw bytes.
void PrintTo(const VerbatimCase& value, std::ostream* out) {
    *out << value.label;
}

// Mixes characters of one, two, three and four bytes. In UTF-8 the piece is 17 bytes long, so the
// loop stops after 11765 rounds at 200005 bytes. Only whole pieces are added, so no character is
// cut in half.
std::string long_utf8() {
    std::string text;
    while (text.size() < 200000) {
        text += "Grüße € 😀 ";
    }
    return text;
}

class SqliteVerbatimTest : public testing::TestWithParam<VerbatimCase> {};

// The text goes in by each way there is: as a table name, as the name and payload of a new entry,
// through set_name and through replace_object. It is read back by a second object after the first
// has closed the file, so nothing kept in memory can stand in for what was stored.
TEST_P(SqliteVerbatimTest, NamesAndPayloadsComeBackUnchangedAfterReopen) {
    const std::string& text = GetParam().text;
    TempDir dir;
    const std::string path = dir.file("verbatim.db");
    // Plain ids outlive the block below, while the keys are freed with it. New keys are built from
    // them after the reopen.
    std::int64_t appended_id = 0;
    std::int64_t renamed_id = 0;
    {
        // Declared first in the block and so destroyed last, after the keys made from it. Its end
        // closes the file before the second open.
        ZtDbSqliteObj db;
        ASSERT_TRUE(db.open(path.c_str()).ok());
        ZtDbItemKey* table = nullptr;
        ASSERT_TRUE(db.find_or_create_table(text.c_str(), table).ok());
        const std::unique_ptr<ZtDbItemKey> table_key(table);
        const auto appended = append(db, table, text.c_str(), text.c_str());
        const auto renamed = append(db, table, "plain", "plain");
        ASSERT_TRUE(db.set_name(renamed.get(), text.c_str()).ok());
        // Only the payload is taken from this entry; the name must remain the one that set_name
        // gave just before, as the loop below checks.
        ASSERT_TRUE(db.replace_object(renamed.get(), ZtDbSqlEntry("", text.c_str())).ok());
        appended_id = id_of(appended.get());
        renamed_id = id_of(renamed.get());
    }
    ZtDbSqliteObj db;
    // A read-only object cannot create a table, so the call below succeeds only if the stored name
    // matches the text exactly.
    ASSERT_TRUE(db.open(path.c_str(), ZtDbSqliteObj::READ_ONLY).ok());
    ZtDbItemKey* table = nullptr;
    ASSERT_TRUE(db.find_or_create_table(text.c_str(), table).ok()) << "found, not created";
    const std::unique_ptr<ZtDbItemKey> table_key(table);
    EXPECT_EQ(db.get_name(table).c_str(), text);
    for (std::int64_t id : {appended_id, renamed_id}) {
        const ZtDbSqlItemKey key(id);
        ZtObject* object = nullptr;
        ASSERT_TRUE(db.get_object(&key, object).ok());
        const std::unique_ptr<ZtObject> owned(object);
        EXPECT_EQ(ZtDbSqlEntry::cast(*object)->name().c_str(), text);
        EXPECT_EQ(ZtDbSqlEntry::cast(*object)->payload().c_str(), text);
    }
    // Both entries now carry the text as their name, so the first in order has to be found, which
    // is the appended one.
    const std::unique_ptr<ZtDbItemKey> found(db.find_key(table, text.c_str()));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(id_of(found.get()), appended_id);
    EXPECT_EQ(db.n_children(nullptr), 1U) << "no text ran as SQL";
}

// Each text would be changed or cause an error if it were pasted into a statement or used as a
// format. "injection", for example, closes a quoted value and adds a statement of its own, and
// "percent_and_placeholders" holds both printf marks and SQLite parameter names.
INSTANTIATE_TEST_SUITE_P(
    Texts, SqliteVerbatimTest,
    testing::Values(VerbatimCase{"quotes", "it's \"quoted\" ''"},
                    VerbatimCase{"semicolons", "a;b;; c;"},
                    VerbatimCase{"injection", "x'); DROP TABLE items; --"},
                    VerbatimCase{"percent_and_placeholders", "%s %d ?1 :name @x $y"},
                    VerbatimCase{"newlines_and_tabs", "line one\nline\ttwo\r\n"},
                    VerbatimCase{"empty", ""}, VerbatimCase{"long_utf8", long_utf8()}),
    [](const testing::TestParamInfo<VerbatimCase>& info) { return info.param.label; });

} // namespace
