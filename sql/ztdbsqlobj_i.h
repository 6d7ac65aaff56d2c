/// @file
/// ZtDbSqlObj: what every database object over a SQL engine shares, written once. Items are
/// rows of one table: an id, a parent item (a table is an item too), a name, a type tag, a
/// text payload and a position that keeps the order of an item's children. This class
/// gives the database object's services, the item model, transaction nesting with
/// savepoints and the error value over a few primitives that each engine's driver
/// implements with its own connection, statements and error table; a driver that has an
/// optional feature (see ZtDbFeature) says so through has_feature() and overrides its service.
#ifndef ZTDBSQLOBJ_I_H
#define ZTDBSQLOBJ_I_H

#include "ztdbfeature_i.h"
#include "ztdbopenoptions_i.h"
#include "ztdbsql_export.h"
#include "ztdbsqldbkey_i.h"
#include "ztdbsqlerror_i.h"
#include "ztdbsqlitemkey_i.h"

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

class ZtDbSqlEntry;

/// The database object every SQL driver derives from: the services over the driver's
/// primitives.
class ZTDBSQL_EXPORT ZtDbSqlObj : public ZtDbObj {
public:
    /// Called once per child in stored order with its id and name (`bytes` long, valid
    /// during the call only); answering false stops the walk.
    using ChildNameVisitor =
        std::function<bool(std::int64_t id, const char* name, std::size_t bytes)>;

    ~ZtDbSqlObj() override;

    ZtDbSqlObj(const ZtDbSqlObj&) = delete;
    ZtDbSqlObj& operator=(const ZtDbSqlObj&) = delete;

    /// The driver's class name (ZtDbSqliteObj::type_id() for the SQLite driver) and the
    /// module's name, as the driver gave them; isA() also answers for ZtDbSqlObj.
    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    /// Opens `location` as the engine names its databases (a path, a connection string)
    /// with `options`; on failure the object stays closed and last_error() says why.
    virtual ZtResult open_location(const std::string& location, const ZtDbOpenOptions& options) = 0;
    /// True once opened.
    virtual bool is_open() const noexcept = 0;
    /// Whether the driver offers `feature`: TRANSACTIONS, and by default nothing more.
    virtual bool has_feature(ZtDbFeature feature) const;
    /// True for a database nothing outlives (in memory): every table asked for is there.
    virtual bool is_transient() const { return false; }
    /// Where the database is, for messages: never with a password in it.
    virtual std::string where() const = 0;
    /// Asks the engine to stop the statement running now, which then fails; nothing when
    /// none runs. Async-signal-safe: a tool calls it from a signal handler.
    virtual void interrupt() noexcept {}
    /// Readies interrupt() for the connection as it is now (a new one after a lost one);
    /// a tool calls it before each command, outside any signal handler.
    virtual void prepare_interrupt() {}
    /// Gives the space of deleted rows back, outside a transaction; `report` says what was
    /// done, or why nothing was. NOT_SUPPORTED by default.
    virtual ZtResult reclaim_space(std::string& report);

    /// The message of the last failure, empty after a success. Each service sets it.
    const ZtString& last_error() const noexcept { return last_error_; }
    /// The answer of the last service, for callers that only get a bool.
    const ZtResult& last_result() const noexcept { return error_.result; }
    /// The last failure as one value: code, message and the engine's own code.
    const ZtDbSqlError& last_failure() const noexcept { return error_; }

    const ZtDbDBKey* get_db_key() const override;
    /// Makes the committed changes durable where the engine keeps them apart
    /// (flush_committed()). Refused (FAILED) inside a transaction: only a commit makes its
    /// changes stand.
    ZtResult flush() override;

    /// ZtDbSqlEntry::type_id() for entries, ZtDbSqlTable::type_id() for tables, null for a
    /// missing item or a tag of another program.
    const ZtString* get_type_id(const ZtDbItemKey* key) const override;
    bool same_type(const ZtDbItemKey* key, const ZtString* type) const override;
    /// Empty for a missing item; last_error() tells a failure from an empty name.
    void get_name(const ZtDbItemKey* key, ZtString& name) const override;
    ZtString get_name(const ZtDbItemKey* key) const override;
    ZtResult set_name(const ZtDbItemKey* key, const char* name) override;
    ZtResult set_name(const ZtDbItemKey* key, const ZtString& name) override;
    /// The parent's key, kept by this object until it is destroyed; null for a top item or
    /// a missing one.
    ZtDbItemKey* parent_key(const ZtDbItemKey* key) const override;

