/// @file
/// ZtDbSqlDriver: the interface of a SQL engine's driver, below the SQL layer (ZtDbSqlObj).
/// A driver holds its engine's connection, its statements and its error table, and gives a
/// few primitives over them; the layer, which owns the driver, gives the database object's
/// services, the item model, transaction nesting and the error value over them. Each
/// primitive answers a ZtDbSqlStatus, which the layer applies: a driver never calls back up
/// into the layer. The primitives every engine must give are pure; the others have sound
/// defaults (the layer does without them, at the cost of a statement or a round trip): a
/// driver of the pure primitives alone is held to the whole contract (the contract kit of
/// ztdb::testing, which tests/engine/tally_engine.cpp passes). A driver links ztdb::sql
/// (pkg-config: ztdbsql) and is registered by ZtDbRegistry::add_sql_engine().
///
/// What a primitive may take for granted, because the layer checked it first: the keys are
/// the layer's (ZtDbSqlItemKey, the class of the key checked); the object is open before
/// the primitives on items, the steps, flush_committed() and append_entries() (check_open()
/// answered OK just before), while the version reads, the loads, the upkeep and the waits
/// check for themselves; and a change, a new level or a bulk append is not asked for inside
/// a transaction the engine failed (see ZtDbSqlStatus::Level::FAILED): the layer refuses
/// those itself. A read there is the driver's to refuse, where its engine would.
///
/// What the layer does not check: whether the database may be written. It never asks
/// is_read_only() before a change (change_item(), insert_item(), insert_table_item(),
/// delete_child_rows(), append_entries()): the driver refuses one on a read-only connection
/// with READ_ONLY, and lets a read-only connection begin transactions and read in them.
///
/// What every primitive keeps: a failure's message says what was being done ("cannot
/// append: ..."); the status's level says what the engine did to the open transaction, ENDED
/// whenever the engine rolled it back by itself (the layer then forgets the levels, and the
/// changes after it would be stored on their own); and within a transaction this client's
/// own uncommitted changes are visible to every read, the version reads included.
#ifndef ZTDBSQLDRIVER_I_H
#define ZTDBSQLDRIVER_I_H

#include "ztdbfeature_i.h"
#include "ztdbopenoptions_i.h"
#include "ztdbsql_export.h"
#include "ztdbsqlerror_i.h"
#include "ztdbsqlitemkey_i.h"
#include "ztdbsqlstatus_i.h"

#include <ztstring_i.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ZtDbSqlEntry;

/// A SQL engine's driver: its connection and the primitives the SQL layer runs over it.
class ZTDBSQL_EXPORT ZtDbSqlDriver {
public:
    /// What a primitive did to the open transaction.
    using Level = ZtDbSqlStatus::Level;

    /// One stored item as a driver reads it.
    struct Item {
        std::string name;        ///< the item's name, as stored
        std::string type;        ///< its stored tag (entry_tag() or table_tag())
        std::string payload;     ///< its payload, as stored
        std::int64_t parent = 0; ///< the parent's row id, when has_parent
        bool has_parent = false; ///< false for a top item
    };
    /// The row changes a driver runs on one item.
    enum class Change { RENAME, REPLACE, DELETE };
    /// The statements of transaction nesting, in the order the layer gives them: BEGIN for
    /// the outermost level, SAVEPOINT for each inner one, one level at a time; COMMIT ends
    /// the outermost, RELEASE an inner one; ROLLBACK undoes the outermost, ROLLBACK_TO then
    /// RELEASE an inner one (RELEASE only when ROLLBACK_TO succeeded). Levels end innermost
    /// first. A failed COMMIT or RELEASE leaves its level open (unless the engine ended the
    /// transaction), for the caller to roll back;
    /// after a failed ROLLBACK the layer asks transaction_gone(). level_ended() follows every
    /// commit that succeeded and every rollback.
    enum class Step { BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, ROLLBACK_TO };
    /// Where a deferred read of a table's version goes: with the next statement the driver
    /// sends, before it or after it.
    enum class Around { BEFORE_NEXT, AFTER_NEXT };
    /// Called once per child in stored order with its id and name (`bytes` long, valid
    /// during the call only); answering false stops the walk.
    using ChildNameVisitor =
        std::function<bool(std::int64_t id, const char* name, std::size_t bytes)>;

