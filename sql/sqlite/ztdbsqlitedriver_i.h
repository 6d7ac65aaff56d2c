/// @file
/// ZtDbSqliteDriver: the SQLite driver below the SQL layer, one connection to one SQLite
/// file or ":memory:". It gives the layer's primitives (ZtDbSqlDriver) over the statements
/// of ztdbsqlitestatements.h, the file's data version as the view version, SQLite's
/// integrity check and the emptying of the item table at once; ZtDbSqliteObj makes it and
/// forwards its engine's own calls. Internal to the library (not installed).
#ifndef ZTDBSQLITEDRIVER_I_H
#define ZTDBSQLITEDRIVER_I_H

#include "ztdbsqliteobj_i.h"

#include <ztdbsqldriver_i.h>
#include <ztstring_i.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

/// The SQLite driver: the primitives over one SQLite connection.
class ZtDbSqliteDriver final : public ZtDbSqlDriver {
public:
    /// How open_file() treats the file (ZtDbSqliteObj::OpenMode).
    using OpenMode = ZtDbSqliteObj::OpenMode;

    ZtDbSqliteDriver();
    /// Closes the connection.
    ~ZtDbSqliteDriver() override;

    /// ZtDbSqliteObj::open(): opens `path` with `mode`, writing nothing.
    ZtDbSqlStatus open_file(const ZtString& path, OpenMode mode);
    /// READ_ONLY when read_only, READ_WRITE when no_create, CREATE otherwise, after the
    /// busy timeout is set (a negative one is refused with nothing closed).
    ZtDbSqlStatus open(const std::string& location, const ZtDbOpenOptions& options) override;
    /// Finalizes the statements and closes the connection; SQLite rolls back an open
    /// transaction.
    void close() override;
    /// Also while a file to create is not made yet.
    bool is_open() const noexcept override { return db_ != nullptr || pending_file_; }
    ZtDbSqlStatus check_open() override;
    /// The path.
    std::string where() const override { return path_; }
    /// True when closed, opened READ_ONLY, or the file cannot be written.
    bool is_read_only() const override;
    /// True for ":memory:".
    bool is_transient() const override { return in_memory_; }
    /// Stops the running statement (sqlite3_interrupt); async-signal-safe.
    void interrupt() noexcept override;

    /// Whether the database file exists (ZtDbSqliteObj::file_exists()).
    bool file_exists() const noexcept { return db_ != nullptr; }
    /// The path open_file() was given; empty when closed.
    const std::string& path() const noexcept { return path_; }
    /// ZtDbSqliteObj::set_busy_timeout().
    ZtDbSqlStatus set_busy_timeout(int milliseconds);
    /// The connection itself; null while there is no file.
    sqlite3* native_handle() const noexcept { return db_; }

    ZtDbSqlStatus fetch_item(std::int64_t id, Item& item) override;
    ZtDbSqlStatus change_item(Change change, std::int64_t id, const ZtString* text) override;
    /// Makes the file, or the module's tables in it, first when they are not there.
    ZtDbSqlStatus insert_item(const ZtDbSqlItemKey* parent, const char* name, const char* type,
                              const char* payload, std::int64_t& id) override;
    ZtDbSqlStatus list_children(const ZtDbSqlItemKey* parent, const ChildNameVisitor& visit,
                                bool with_names) override;
    ZtDbSqlStatus count_children(const ZtDbSqlItemKey* parent, std::uint64_t& count) override;
    ZtDbSqlStatus find_child(const ZtDbSqlItemKey* parent, const ZtString& name,
                             std::int64_t& id) override;
    /// Through the name index alone: items of other parents come too.
    ZtDbSqlStatus find_named(const ZtDbSqlItemKey* parent, const ZtString& name,
                             std::vector<std::int64_t>& ids) override;
    /// Through the name index, then the children before it counted on the parent index.
    ZtDbSqlStatus child_index(const ZtDbSqlItemKey* parent, const ZtString& name, bool& found,
                              std::uint64_t& index) override;
    /// Through the item's position: the counts of the blocks before its block summed, then
    /// its block's children before it (all the children before it in a file without the
    /// counts per block).
    ZtDbSqlStatus child_rank(const ZtDbSqlItemKey* parent, std::int64_t id, bool& found,
                             std::uint64_t& rank) override;
    /// The block holding the index found by the running sum of the counts, then the child at
    /// its offset in that block; in a file without the counts, the children before it
    /// stepped over on the position index.
    ZtDbSqlStatus child_at(const ZtDbSqlItemKey* parent, std::uint64_t index, bool& found,
                           std::int64_t& id) override;
    ZtDbSqlStatus find_table_item(const ZtString& name, std::int64_t& id) override;
    ZtDbSqlStatus insert_table_item(const ZtString& name, std::int64_t& id, bool& made) override;
    ZtDbSqlStatus list_tables(std::vector<std::string>& names) override;
    /// One statement, or the item table emptied at once after prepare_emptying().
    ZtDbSqlStatus delete_child_rows(std::int64_t parent) override;
    /// "ZtDbSqliteEntry", as files made by earlier versions hold it.
    const char* entry_tag() const override;
    /// "ZtDbSqliteTable".
    const char* table_tag() const override;