    /// A new ZtDbSqlEntry with the item's name and payload.
    ZtResult get_object(const ZtDbItemKey* key, ZtObject*& object) const override;
    /// Deletes the item and, with it, its children. NOT_FOUND when it is gone already.
    ZtResult delete_object(const ZtDbItemKey* key) override;
    /// Takes the payload of `object`, a ZtDbSqlEntry; the item keeps its name.
    ZtResult replace_object(const ZtDbItemKey* key, const ZtObject& object) override;
    /// Creates an entry item with the name and payload of `object` (a ZtDbSqlEntry) as the
    /// last child of `table_key` (null: a top item).
    ZtResult append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                           ZtDbItemKey* table_key) override;
    /// Appends `entries` (none null) in their order as the last children of `table_key`,
    /// all or nothing, and hands their ids back. Entry by entry in one transaction unless
    /// the driver sends them at once (ZtDbFeature::BULK_APPEND).
    virtual ZtResult append_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                                    const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids);

    /// Transactions nest: the outermost is the engine's transaction, inner ones savepoints.
    /// A level the engine failed (see fail_level()) refuses every service but a rollback.
    ZtResult begin_transaction() override;
    ZtResult commit_transaction() override;
    ZtResult rollback_transaction() override;
    /// Rolls back the innermost level after a failure, keeping last_error() and the code
    /// of the failure unless the rollback itself fails. Nothing when none is open.
    ZtResult undo_transaction();
    /// Records a refusal found by a caller of this object (a table's own rule), so that
    /// last_error() tells it; answers it.
    ZtResult refuse(ZtResult::CodeID code, const std::string& message);
    /// The number of open transaction levels.
    int transaction_depth() const noexcept { return transaction_depth_; }

    /// A ZtDbSqlIterator over the children of `parent` in their order; null on failure.
    ZtDbIterator* create_iterator(const ZtDbItemKey* parent,
                                  const ZtDbFilter* filter) const override;
    std::uint64_t n_children(const ZtDbItemKey* parent) const override;
    ZtDbItemKey* find_key(const ZtDbItemKey* parent, const ZtString& name) const override;

    /// The ids of the children of `parent` (null: the top items) in their order.
    ZtResult child_ids(const ZtDbItemKey* parent, std::vector<std::int64_t>& ids) const;
    /// Streams the children of `parent` (null: the top items) in their order. An error met
    /// on the way ends the walk and is answered.
    ZtResult for_each_child_name(const ZtDbItemKey* parent, const ChildNameVisitor& visit) const;
    /// The ids of the children of `parent` named `name`, in no particular order; it may
    /// hold items of other parents too (see find_named()).
    ZtResult ids_named(const ZtDbItemKey* parent, const ZtString& name,
                       std::vector<std::int64_t>& ids) const;
    /// The index among the children of `parent`, in their order, of the first one named
    /// `name`: its index in a table freshly loaded from them. `found` is false, and the
    /// answer ok, when no child has the name. Through the driver's indexes where it has them
    /// (child_index()), without reading the other children's rows.
    ZtResult index_of_child_named(const ZtDbItemKey* parent, const ZtString& name, bool& found,
                                  std::uint64_t& index) const;
    /// The item's name; NOT_FOUND for a missing item, any other code for a failed read.
    ZtResult name_of(const ZtDbItemKey* key, ZtString& name) const;
    /// The name of table item `key`, read once; NOT_FOUND for a missing item or one that is
    /// not a table.
    ZtResult table_name_of(const ZtDbItemKey* key, ZtString& name) const;
    /// Hands the caller the key of the first top item of table type named `name`;
    /// NOT_FOUND, writing nothing, when there is none.
    ZtResult find_table(const ZtString& name, ZtDbItemKey*& table_key) const;
    /// find_table(), creating the table (and what the engine keeps items in) when there is
    /// none. Two clients creating the same table get the same item where the engine can
    /// tell (a unique index).
    ZtResult find_or_create_table(const ZtString& name, ZtDbItemKey*& table_key);
    /// The names of the table items in their order.
    ZtResult table_names(std::vector<std::string>& names) const;
    /// In one transaction (a savepoint inside an open one): when the children of `parent`
    /// are exactly `expected`, in their order, deletes them all (and theirs) at once and
    /// sets `in_step`; otherwise changes nothing and clears it. `deleted` counts what went.
    virtual ZtResult delete_children(const ZtDbItemKey* parent,
                                     const std::vector<std::int64_t>& expected, bool& in_step,
                                     std::uint64_t& deleted);
    /// A number that another client's committed change to the table moves, so that a view
    /// of it can tell it is stale; this client's own changes may move it too.
    virtual ZtResult table_version(const ZtDbItemKey* table_key, std::int64_t& version) const = 0;
    /// Where a deferred read of a table's version goes: with the next statement the object
    /// sends, before it or after it (see defer_version_read()).
    enum class Around { BEFORE_NEXT, AFTER_NEXT };
    /// Asks for the version of `table_key` (table_version()) to be read with the next
    /// statement this object sends, in the same round trip where the driver can, so that a
    /// caller checking a view costs no round trip of its own. One read is kept per place; a
    /// later request replaces an earlier one. By default a read before the next statement is
    /// made at once, and one after it when deferred_version() asks for it. A read that
    /// fails on its way fails the statement it went with, whose answer is the read's failure.
    ZtResult defer_version_read(const ZtDbItemKey* table_key, Around where);
    /// The version the deferred read at `where` found; read now when no statement carried
    /// it. INVALID_ARGUMENT when none was asked for. The read is over afterwards.
    ZtResult deferred_version(Around where, std::int64_t& version);
    /// Whether the deferred read at `where` was made (with a statement, or at once), so
    /// that deferred_version() answers without asking the database.
    bool deferred_version_ready(Around where) const noexcept { return version_read(where).done; }

    /// A table found by its name and its children listed, as of one moment where the
    /// driver can tell (see load_table()).
    struct TableLoad {
        std::int64_t table = 0;        ///< the table item's id
        std::int64_t version = 0;      ///< its version (table_version()) before the listing
        bool steady = true;            ///< false when a change landed during the listing
        std::vector<std::int64_t> ids; ///< its children's ids, in their order
    };
    /// Finds the top table item named `name` and lists its children with the table's
    /// version; NOT_FOUND, with nothing in `load`, when there is no such table. By default
    /// find_table(), then list_with_version(); a driver may do both in one statement.
    virtual ZtResult load_table(const ZtString& name, TableLoad& load);
    /// Finds the top table item named `name` and reads its version (table_version()), as
    /// of one moment where the driver can; NOT_FOUND, writing nothing, when there is no such
    /// table. By default find_table(), then table_version().
    virtual ZtResult find_table_version(const ZtString& name, std::int64_t& table,
                                        std::int64_t& version);
    /// child_ids() of `table_key` with its version read on both sides of the listing (in
    /// its round trip where the driver can): `version` the one before, `steady` whether
    /// the one after is the same. NOT_FOUND when the table's item is gone.
    ZtResult list_with_version(const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids,
                               std::int64_t& version, bool& steady);
    /// Checks the stored data for damage: OK, CORRUPT with each problem line, or
    /// NOT_SUPPORTED by default.
    virtual ZtResult check_integrity(std::vector<std::string>& problems) const;

    /// For engines with a primary among several servers: how long a connection that meets
    /// none waits for one (0 by default, and for every other engine).
    virtual int primary_wait() const { return 0; }
    /// Whether the last failure met no primary with nothing of the change stored, so that
    /// the caller may run its transaction again once one answers; false by default.
    virtual bool met_no_primary() const { return false; }
    /// Waits up to `ms` for a primary, outside a transaction; OK at once by default.
    virtual ZtResult wait_for_primary(int ms) {
        (void)ms;
        return succeed();
    }

    /// ZtDbSqlObj's own type.
    static const ZtString* type_id() noexcept { return &class_name_; }