    /// What moves a table's entries, as of one moment: the removals counted on it and a few
    /// marks, each a position with the number of entries up to it (the last entry's, and
    /// some before it). While the removals are as they were and as many entries stand up to a
    /// mark's position, no entry up to that mark has moved, whatever else changed: another
    /// client's changes since are appends after it and changes of entries in place (new
    /// names, new texts), which leave every index up to it naming what it named. An append
    /// that committed late, after entries appended after it, lands before some marks: those
    /// before it still hold, which the marks close together near the end tell.
    struct Prefix {
        /// A position and the entries up to it.
        struct Mark {
            std::int64_t position = 0; ///< the position of an entry
            std::uint64_t count = 0;   ///< the entries up to it, itself included
        };
        bool known = false;        ///< the driver can tell; else every change may move entries
        std::int64_t removals = 0; ///< the removals counted on the table
        /// Marks from the last entry's back, by falling count; none for an empty table.
        std::vector<Mark> marks;
        /// The entries up to the last mark (all of them, as of that moment).
        std::uint64_t entries() const noexcept { return marks.empty() ? 0 : marks.front().count; }
        /// How far a prefix holds when every mark does, the removals as they were: every
        /// entry stands where it stood, and any others came after them.
        static constexpr std::uint64_t kAll = UINT64_MAX;
        /// Marks at the last 64 entries and at those 128, 256, 512 and 1024 from the last
        /// (`positions` the entries' positions from the last back, `count` the table's
        /// entries).
        void mark(const std::vector<std::int64_t>& positions, std::uint64_t count);
    };

    /// A table found by its name and its children listed, as of one moment where the
    /// driver can tell.
    struct TableLoad {
        std::int64_t table = 0;        ///< the table item's id
        std::int64_t version = 0;      ///< its version (table_version()) before the listing
        bool steady = true;            ///< false when a change landed during the listing
        std::vector<std::int64_t> ids; ///< its children's ids, in their order
        Prefix prefix;                 ///< what moves its entries, as of the listing
        std::string name;              ///< its name as stored (found by its id)
    };
    /// A deferred read of a table's version, asked for by the layer and carried by the
    /// driver with its next statement (see carried_read()).
    struct VersionRead {
        std::int64_t table = 0;   ///< the table item's id
        bool wanted = false;      ///< asked for, and not yet read
        bool done = false;        ///< read: `error` says how, `version` what it found
        ZtDbSqlError error;       ///< OK, or why the read failed
        std::int64_t version = 0; ///< the version read
        /// With `prefix.known`: how far `prefix` still holds (see Prefix) is told too, in the
        /// same snapshot, when the version read is not `expected`.
        std::int64_t expected = 0;
        Prefix prefix; ///< what the view stood on when it read `expected`
        /// The entries up to the last mark of `prefix` that still holds (0 for none), or
        /// Prefix::kAll when every mark holds or the version was `expected`.
        std::uint64_t stable = 0;
        /// When the version moved: the table's prefix as of the read (or of a later moment).
        Prefix now;
    };

