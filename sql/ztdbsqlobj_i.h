/// @file
/// ZtDbSqlObj: what every database object over a SQL engine shares, written once. Items are
/// rows of one table: an id, a parent item (a table is an item too), a name, a type tag, a
/// text payload and a position that keeps the order of an item's children. This class, the
/// facade a module and a tool use, gives the database object's services, the item model,
/// transaction nesting with savepoints and the error value over the primitives of the
/// engine's driver (ZtDbSqlDriver), which it owns. It keeps the state those need: the error
/// value, the open levels and whether the innermost failed, the database's key and the
/// parents' keys; each primitive answers a status that this class applies.
#ifndef ZTDBSQLOBJ_I_H
#define ZTDBSQLOBJ_I_H

#include "ztdbfeature_i.h"
#include "ztdbopenoptions_i.h"
#include "ztdbsql_export.h"
#include "ztdbsqldbkey_i.h"
#include "ztdbsqldriver_i.h"
#include "ztdbsqlerror_i.h"
#include "ztdbsqlitemkey_i.h"
#include "ztdbsqlstatus_i.h"

#include <ztdbobj_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class ZtDbSqlEntry;

/// The database object of every SQL engine: the services over the primitives of the driver
/// it owns.
class ZTDBSQL_EXPORT ZtDbSqlObj : public ZtDbObj {
public:
    /// Called once per child in stored order (see ZtDbSqlDriver::ChildNameVisitor).
    using ChildNameVisitor = ZtDbSqlDriver::ChildNameVisitor;
    /// Where a deferred read of a table's version goes (see defer_version_read()).
    using Around = ZtDbSqlDriver::Around;
    /// A table found by its name and its children listed (see load_table()).
    using TableLoad = ZtDbSqlDriver::TableLoad;
    /// A check a change makes of its table (see expect()).
    using Check = ZtDbSqlDriver::Check;
    /// What moves a table's entries, as of one moment (see ZtDbSqlDriver::Prefix).
    using Prefix = ZtDbSqlDriver::Prefix;
    /// A followed table as of one moment, and what a take of its changes hands over (see
    /// watch()).
    using FeedBase = ZtDbSqlDriver::FeedBase;
    /// What a take of the table's changes hands over (see take_changes()).
    using FeedTake = ZtDbSqlDriver::FeedTake;

    /// A closed database object over `driver`, named `class_name` (a static string of the
    /// module's own, whose address is its type) of module `module_name` (a static text).
    ZtDbSqlObj(const ZtString& class_name, const char* module_name,
               std::unique_ptr<ZtDbSqlDriver> driver);
    /// Destroys the driver, which closes its connection.
    ~ZtDbSqlObj() override;

    ZtDbSqlObj(const ZtDbSqlObj&) = delete;
    ZtDbSqlObj& operator=(const ZtDbSqlObj&) = delete;