    /// BEGIN IMMEDIATE (DEFERRED when read-only), or nothing while the file is not made:
    /// the levels begin in SQLite with the change that makes it.
    ZtDbSqlStatus run_step(Step step) override;
    bool transaction_gone() const override;
    /// Reads the file's layout again after a rollback, which may have undone the creation
    /// of the module's tables.
    ZtDbSqlStatus level_ended(bool committed, int depth, bool failed) override;
    /// Copies the committed changes from the write-ahead log into the database file.
    ZtDbSqlStatus flush_committed() override;

    /// The file's data version, which only another connection's commit moves, counted from
    /// the file's creation when this driver made it; 0 while there is no file. The same for
    /// every table of the file (`table` is not read).
    ZtDbSqlStatus table_version(const ZtDbSqlItemKey* table, std::int64_t& version) override;
    /// The removals counted in ztdb_removals, the last entry's position and the entries
    /// (summed from the counts per block where the file has them), in one statement; not
    /// known in a file without the table of removals.
    ZtDbSqlStatus read_prefix(const ZtDbSqlItemKey* table, Prefix& prefix) override;
    ZtDbSqlStatus prefix_holds(const ZtDbSqlItemKey* table, const Prefix& prefix,
                               std::uint64_t& stable, Prefix& now) override;

    /// Outside a transaction, with no triggers and most rows going: foreign keys set aside,
    /// so that delete_child_rows() empties the item table at once and puts back the rows of
    /// other parents, which frees its pages instead of rewriting each.
    bool prepare_emptying(std::size_t doomed) override;
    /// Foreign keys on again.
    void finish_emptying() override;

    /// SQLite's integrity check: OK with no problems, CORRUPT with each problem line.
    ZtDbSqlStatus check_integrity(std::vector<std::string>& problems) override;
    /// VACUUM, then the log written back, so that the file shrinks.
    ZtDbSqlStatus reclaim_space(std::string& report) override;

    /// Registers in ztdb_watchers, so that every change of the table by any connection logs
    /// itself in ztdb_feed (ztdbsqlitestatements.h), and waits on the file and its
    /// write-ahead log with inotify: a take reads the log after another connection wrote
    /// (PRAGMA data_version). A file that cannot be written (opened read-only) is followed
    /// without the log: a write by another connection reads the table again. NOT_SUPPORTED
    /// for ":memory:", which no other connection sees.
    ZtDbSqlStatus watch(const ZtDbSqlItemKey& table, FeedBase& base) override;
    ZtDbSqlStatus watch_again(FeedBase& base) override;
    /// The inotify descriptor.
    int watch_descriptor() const override { return watch_.on ? watch_.inotify : -1; }
    /// NOT_FOUND once the file is deleted or replaced under the follower.
    ZtDbSqlStatus take_changes(FeedTake& take) override;
    void unwatch() override;
    void removal_keeps_slot(bool keeps) override { removal_keeps_slot_ = keeps; }

private:
    enum class Layout { NONE, LEGACY, CURRENT };
    class Use;