    /// A check a change makes of its table before it is carried out, and what it found. The
    /// layer arms it (ZtDbSqlObj::expect()) for the next change of an item of `table` (a
    /// rename, a new payload, a deletion, an append). A rename, a new payload or a deletion
    /// is carried out only when the check passes, else nothing changes and the change is
    /// refused; an append lands where the table is now whatever the check found, which it
    /// tells.
    ///
    /// A driver that makes checks itself (carried_check()) answers, as the layer's own check
    /// does: `passed` for OBSERVE always; for VERSION when the table's version before the
    /// change is `version`, or, with an `item`, when that item is at index `rank` among the
    /// table's children; for RANK when `item` is at `rank`. `made` once the check was made
    /// (false when the statement failed before it), `seen` the version before the change,
    /// `after` the version the change left, both read in the change's own transaction (this
    /// client's change in `after`), and for an append with `want_rank`, `made_rank` and
    /// `made_position`. A check that did not pass changes nothing and is answered FAILED
    /// with `passed` false. Without carried_check() the layer makes the same check with
    /// table_version() and child_rank() in the change's transaction: a driver whose version
    /// reads keep their rules needs nothing more.
    struct Check {
        /// What is checked.
        enum class Kind {
            NONE,    ///< nothing: no check is armed
            OBSERVE, ///< nothing is expected; the version before the change is told
            APPEND,  ///< nothing is expected nor read: an append tells the new entry's index
            /// The table's version is `version`, or with an `item`, the item is at index
            /// `rank` among the table's children.
            VERSION,
            RANK ///< item `item` is at index `rank` among the table's children
        };
        Kind kind = Kind::NONE;   ///< what is checked
        std::int64_t table = 0;   ///< the table item checked
        std::int64_t version = 0; ///< VERSION: the version the change expects
        std::int64_t item = 0;    ///< the item expected at `rank`; 0 for none (VERSION)
        std::uint64_t rank = 0;   ///< its index among the table's children
        bool want_rank = false;   ///< an append: tell the new entry's index (`made_rank`)
        /// A deletion whose client keeps the entry's slot, empty (a delete, not an erase):
        /// what the table's followers are told of it (FeedChange::Kind::DELETE).
        bool keeps_slot = false;
        // What the check found, once the change ran.
        bool made = false;      ///< the check was made with the change
        bool passed = false;    ///< the table was as expected (a change other than an append ran)
        std::int64_t seen = 0;  ///< the table's version before the change
        std::int64_t after = 0; ///< its version after the change, as this change moved it
        std::uint64_t made_rank = 0;    ///< with want_rank: the new entry's index among them
        std::int64_t made_position = 0; ///< an append: the new entry's position
    };

    virtual ~ZtDbSqlDriver();

    ZtDbSqlDriver(const ZtDbSqlDriver&) = delete;
    ZtDbSqlDriver& operator=(const ZtDbSqlDriver&) = delete;

    /// @name The connection
    ///@{
    /// Closes what is open, then opens `location` as the engine names its databases (a
    /// path, a connection string) with `options`. On failure the driver is closed, unless
    /// an option was refused before anything was closed (then it stays as it was).
    virtual ZtDbSqlStatus open(const std::string& location, const ZtDbOpenOptions& options) = 0;
    /// Closes the connection; an open transaction is rolled back by the engine. The layer
    /// forgets its levels and its key.
    virtual void close() = 0;
    /// True once opened.
    virtual bool is_open() const noexcept = 0;
    /// Whether the connection can serve now: FAILED when closed; a driver may connect
    /// again here after a lost connection outside a transaction (inside one, ENDED).
    virtual ZtDbSqlStatus check_open() = 0;
    /// Where the database is, for messages and the database's key: never with a password.
    virtual std::string where() const = 0;
    /// True when closed, or when nothing may be written through the connection.
    virtual bool is_read_only() const = 0;
    /// True for a database nothing outlives (in memory): every table asked for is there,
    /// and its key names it alone.
    virtual bool is_transient() const { return false; }
    /// Whether the driver offers `feature`: TRANSACTIONS by default; BULK_APPEND when it
    /// gives append_entries().
    virtual bool has_feature(ZtDbFeature feature) const;
    /// Asks the engine to stop the statement running now, which then fails; nothing when
    /// none runs (the default). Async-signal-safe: a tool calls it from a signal handler.
    virtual void interrupt() noexcept {}
    /// Readies interrupt() for the connection as it is now (a new one after a lost one);
    /// called before each command, outside any signal handler. Nothing by default.
    virtual void prepare_interrupt() {}
    /// Removes what must never be shown (a password) from a message; the layer passes
    /// every message it keeps through it. The message as it is by default.
    virtual std::string redact(std::string message) const { return message; }
    ///@}