    /// The module's class name (ZtDbSqliteObj::type_id() for the SQLite driver) and the
    /// module's name, as the module gave them; isA() also answers for ZtDbSqlObj.
    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    /// Opens `location` as the engine names its databases (a path, a connection string)
    /// with `options`, closing what was open; on failure the object stays closed (unless
    /// an option was refused before anything was closed) and last_error() says why.
    ZtResult open_location(const std::string& location, const ZtDbOpenOptions& options);
    /// Closes the database; an open transaction is rolled back. Keys handed out stay valid
    /// objects but denote nothing until reopened.
    void close();
    /// True once opened.
    bool is_open() const noexcept;
    /// Whether the driver offers `feature`.
    bool has_feature(ZtDbFeature feature) const;
    /// True for a database nothing outlives (in memory): every table asked for is there.
    bool is_transient() const;
    /// Where the database is, for messages: never with a password in it.
    std::string where() const;
    /// Asks the engine to stop the statement running now, which then fails; nothing when
    /// none runs. Async-signal-safe: a tool calls it from a signal handler.
    void interrupt() noexcept;
    /// Readies interrupt() for the connection as it is now (a new one after a lost one);
    /// a tool calls it before each command, outside any signal handler. Until then, every
    /// change and nested transaction asked for after interrupt() is refused as CANCELLED, so
    /// that an interrupt that came between two statements of a command stops it too.
    void prepare_interrupt();
    /// Whether interrupt() was called since the last prepare_interrupt().
    bool interrupt_requested() const noexcept;
    /// Gives the space of deleted rows back, outside a transaction; `report` says what was
    /// done, or why nothing was. NOT_SUPPORTED where the engine cannot.
    ZtResult reclaim_space(std::string& report);
    /// True when closed, or when the driver cannot write (see its open()).
    bool is_read_only() const override;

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
    ZtResult append_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                            const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids);

    /// Transactions nest: the outermost is the engine's transaction, inner ones savepoints.
    /// A level the engine failed (ZtDbSqlStatus::Level::FAILED) refuses every change and
    /// new level until it is rolled back.
    ZtResult begin_transaction() override;
    ZtResult commit_transaction() override;
    ZtResult rollback_transaction() override;
    /// Rolls back the innermost level after a failure, keeping last_error() and the code
    /// of the failure unless the rollback itself fails. Nothing when none is open (the
    /// engine ended it, as a lost connection does): the failure stands and is answered.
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
    /// A driver may take the rows at once (ZtDbSqlDriver::prepare_emptying()).
    ZtResult delete_children(const ZtDbItemKey* parent, const std::vector<std::int64_t>& expected,
                             bool& in_step, std::uint64_t& deleted);
    /// A number that another client's committed change to the table moves, so that a view
    /// of it can tell it is stale; this client's own changes may move it too (see
    /// ZtDbSqlDriver::table_version()).
    ZtResult table_version(const ZtDbItemKey* table_key, std::int64_t& version) const;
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
    bool deferred_version_ready(Around where) const;

    /// Finds the top table item named `name` and lists its children with the table's
    /// version; NOT_FOUND, with nothing in `load`, when there is no such table. By default
    /// find_table(), then list_with_version(); a driver may do both in one statement
    /// (ZtDbSqlDriver::loads_tables()).
    ZtResult load_table(const ZtString& name, TableLoad& load);
    /// Reads the top table item `table_key` as of one moment where the driver can (its name
    /// as stored, its version and prefix, with `children` its children): NOT_FOUND when it
    /// is gone, NOT_SUPPORTED where the driver cannot (read them one by one then).
    ZtResult read_table_item(const ZtDbItemKey* table_key, TableLoad& load, bool children);
    /// Finds the top table item named `name` and reads its version (table_version()), as
    /// of one moment where the driver can; NOT_FOUND, writing nothing, when there is no such
    /// table. By default find_table(), then table_version().
    ZtResult find_table_version(const ZtString& name, std::int64_t& table, std::int64_t& version,
                                Prefix& prefix);
    /// What moves the entries of `table_key` (see ZtDbSqlDriver::Prefix), as of one moment.
    ZtResult read_prefix(const ZtDbItemKey* table_key, Prefix& prefix) const;
    /// The version of `table_key` and how far a view of it that stood at version `expected`
    /// with `prefix` still sees its entries where they were: `stable` the entries up to the
    /// last mark of `prefix` that still holds (all of them when the version is `expected`,
    /// 0 for none). `now` is the table's prefix as of the version read, or of a later moment
    /// (`prefix` itself when the version is `expected`; not known where the driver cannot
    /// tell).
    ZtResult read_state(const ZtDbItemKey* table_key, std::int64_t expected, const Prefix& prefix,
                        std::int64_t& version, std::uint64_t& stable, Prefix& now);
    /// read_state(), deferred to go with the next statement as defer_version_read() does;
    /// deferred_state() answers it.
    ZtResult defer_state_read(const ZtDbItemKey* table_key, std::int64_t expected,
                              const Prefix& prefix);
    /// What the read asked for by defer_state_read() found; read now when no statement
    /// carried it.
    ZtResult deferred_state(std::int64_t& version, std::uint64_t& stable, Prefix& now);
    /// child_ids() of `table_key` with its version read on both sides of the listing (in
    /// its round trip where the driver can): `version` the one before, `steady` whether
    /// the one after is the same. NOT_FOUND when the table's item is gone.
    ZtResult list_with_version(const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids,
                               std::int64_t& version, bool& steady);
    /// Arms `check` for the next change of an item of its table: set_name(), replace_object(),
    /// delete_object() or append_object(). The change is carried out only when the table is
    /// as the check expects (ZtDbSqlDriver::Check); otherwise nothing changes and it is
    /// refused (FAILED, saying another client changed the table), and last_check() tells
    /// which. An append is carried out whatever its check finds, which last_check() tells. Made in
    /// the change's own statement where the driver can (one round trip, and outside a transaction
    /// the change's own transaction); else this object makes it, in the change's transaction (one
    /// of its own outside the caller's). A check is for the next change only, whether or not it
    /// ran.
    void expect(const Check& check);
    /// The check the last change made, with what it found (made, passed, the versions);
    /// kind NONE when it made none.
    const Check& last_check() const noexcept { return last_check_; }
    /// The index among the children of `parent` of the item `key` names, `found` false
    /// (and OK) when it is none of them: its index in a table freshly loaded from them.
    ZtResult index_of_child(const ZtDbItemKey* parent, const ZtDbItemKey* key, bool& found,
                            std::uint64_t& index) const;
    /// The id of the child of `parent` at index `index` in their order (the item in that slot
    /// of a table freshly loaded from them), `found` false (and OK) when there are not that
    /// many; through the driver's counts per block of positions where it keeps them
    /// (ZtDbSqlDriver::child_at()), without reading the children before it.
    ZtResult child_at_index(const ZtDbItemKey* parent, std::uint64_t index, bool& found,
                            std::int64_t& id) const;
    /// Checks the stored data for damage: OK, CORRUPT with each problem line, or
    /// NOT_SUPPORTED where the engine cannot.
    ZtResult check_integrity(std::vector<std::string>& problems) const;

    /// @name Following a table's changes
    /// The driver's (see ZtDbSqlDriver::watch()), its answers applied as every service's.
    ///@{
    /// Starts following the table `table_key`; NOT_SUPPORTED where the driver cannot, with
    /// last_error() saying why for the user.
    ZtResult watch(const ZtDbItemKey* table_key, FeedBase& base);
    /// The followed table read again (ZtDbSqlDriver::watch_again()).
    ZtResult watch_again(FeedBase& base);
    /// The descriptor to wait on, or -1.
    int watch_descriptor() const;
    /// How long a caller may wait for it, in milliseconds; -1 for as long as it likes.
    int watch_wait_ms() const;
    /// Whether changes arrived that the descriptor will not tell of.
    bool watch_pending();
    /// What arrived since the last take (ZtDbSqlDriver::FeedTake).
    ZtResult take_changes(FeedTake& take);
    /// Stops following.
    void unwatch();
    ///@}

    /// For engines with a primary among several servers: how long a connection that meets
    /// none waits for one (0 for every other engine).
    int primary_wait() const;
    /// Whether the last failure met no primary with nothing of the change stored, so that
    /// the caller may run its transaction again once one answers; never for other engines.
    bool met_no_primary() const;
    /// Waits up to `ms` for a primary, outside a transaction; OK at once for other engines.
    ZtResult wait_for_primary(int ms);

    /// ZtDbSqlObj's own type.
    static const ZtString* type_id() noexcept { return &class_name_; }