    ZtDbSqlStatus fail_sqlite(int rc, const char* doing);
    ZtDbSqlStatus check_items(bool& present);
    ZtDbSqlStatus connect(int flags);
    ZtDbSqlStatus refresh_layout();
    void finalize_statements();
    ZtDbSqlStatus create_schema();
    ZtDbSqlStatus prepare_to_write();
    ZtDbSqlStatus exec_step(Step step);
    ZtDbSqlStatus run_sql(const std::string& sql, std::int64_t id);
    std::int64_t query_number(const char* sql, std::int64_t id) const;
    bool wholesale_allowed(std::size_t doomed) const;
    ZtDbSqlStatus empty_wholesale(std::int64_t parent);
    /// Makes the counts per block of positions, and their triggers, where the file has none
    /// (a file made before them), in the change's transaction.
    ZtDbSqlStatus ensure_blocks();
    /// The children of `parent` before the place (`position`, `id`), as the order of the
    /// position index has them.
    ZtDbSqlStatus children_before(const ZtDbSqlItemKey* parent, std::int64_t position,
                                  std::int64_t id, std::uint64_t& count);
    /// After `appended_` reached `next_look_`: sets the name index aside for the rest of a
    /// transaction that appends at least as many entries as the file held.
    ZtDbSqlStatus consider_bulk();
    /// Builds the name index again where consider_bulk() set it aside: before a commit and
    /// before a lookup by name.
    ZtDbSqlStatus restore_name_index();
    /// Makes the table of removals where the file has none (a file made before it).
    ZtDbSqlStatus ensure_removals();
    /// Counts a removal of an entry of `parent`.
    ZtDbSqlStatus count_removal(std::int64_t parent);

    // The log of changes of followed tables (ztdbsqlitefeed.cpp).
    ZtDbSqlStatus ensure_feed_tables();
    ZtDbSqlStatus logging(std::int64_t parent, bool& logged);
    ZtDbSqlStatus log_append(std::int64_t parent, std::int64_t id);
    ZtDbSqlStatus log_change(std::int64_t id, const char* kind);
    ZtDbSqlStatus log_emptied(std::int64_t parent);
    ZtDbSqlStatus logged(const char* doing);
    ZtDbSqlStatus read_base(FeedBase& base);
    ZtDbSqlStatus register_watch(bool& registered);
    ZtDbSqlStatus begin_read();
    std::string file_gone() const;
    void watch_files();

    sqlite3* db_ = nullptr;
    /// Prepared for the layout the file has; none while it has no module table.
    std::vector<sqlite3_stmt*> statements_;
    sqlite3_stmt* data_version_ = nullptr; // the view version's statement
    Layout layout_ = Layout::NONE;         // a rollback may undo the tables' creation
    std::string path_;
    int busy_timeout_ms_ = 0;
    bool read_only_ = false;
    bool in_memory_ = false;
    bool pending_file_ = false;     // open_file() on a missing file, waiting for the first change
    std::int64_t version_base_ = 0; // the data version when this driver made the file
    bool wholesale_ = false;        // delete_child_rows() empties the item table at once
    int depth_ = 0;                 // the levels open, as the steps and level_ended() tell
    bool removals_ready_ = false;   // the file has the table of removals
    bool feed_tables_ = false;      // the file has the tables of followers and of their log
    bool immutable_ = false;        // read as it stood, another connection's commits unseen
    bool live_ = false;             // followed: read with the log of other connections' commits
    std::int64_t writer_ = 0;       // this connection's number in the log
    bool removal_keeps_slot_ = false;
    // Whether the table changed in the open transaction has a follower, asked once per
    // transaction: a follower registers in a write transaction of its own, so none can come
    // between.
    std::int64_t watched_parent_ = 0;
    bool watched_known_ = false;
    bool watched_ = false;
    sqlite3_stmt* log_append_ = nullptr; // each append of a load logs itself with it
    /// The table followed, if any.
    struct Watch {
        bool on = false;
        bool logged = false; // registered: the table's changes log themselves
        std::int64_t table = 0;
        std::int64_t seq = 0;      // the last row of the log taken
        std::int64_t version = 0;  // the data version then
        std::int64_t removals = 0; // the table's removals then
        std::uint64_t entries = 0; // its entries then
        int inotify = -1;
        int file_watch = -1;
        int log_watch = -1;
        int folder_watch = -1;
        std::uint64_t device = 0; // the file followed: a file put in its place is another
        std::uint64_t inode = 0;
        std::string folder;
        std::string file_name;
    } watch_;
    bool blocks_ready_ = false; // the file has the counts per block and their triggers
    /// The entries appended in the open transaction, and how many make it look at the file's
    /// size again (consider_bulk()).
    static constexpr std::uint64_t kFirstBulkLook = 65536;
    std::uint64_t appended_ = 0;
    std::uint64_t next_look_ = kFirstBulkLook;
    bool name_index_dropped_ = false; // set aside by a large load of the open transaction
};

#endif