    /// @name Items
    /// A missing database (nothing stored yet, such as a file the first change makes)
    /// holds no items: reads answer as for an empty one, unless said otherwise.
    ///@{
    /// Reads item `id`; NOT_FOUND ("no item #id") when there is none or nothing is stored.
    /// Reads, here and below, see this client's uncommitted changes inside a transaction.
    virtual ZtDbSqlStatus fetch_item(std::int64_t id, Item& item) = 0;
    /// Renames, replaces the payload of, or deletes item `id` (`text` null for DELETE).
    /// A deletion takes the item's children (and theirs) with it, in its own statement or
    /// transaction: a caller that deletes a table's item (delete_object() of its key) counts
    /// on its entries going with it. NOT_FOUND ("... no such item") when it is gone,
    /// READ_ONLY on a read-only connection.
    virtual ZtDbSqlStatus change_item(Change change, std::int64_t id, const ZtString* text) = 0;
    /// Inserts an item of `type` as the last child of `parent` (null: a top item), making
    /// what the engine keeps items in first when nothing is stored yet (in the same
    /// transaction, so that a rollback takes it back); NOT_FOUND ("cannot append: no table
    /// item #id") when the parent is gone, READ_ONLY on a read-only connection.
    virtual ZtDbSqlStatus insert_item(const ZtDbSqlItemKey* parent, const char* name,
                                      const char* type, const char* payload, std::int64_t& id) = 0;
    /// Visits the children of `parent` (null: top items) in order as they stream, with
    /// their names when `with_names` (otherwise empty names, read from an index alone);
    /// stops where the visitor answers false. None when nothing is stored.
    virtual ZtDbSqlStatus list_children(const ZtDbSqlItemKey* parent, const ChildNameVisitor& visit,
                                        bool with_names) = 0;
    /// The number of children of `parent`; 0 when nothing is stored.
    virtual ZtDbSqlStatus count_children(const ZtDbSqlItemKey* parent, std::uint64_t& count) = 0;
    /// The first child of `parent` named `name`; NOT_FOUND ("no item named ...") when none.
    virtual ZtDbSqlStatus find_child(const ZtDbSqlItemKey* parent, const ZtString& name,
                                     std::int64_t& id) = 0;
    /// Adds to `ids` every child of `parent` named `name`, in no particular order; a driver
    /// whose index finds names faster alone may add items of other parents too, which the
    /// layer, knowing its keys, leaves out.
    virtual ZtDbSqlStatus find_named(const ZtDbSqlItemKey* parent, const ZtString& name,
                                     std::vector<std::int64_t>& ids) = 0;
    /// The index among the children of `parent`, in their order, of the first one named
    /// `name`, `found` false (and OK) when none is. By default the children's names
    /// streamed in order up to the first match (list_children()); a driver with a name
    /// index and a position index finds the child and counts those before it instead.
    virtual ZtDbSqlStatus child_index(const ZtDbSqlItemKey* parent, const ZtString& name,
                                      bool& found, std::uint64_t& index);
    /// The first top item tagged as a table and named `name`. NOT_FOUND with an empty
    /// message when there is none (the layer then says which table is missing), or with
    /// the driver's own message when the database itself is not there.
    virtual ZtDbSqlStatus find_table_item(const ZtString& name, std::int64_t& id) = 0;
    /// Inserts a top table item named `name`, making what the engine keeps items in first
    /// when nothing is stored yet; `made` false when another client made it in between
    /// (then find_table_item() finds it).
    virtual ZtDbSqlStatus insert_table_item(const ZtString& name, std::int64_t& id, bool& made) = 0;
    /// Adds to `names` the names of the table items in their order; NOT_FOUND when the
    /// database itself is not there yet (a file to be made by the first change).
    virtual ZtDbSqlStatus list_tables(std::vector<std::string>& names) = 0;
    /// Deletes every child of `parent` (and theirs) inside the transaction the layer
    /// opened for it (see prepare_emptying()); READ_ONLY on a read-only connection.
    virtual ZtDbSqlStatus delete_child_rows(std::int64_t parent) = 0;
    /// The stored tag of entry items: each driver keeps the tags its data holds.
    virtual const char* entry_tag() const = 0;
    /// The stored tag of table items.
    virtual const char* table_tag() const = 0;
    ///@}