protected:
    /// The driver, for a module's own class that forwards its engine's own calls to it.
    ZtDbSqlDriver& driver() const noexcept { return *driver_; }
    /// Applies what the driver answered to such a call: the error value and the levels.
    ZtResult apply(const ZtDbSqlStatus& status) const;
    /// Applies what the driver answered to an open of the module's own (ZtDbSqliteObj::open()):
    /// the database's key made when it opened, the levels and the key forgotten when the
    /// driver is closed.
    ZtResult opened(const ZtDbSqlStatus& status);

private:
    using Item = ZtDbSqlDriver::Item;
    using Change = ZtDbSqlDriver::Change;
    using Step = ZtDbSqlDriver::Step;
    using VersionRead = ZtDbSqlDriver::VersionRead;

    /// Sets the outcome of a service and answers it; the message goes through the driver's
    /// redact().
    ZtResult fail(ZtResult::CodeID code, const std::string& message,
                  const std::string& native = std::string()) const;
    /// Sets the outcome to a success and answers it.
    ZtResult succeed() const;
    /// Applies what a primitive did to the open transaction.
    void apply_level(ZtDbSqlStatus::Level level) const;
    /// Forgets every open level.
    void forget_levels() const;
    ZtResult check_open() const;
    ZtResult check_key(const ZtDbItemKey* key, std::int64_t& id) const;
    ZtResult check_parent(const ZtDbItemKey* parent, const ZtDbSqlItemKey*& key) const;
    ZtResult check_level(const char* doing) const;
    ZtResult read_item(const ZtDbItemKey* key, Item& item) const;
    ZtResult run_change(Change change, const char* doing, const ZtDbItemKey* key,
                        const ZtString* text);
    /// Runs `change` with the check armed by expect(), if any (see there); one that is not
    /// `enforced` (an append) runs whatever the check finds.
    template <class ChangeOf>
    ZtResult checked(bool enforced, const ChangeOf& change);
    ZtResult run_step(Step step);
    ZtResult empty_children(const ZtDbItemKey* parent, const std::vector<std::int64_t>& expected,
                            bool& in_step, std::uint64_t& deleted);
    const ZtDbSqlEntry* entry_of(const ZtObject& object) const;
    /// The deferred read at `where`: the driver's when it carries them, else this object's.
    VersionRead& version_read(Around where) const;

    static const ZtString class_name_;
    const ZtString& driver_class_;
    const char* module_name_;
    std::unique_ptr<ZtDbSqlDriver> driver_;
    mutable ZtDbSqlError error_;
    mutable ZtString last_error_;
    mutable int transaction_depth_ = 0; // an engine may end a transaction during a read
    mutable bool level_failed_ = false;
    std::atomic<bool> interrupt_requested_{false}; // set from a signal handler
    std::unique_ptr<ZtDbSqlDBKey> db_key_;
    mutable VersionRead version_reads_[2]; // for a driver that carries none
    Check armed_;                          // the check for the next change
    Check last_check_;                     // the check the last change made
    mutable std::unordered_map<std::int64_t, std::unique_ptr<ZtDbSqlItemKey>> parent_keys_;
};

#endif
