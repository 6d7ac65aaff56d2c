// ZtDbSqliteObj: a database object over one SQLite database file or ":memory:". Items are
// rows of one table: an id, a parent item (a table is an item too), a name, a type, a text
// payload and a position that keeps the order of an item's children.
#ifndef ZTDBSQLITEOBJ_I_H
#define ZTDBSQLITEOBJ_I_H

#include "ztdbsqlite_export.h"
#include "ztdbsqlitedbkey_i.h"
#include "ztdbsqliteitemkey_i.h"

#include <ztdbobj_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class ZTDBSQLITE_EXPORT ZtDbSqliteObj : public ZtDbObj {
public:
    enum OpenMode {
        CREATE,     // read and write; a missing file is created by the first change
        READ_WRITE, // read and write; a missing file is NOT_FOUND
        READ_ONLY   // read only; a missing file is NOT_FOUND
    };

    // Called once per child in stored order with its id and name (`bytes` long, valid
    // during the call only); answering false stops the walk.
    using ChildNameVisitor =
        std::function<bool(std::int64_t id, const char* name, std::size_t bytes)>;

    // A closed object: every service answers FAILED until open() succeeds.
    ZtDbSqliteObj();
    // Closes the database; the items stay in the file.
    ~ZtDbSqliteObj() override;

    ZtDbSqliteObj(const ZtDbSqliteObj&) = delete;
    ZtDbSqliteObj& operator=(const ZtDbSqliteObj&) = delete;

    // Opens `path` (":memory:" for a private in-memory database). Opening writes nothing:
    // a missing file (CREATE) is made, switched to a write-ahead log and given the
    // module's tables by the first change; a file of another program gets the module's
    // tables (ztdb_items and its indexes) by the first change, keeping its settings; a file
    // of an earlier version (whose table is "items") is read as it is and renamed to the
    // current layout by the first change. READ_ONLY on a file kept in a write-ahead log
    // with no log present reads the file as immutable, so that nothing is made beside it.
    // Answers NOT_FOUND for a missing file unless `mode` is CREATE, CORRUPT for a damaged
    // file or one that is no database, READ_ONLY for a file that cannot be written when
    // `mode` asks to write, BUSY when another connection keeps the file from being read.
    // On failure the object stays closed.
    ZtResult open(const ZtString& path, OpenMode mode = CREATE);
    // Finalizes the statements and closes the connection; an open transaction is rolled
    // back. Keys handed out stay valid objects but denote nothing until reopened.
    void close();
    // True once open() succeeded, also while a file to create is not made yet.
    bool is_open() const noexcept { return db_ != nullptr || pending_file_; }
    // Whether the database file exists: false while open() on a missing file waits for
    // the first change.
    bool file_exists() const noexcept { return db_ != nullptr; }
    // The path open() was given; empty when closed.
    const std::string& path() const noexcept { return path_; }

    // How long a statement waits for another connection's lock before answering BUSY;
    // kept for later opens too (0, the default, answers at once). INVALID_ARGUMENT when
    // negative.
    ZtResult set_busy_timeout(int milliseconds);
    // The message of the last failure, empty after a success. Each service sets it.
    const ZtString& last_error() const noexcept { return last_error_; }
    // The connection itself, for settings this class does not offer; not to be closed.
    sqlite3* native_handle() const noexcept { return db_; }

    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    // The key naming the open database by its path; null when closed.
    const ZtDbDBKey* get_db_key() const override;
    // True when closed, opened READ_ONLY, or the file cannot be written.
    bool is_read_only() const override;
    // Copies the committed changes from the write-ahead log into the database file.
    // Refused (FAILED) inside a transaction: only a commit makes its changes stand.
    ZtResult flush() override;

    // ZtDbSqliteEntry::type_id() for entries, ZtDbSqliteTable::type_id() for tables,
    // null for a missing item or an unknown type.
    const ZtString* get_type_id(const ZtDbItemKey* key) const override;
    bool same_type(const ZtDbItemKey* key, const ZtString* type) const override;
    // Empty for a missing item; last_error() tells a failure from an empty name.
    void get_name(const ZtDbItemKey* key, ZtString& name) const override;
    ZtString get_name(const ZtDbItemKey* key) const override;
    ZtResult set_name(const ZtDbItemKey* key, const char* name) override;
    ZtResult set_name(const ZtDbItemKey* key, const ZtString& name) override;
    // The parent's key, kept by this object until it is destroyed; null for a top item
    // or a missing one.
    ZtDbItemKey* parent_key(const ZtDbItemKey* key) const override;

    // A new ZtDbSqliteEntry with the item's name and payload.
    ZtResult get_object(const ZtDbItemKey* key, ZtObject*& object) const override;
    // Deletes the item and, with it, its children.
    ZtResult delete_object(const ZtDbItemKey* key) override;
    // Takes the payload of `object`, a ZtDbSqliteEntry; the item keeps its name, which
    // changes through set_name only.
    ZtResult replace_object(const ZtDbItemKey* key, const ZtObject& object) override;
    // Creates an entry item with the name and payload of `object` (a ZtDbSqliteEntry) as
    // the last child of `table_key` (null: a top item).
    ZtResult append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                           ZtDbItemKey* table_key) override;

    // Transactions nest: the outermost is a SQLite transaction, inner ones savepoints. On
    // a file not made yet they hold nothing until the first change makes the file, so
    // that a transaction changing nothing leaves no file.
    ZtResult begin_transaction() override;
    ZtResult commit_transaction() override;
    ZtResult rollback_transaction() override;
    // Rolls back the innermost transaction after a failure, keeping last_error() and the
    // code of the failure unless the rollback itself fails. Nothing when none is open.
    ZtResult undo_transaction();
    // Records a refusal found by a caller of this object (a table's own rule), so that
    // last_error() tells it; answers it.
    ZtResult refuse(ZtResult::CodeID code, const std::string& message);
    // A ZtDbSqliteIterator over the children of `parent` in their order; null on failure.
    ZtDbIterator* create_iterator(const ZtDbItemKey* parent,
                                  const ZtDbFilter* filter) const override;
    std::uint64_t n_children(const ZtDbItemKey* parent) const override;
    ZtDbItemKey* find_key(const ZtDbItemKey* parent, const ZtString& name) const override;

    // The ids of the children of `parent` (null: the top items) in their order.
    ZtResult child_ids(const ZtDbItemKey* parent, std::vector<std::int64_t>& ids) const;
    // Hands the caller the key of the first top item of table type named `name`; NOT_FOUND,
    // with a null key and a message naming the table, when there is none or no file.
    ZtResult find_table(const ZtString& name, ZtDbItemKey*& table_key) const;
    // find_table(), creating the table (and the file) when there is none.
    ZtResult find_or_create_table(const ZtString& name, ZtDbItemKey*& table_key);
    // The item's name; NOT_FOUND for a missing item, any other code for a failed read.
    ZtResult name_of(const ZtDbItemKey* key, ZtString& name) const;
    // The names of the table items in their order; none when the file has no module tables.
    ZtResult table_names(std::vector<std::string>& names) const;
    // Streams the children of `parent` (null: the top items) in their order through one
    // query. An error of SQLite met on the way ends the walk and is answered.
    ZtResult for_each_child_name(const ZtDbItemKey* parent, const ChildNameVisitor& visit) const;
    // The ids of every item named `name`, in no particular order, through the name index.
    ZtResult ids_named(const ZtString& name, std::vector<std::int64_t>& ids) const;
    // In one transaction (a savepoint inside an open one): when the children of `parent`
    // are exactly `expected`, in their order, deletes them all (and theirs) at once and
    // sets `in_step`; otherwise changes nothing and clears it. `deleted` counts what went.
    ZtResult delete_children(const ZtDbItemKey* parent, const std::vector<std::int64_t>& expected,
                             bool& in_step, std::uint64_t& deleted);
    // Runs SQLite's integrity check: OK with no problems, CORRUPT with each problem line,
    // or the error met while checking.
    ZtResult check_integrity(std::vector<std::string>& problems) const;
    // The number of open transaction levels.
    int transaction_depth() const noexcept { return transaction_depth_; }

    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    enum Statement : int;
    enum class Layout { NONE, LEGACY, CURRENT };
    class Use;

    ZtResult fail(ZtResult::CodeID code, const std::string& message) const;
    ZtResult fail_sqlite(int rc, const char* doing) const;
    ZtResult succeed() const;
    ZtResult check_open() const;
    ZtResult check_key(const ZtDbItemKey* key, std::int64_t& id) const;
    ZtResult read_item(std::int64_t id, std::string* name, std::string* type, std::string* payload,
                       std::int64_t* parent, bool* has_parent) const;
    ZtResult run_change(Statement statement, const char* doing, std::int64_t id,
                        const ZtString* text);
    ZtResult run_simple(Statement statement, const char* doing);
    ZtResult check_items(bool& present) const;
    ZtResult connect(int flags);
    ZtResult refresh_layout() const;
    void finalize_statements() const;
    ZtResult create_schema();
    ZtResult prepare_to_write();
    ZtResult run_sql(const std::string& sql, std::int64_t id) const;
    std::int64_t query_number(const char* sql, std::int64_t id) const;
    bool wholesale_allowed(std::size_t doomed) const;
    ZtResult empty_wholesale(std::int64_t parent);
    ZtResult delete_each_child(std::int64_t parent);
    bool children_are(std::int64_t parent, const std::vector<std::int64_t>& expected,
                      ZtResult& result) const;

    static const ZtString class_name_;
    sqlite3* db_ = nullptr;
    // Prepared for the layout the file has; none while it has no module table.
    mutable std::vector<sqlite3_stmt*> statements_;
    mutable Layout layout_ = Layout::NONE; // a rollback may undo the tables' creation
    std::unique_ptr<ZtDbSqliteDBKey> db_key_;
    std::string path_;
    int busy_timeout_ms_ = 0;
    bool read_only_ = false;
    bool in_memory_ = false;
    bool pending_file_ = false;         // open() on a missing file, waiting for the first change
    mutable int transaction_depth_ = 0; // SQLite may end a transaction during a read
    mutable ZtString last_error_;
    mutable std::unordered_map<std::int64_t, std::unique_ptr<ZtDbSqliteItemKey>> parent_keys_;
};

#endif