    /// @name Transactions
    /// The layer counts the levels and keeps whether the innermost failed; a driver may
    /// track whether its connection has a transaction open from the steps it is given
    /// and the levels level_ended() reports.
    ///@{
    /// Runs one step of nesting (see Step for their order). BEGIN and SAVEPOINT open a
    /// level when they succeed; the layer counts it. A read-only connection begins levels
    /// too, for reads that see one moment. A step that fails answers its level as the engine
    /// left it: KEPT when the transaction is still open, ENDED when the engine ended it.
    virtual ZtDbSqlStatus run_step(Step step) = 0;
    /// Whether the engine ended the outermost transaction by itself, asked after a failed
    /// ROLLBACK: then the layer forgets the levels.
    virtual bool transaction_gone() const = 0;
    /// Called once a level is committed or rolled back (whether or not the rollback
    /// succeeded), with the levels left open (`depth`) and whether the innermost of them
    /// has failed. The answer after a rollback that succeeded is the rollback's (a driver
    /// that reads its schema again may fail there); after a commit it is not the commit's.
    /// OK by default.
    virtual ZtDbSqlStatus level_ended(bool committed, int depth, bool failed);
    /// The refusal of `doing` in a transaction that failed before; a driver may name the
    /// engine's reason for that failure.
    virtual std::string failed_earlier(const std::string& doing) const;
    /// What the layer's flush() does outside a transaction; OK by default, as after a
    /// commit on a server.
    virtual ZtDbSqlStatus flush_committed() { return ZtDbSqlStatus(); }
    ///@}

    /// @name Versions
    ///@{
    /// A number that another client's committed change to the table `table` (null: none
    /// given) moves, so that a view of it can tell it is stale; this client's own changes
    /// may move it too. Inside a transaction it includes this client's own uncommitted
    /// changes of that transaction, as the layer's view of the table does: read on the
    /// transaction's own connection, never on another one or from what was committed. The
    /// layer reads it inside a change's transaction, before the change and again just before
    /// the commit, and stands its view on the second read; a read that left the change out
    /// would make the next one differ, and the change would be taken for another client's
    /// (the shell then refuses the next change by index as stale). NOT_FOUND when the table's
    /// item is gone.
    virtual ZtDbSqlStatus table_version(const ZtDbSqlItemKey* table, std::int64_t& version) = 0;
    /// The deferred version read at `where` when the driver sends such reads with its next
    /// statement, in its round trip: the layer sets `table` and `wanted`; sending the next
    /// statement, the driver clears `wanted` and sets `done`, `error` and `version` (a read
    /// that fails fails the statement it went with, whose answer is the read's failure).
    /// One read is kept per place; the slot outlives close(). Null by default: the layer
    /// then reads a version itself (at once for BEFORE_NEXT, when asked for AFTER_NEXT).
    virtual VersionRead* carried_read(Around where) {
        (void)where;
        return nullptr;
    }
    /// The check the driver makes with the next change, in the change's own statement and
    /// round trip (outside a transaction, a single change is then one transaction of its
    /// own, committed with its statement): the layer arms it there, and the driver fills in
    /// what it found and disarms it (kind NONE) as the change ends. A check that fails is
    /// answered FAILED ("another client changed the table..."), with `passed` false. Null by
    /// default: the layer makes the check itself, in the change's transaction.
    virtual Check* carried_check() { return nullptr; }
    /// The index among the children of `parent` of item `id`, `found` false when it is none
    /// of them. By default the children streamed in order up to it (list_children()); a
    /// driver with a position index counts those before it instead, or sums the counts per
    /// block of positions before the item's block and counts its block's children before it.
    virtual ZtDbSqlStatus child_rank(const ZtDbSqlItemKey* parent, std::int64_t id, bool& found,
                                     std::uint64_t& rank);
    /// The id of the child of `parent` at index `index` in their order, `found` false when
    /// there are not that many. By default the children streamed in order up to it
    /// (list_children()); a driver that keeps counts per block of positions finds the block
    /// by their running sum and the child within it.
    virtual ZtDbSqlStatus child_at(const ZtDbSqlItemKey* parent, std::uint64_t index, bool& found,
                                   std::int64_t& id);
    /// What moves the entries of `table` (see Prefix), as of one moment. A driver answers
    /// `known` only when every removal of an entry of the table counts, in the removal's
    /// own transaction, on `removals`; its marks then are those Prefix::mark() makes from the
    /// entries' positions, the last entry's first. Known false by default: a driver that
    /// counts no removals cannot tell, and a view takes any change of another client for
    /// one that may have moved its entries (it reloads, and says so).
    virtual ZtDbSqlStatus read_prefix(const ZtDbSqlItemKey* table, Prefix& prefix);
    /// How far `prefix` (as read_prefix() read it) still holds for `table`: `stable` the
    /// entries up to its last mark that holds (0 for none, Prefix::kAll when all do), and
    /// `now` the table's prefix as of the same moment where the driver can (else of a later
    /// one). A mark holds while the removals are as they were and as many entries stand up
    /// to its position. 0, and `now` not known, by default and for a prefix not known: no
    /// entry is taken to stand where it stood.
    virtual ZtDbSqlStatus prefix_holds(const ZtDbSqlItemKey* table, const Prefix& prefix,
                                       std::uint64_t& stable, Prefix& now);
    /// Whether load_table() and find_table_version() are the driver's own, each one
    /// statement; false by default, and the layer finds the table and reads its version
    /// (and its children) in statements of their own.
    virtual bool loads_tables() const { return false; }
    /// With loads_tables(): finds the top table item named `name` and lists its children
    /// with the table's version, as of one moment; NOT_FOUND ("no table ... in ...") when
    /// there is no such table. NOT_SUPPORTED by default.
    virtual ZtDbSqlStatus load_table(const ZtString& name, TableLoad& load);
    /// With loads_tables(): finds the top table item named `name` and reads its version as
    /// of one moment; NOT_FOUND as load_table(). NOT_SUPPORTED by default.
    virtual ZtDbSqlStatus find_table_version(const ZtString& name, std::int64_t& table,
                                             std::int64_t& version, Prefix& prefix);
    /// With loads_tables(): reads the top table item `load.table` as of one moment: its name
    /// as stored, its version and prefix, and with `children` its children's ids too;
    /// NOT_FOUND when it is gone. NOT_SUPPORTED by default (and where the driver cannot for
    /// the schema it found), and the layer reads them in statements of their own.
    virtual ZtDbSqlStatus read_table_item(TableLoad& load, bool children);
    ///@}