protected:
    /// A driver gives its class name (a static string of its own, whose address is its
    /// type) and its module's name (a static text).
    ZtDbSqlObj(const ZtString& class_name, const char* module_name);

    /// One stored item as a driver reads it.
    struct Item {
        std::string name;        ///< the item's name, as stored
        std::string type;        ///< its stored tag (entry_tag() or table_tag())
        std::string payload;     ///< its payload, as stored
        std::int64_t parent = 0; ///< the parent's row id, when has_parent
        bool has_parent = false; ///< false for a top item
    };
    /// The statements every driver's dialect has a text for; a driver numbers its own
    /// from QUERY_COUNT on.
    enum Query : int {
        SELECT_ITEM,
        SET_NAME,
        SET_PAYLOAD,
        DELETE_ITEM,
        INSERT_ITEM,
        CHILD_IDS,
        COUNT_CHILDREN,
        FIND_CHILD,
        FIND_TABLE,
        CHILD_NAMES,
        IDS_BY_NAME,
        DELETE_CHILDREN,
        TABLE_NAMES,
        QUERY_COUNT
    };
    /// The row changes a driver runs on one item.
    enum class Change { RENAME, REPLACE, DELETE };
    /// The statements of transaction nesting.
    enum class Step { BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, ROLLBACK_TO };

    // The driver's primitives. Each sets the outcome through fail()/succeed(); none needs
    // to check the key's class or that the object is open, which the callers did.

    /// Whether the object can serve now (open, connected); FAILED otherwise.
    virtual ZtResult check_open() const = 0;
    /// Reads item `id`; NOT_FOUND when there is none (or nothing is stored yet).
    virtual ZtResult fetch_item(std::int64_t id, Item& item) const = 0;
    /// Renames, replaces the payload of, or deletes item `id` (`text` null for DELETE);
    /// NOT_FOUND when it is gone.
    virtual ZtResult change_item(Change change, std::int64_t id, const ZtString* text) = 0;
    /// Inserts an item of `type` as the last child of `parent` (null: a top item).
    virtual ZtResult insert_item(const ZtDbSqlItemKey* parent, const char* name, const char* type,
                                 const char* payload, std::int64_t& id) = 0;
    /// Visits the children of `parent` (null: top items) in order as they stream, with
    /// their names when `with_names` (otherwise empty names, read from the index alone);
    /// stops where the visitor answers false.
    virtual ZtResult list_children(const ZtDbSqlItemKey* parent, const ChildNameVisitor& visit,
                                   bool with_names) const = 0;
    /// The number of children of `parent`; 0 when nothing is stored yet.
    virtual ZtResult count_children(const ZtDbSqlItemKey* parent, std::uint64_t& count) const = 0;
    /// The first child of `parent` named `name`; NOT_FOUND when none.
    virtual ZtResult find_child(const ZtDbSqlItemKey* parent, const ZtString& name,
                                std::int64_t& id) const = 0;
    /// Adds to `ids` every child of `parent` named `name`, in no particular order; a driver
    /// whose index finds names faster alone may add items of other parents too, which the
    /// caller, knowing its keys, leaves out.
    virtual ZtResult find_named(const ZtDbSqlItemKey* parent, const ZtString& name,
                                std::vector<std::int64_t>& ids) const = 0;
    /// The first top item tagged as a table and named `name`; NOT_FOUND when none.
    virtual ZtResult find_table_item(const ZtString& name, std::int64_t& id) const = 0;
    /// Inserts a top table item named `name`; `made` false when another client made it
    /// in between (then find_table_item() finds it).
    virtual ZtResult insert_table_item(const ZtString& name, std::int64_t& id, bool& made) = 0;
    /// Adds to `names` the names of the table items in their order; NOT_FOUND when the
    /// database itself is not there yet (a file to be made by the first change).
    virtual ZtResult list_tables(std::vector<std::string>& names) const = 0;
    /// Deletes every child of `parent` (and theirs) in the open transaction.
    virtual ZtResult delete_child_rows(std::int64_t parent) = 0;
    /// Runs one step of transaction nesting.
    virtual ZtResult run_step(Step step) = 0;
    /// Whether the engine ended the outermost transaction by itself (after a failure).
    virtual bool transaction_gone() const = 0;
    /// Called once a level is committed or rolled back (depth already changed).
    virtual void level_ended(bool committed) { (void)committed; }
    /// The stored tag of entry items: each driver keeps the tags its data holds.
    virtual const char* entry_tag() const = 0;
    /// The stored tag of table items.
    virtual const char* table_tag() const = 0;
    /// index_of_child_named() once the key is checked: by default the children's names
    /// streamed in order up to the first match; a driver with a name index and a position
    /// index finds the child and counts those before it instead.
    virtual ZtResult child_index(const ZtDbSqlItemKey* parent, const ZtString& name, bool& found,
                                 std::uint64_t& index) const;
    /// What flush() does outside a transaction; nothing by default, as after a commit on
    /// a server.
    virtual ZtResult flush_committed() { return succeed(); }
    /// The refusal of `doing` in a transaction that failed before; a driver may name the
    /// engine's reason for that failure.
    virtual std::string failed_earlier(const std::string& doing) const {
        return doing + ": the transaction failed earlier; roll it back";
    }
    /// Removes what must never be shown (a password) from a message.
    virtual std::string redact(std::string message) const { return message; }

    /// A deferred read of a table's version (see defer_version_read()) as a driver carries
    /// it with a statement.
    struct VersionRead {
        std::int64_t table = 0;   ///< the table item's id
        bool wanted = false;      ///< asked for, and not yet read
        bool done = false;        ///< read: `error` says how, `version` what it found
        ZtDbSqlError error;       ///< OK, or why the read failed
        std::int64_t version = 0; ///< the version read
    };
    /// Whether the driver sends the deferred version reads with its next statement (filling
    /// version_read()); false by default, so that the layer reads them itself.
    virtual bool carries_version_reads() const { return false; }
    /// The deferred read at `where`, for a driver that carries it.
    VersionRead& version_read(Around where) const {
        return version_reads_[where == Around::BEFORE_NEXT ? 0 : 1];
    }

    /// Sets the outcome of a service and answers it.
    ZtResult fail(ZtResult::CodeID code, const std::string& message,
                  const std::string& native = std::string()) const;
    /// Sets the outcome to a success and answers it.
    ZtResult succeed() const;
    /// Marks the open transaction failed: until its level is rolled back every service
    /// but a rollback is refused. For engines that abort a transaction on an error.
    void fail_level() const { level_failed_ = transaction_depth_ > 0; }
    /// Whether the open transaction failed (see fail_level()).
    bool level_failed() const noexcept { return level_failed_; }
    /// Forgets every open level, as after a lost connection.
    void forget_levels() const {
        transaction_depth_ = 0;
        level_failed_ = false;
    }
    /// Keeps the key naming the open database (null when closed).
    void set_db_key(std::unique_ptr<ZtDbSqlDBKey> key) { db_key_ = std::move(key); }
    /// The standard text of a nesting step (one savepoint name for every level, released
    /// as each ends); null for BEGIN, whose text is the engine's.
    static const char* step_sql(Step step) noexcept;
    /// What a failed step was doing, for its message.
    static const char* step_doing(Step step) noexcept;
    /// "#<id>", as keys print.
    static std::string id_text(std::int64_t id);