    /// @name Following a table's changes
    /// A driver that is told of the commits of other clients (a server's notifications, a
    /// log of changes kept in the file) hands each change of a followed table over in commit
    /// order, this connection's own included, each once. One that is not answers
    /// NOT_SUPPORTED from watch() (the default), and the layer reads the table's version at an
    /// interval instead.
    ///@{

    /// One change of a followed table, as the driver received it.
    struct FeedChange {
        /// What was done to the entry.
        enum class Kind {
            APPEND,  ///< `item` made at `position`, named `name`
            RENAME,  ///< `item`, at `position`, named `name`
            REPLACE, ///< `item`, at `position`, given another text
            DELETE,  ///< `item`, at `position`, removed by a client that keeps its slot, empty
            ERASE    ///< `item`, at `position`, removed with its slot
        };
        Kind kind = Kind::APPEND;  ///< what was done
        std::int64_t item = 0;     ///< the entry's item
        std::int64_t position = 0; ///< its position among the table's children
        std::string name;          ///< APPEND and RENAME: the name, when `named`
        bool named = false;        ///< false: the name did not come along (read it by the item)
        bool own = false;          ///< made through this driver's own connection
    };
    /// A followed table as of one moment, from which the changes handed over afterwards are
    /// counted: nothing before it comes again, nothing after it is missed.
    struct FeedBase {
        std::int64_t version = 0;            ///< its version (table_version())
        bool removals_known = false;         ///< `removals` is counted (Prefix::known)
        std::int64_t removals = 0;           ///< its removals (Prefix::removals)
        std::vector<std::int64_t> ids;       ///< its children, in their order
        std::vector<std::int64_t> positions; ///< their positions, rising
        std::string name; ///< the table's name as stored (another client may rename it)
    };
    /// What take_changes() hands over.
    struct FeedTake {
        /// Changes received since the last take (after `base` when `rebased`), in commit
        /// order.
        std::vector<FeedChange> changes;
        /// Changes were missed or cannot be told one by one (a lost connection, a bulk
        /// append, an emptying, the table renamed): `base` is the table read again.
        bool rebased = false;
        FeedBase base;             ///< with `rebased`
        std::int64_t version = 0;  ///< the table's version after the last change
        std::int64_t removals = 0; ///< its removals then
        /// Said to the user once, the take having succeeded ("reconnecting ...").
        std::string notice;
    };

    /// Starts following the table item `table`, outside a transaction: from its answer on,
    /// each change of the table committed after `base` (read as of one moment after the
    /// following began) is handed over by take_changes(). NOT_SUPPORTED by default, and where
    /// the driver cannot now (its message says why, for the user).
    virtual ZtDbSqlStatus watch(const ZtDbSqlItemKey& table, FeedBase& base);
    /// The followed table read again into `base`, from which the changes after it are
    /// counted, for a caller that found its own copy at odds with them. NOT_SUPPORTED by
    /// default.
    virtual ZtDbSqlStatus watch_again(FeedBase& base);
    /// A descriptor that is readable once changes may have arrived; -1 when none (by
    /// default, and while not following). It may change with a new connection.
    virtual int watch_descriptor() const { return -1; }
    /// How long a caller may wait for the descriptor before calling take_changes() anyway
    /// (a connection to make again, a check to make), in milliseconds; -1 for as long as it
    /// likes (the default).
    virtual int watch_wait_ms() const { return -1; }
    /// Whether changes were received already, with the answer of another statement, so that
    /// the descriptor will not tell of them; false by default.
    virtual bool watch_pending() { return false; }
    /// Hands over what arrived (see FeedTake), without waiting for more. A connection lost
    /// on the way is made again and the table read again (`rebased`); a failure is answered
    /// only when the table can be followed no more (it is gone, or its file is).
    virtual ZtDbSqlStatus take_changes(FeedTake& take);
    /// Stops following; nothing by default.
    virtual void unwatch() {}
    /// What the followers of the table are told of the next deletion (change_item() DELETE):
    /// with `keeps`, that its client keeps the entry's slot, empty (FeedChange DELETE, else
    /// ERASE). The layer says it before each deletion; nothing by default.
    virtual void removal_keeps_slot(bool keeps) { (void)keeps; }
    ///@}

    /// @name Many rows at once
    ///@{
    /// With has_feature(BULK_APPEND): appends `entries` (none null) in their order as the
    /// last children of `parent`, all or nothing, and hands their ids back; inside a
    /// transaction a failure fails its level, outside one they go in one of their own.
    /// NOT_SUPPORTED by default (the layer appends them one by one in one transaction).
    virtual ZtDbSqlStatus append_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                                         const ZtDbSqlItemKey* parent,
                                         std::vector<std::int64_t>& ids);
    /// Before the layer empties a parent of its `doomed` children (a transaction of its
    /// own, the children compared as they stream, then delete_child_rows()): a driver that
    /// can take the rows at once readies that and answers true, and finish_emptying()
    /// follows whatever the outcome. False by default: the rows go one statement each.
    virtual bool prepare_emptying(std::size_t doomed) {
        (void)doomed;
        return false;
    }
    /// Undoes what prepare_emptying() readied.
    virtual void finish_emptying() {}
    ///@}

    /// @name Upkeep
    ///@{
    /// Checks the stored data for damage: OK, CORRUPT with each problem line, or
    /// NOT_SUPPORTED (the default).
    virtual ZtDbSqlStatus check_integrity(std::vector<std::string>& problems);
    /// Gives the space of deleted rows back, outside a transaction; `report` says what was
    /// done, or why nothing was. NOT_SUPPORTED by default.
    virtual ZtDbSqlStatus reclaim_space(std::string& report);
    ///@}

    /// @name Primaries
    /// For engines with a primary among several servers.
    ///@{
    /// How long a connection that meets no primary waits for one; 0 by default.
    virtual int primary_wait() const { return 0; }
    /// Whether the last failure, of code `last`, met no primary with nothing of the change
    /// stored, so that the caller may run its transaction again once one answers; false by
    /// default.
    virtual bool met_no_primary(ZtResult::CodeID last) const {
        (void)last;
        return false;
    }
    /// Waits up to `ms` for a primary, outside a transaction; OK at once by default.
    virtual ZtDbSqlStatus wait_for_primary(int ms) {
        (void)ms;
        return ZtDbSqlStatus();
    }
    ///@}

    /// The standard text of a nesting step (one savepoint name for every level, released
    /// as each ends); null for BEGIN, whose text is the engine's.
    static const char* step_sql(Step step) noexcept;
    /// What a failed step was doing, for its message.
    static const char* step_doing(Step step) noexcept;
    /// "#<id>", as keys print.
    static std::string id_text(std::int64_t id);

protected:
    ZtDbSqlDriver() = default;
};

#endif