private:
    ZtResult check_key(const ZtDbItemKey* key, std::int64_t& id) const;
    ZtResult check_parent(const ZtDbItemKey* parent, const ZtDbSqlItemKey*& key) const;
    ZtResult check_level(const char* doing) const;
    ZtResult read_item(const ZtDbItemKey* key, Item& item) const;
    ZtResult run_change(Change change, const char* doing, const ZtDbItemKey* key,
                        const ZtString* text);
    const ZtDbSqlEntry* entry_of(const ZtObject& object) const;

    static const ZtString class_name_;
    const ZtString& driver_class_;
    const char* module_name_;
    mutable ZtDbSqlError error_;
    mutable ZtString last_error_;
    mutable int transaction_depth_ = 0; // an engine may end a transaction during a read
    mutable bool level_failed_ = false;
    std::unique_ptr<ZtDbSqlDBKey> db_key_;
    mutable VersionRead version_reads_[2];
    mutable std::unordered_map<std::int64_t, std::unique_ptr<ZtDbSqlItemKey>> parent_keys_;
};

/// Declares, in a driver's class, the primitives every driver implements (see ZtDbSqlObj's
/// protected members), so that the list lives in one place.
#define ZTDB_SQL_DRIVER_PRIMITIVES                                                                 \
    ZtResult check_open() const override;                                                          \
    ZtResult fetch_item(std::int64_t id, Item& item) const override;                               \
    ZtResult change_item(Change change, std::int64_t id, const ZtString* text) override;           \
    ZtResult insert_item(const ZtDbSqlItemKey* parent, const char* name, const char* type,         \
                         const char* payload, std::int64_t& id) override;                          \
    ZtResult list_children(const ZtDbSqlItemKey* parent, const ChildNameVisitor& visit,            \
                           bool with_names) const override;                                        \
    ZtResult count_children(const ZtDbSqlItemKey* parent, std::uint64_t& count) const override;    \
    ZtResult find_child(const ZtDbSqlItemKey* parent, const ZtString& name, std::int64_t& id)      \
        const override;                                                                            \
    ZtResult find_named(const ZtDbSqlItemKey* parent, const ZtString& name,                        \
                        std::vector<std::int64_t>& ids) const override;                            \
    ZtResult find_table_item(const ZtString& name, std::int64_t& id) const override;               \
    ZtResult insert_table_item(const ZtString& name, std::int64_t& id, bool& made) override;       \
    ZtResult list_tables(std::vector<std::string>& names) const override;                          \
    ZtResult delete_child_rows(std::int64_t parent) override;                                      \
    ZtResult run_step(Step step) override;                                                         \
    bool transaction_gone() const override;                                                        \
    void level_ended(bool committed) override;                                                     \
    const char* entry_tag() const override;                                                        \
    const char* table_tag() const override

#endif
