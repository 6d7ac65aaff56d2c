/// @file
/// ZtDbPgDriver: the PostgreSQL driver below the SQL layer, one libpq connection. It gives
/// the layer's primitives (ZtDbSqlDriver) over the prepared statements of ztdbpgstatements.h
/// on the table `ztdb.items` of the module's own schema, with the server's error table, the
/// table's change counter as the view version, appends sent at once by COPY and statements
/// run again on a conflict. What a statement needs first (the session's settings, a
/// transaction's BEGIN, the deferred version reads, the transaction's id after a write)
/// goes with it in one round trip (ztdbpgpipeline.h). Its parts, a file each: the
/// connection (ztdbpgconnection.cpp: connecting, reconnecting, timeouts, cancel), the
/// connection string (ztdbpgconninfo.h), the pipeline (ztdbpgpipeline.cpp), the commit and
/// its outcome after a cut connection (ztdbpgcommit.cpp), the statements
/// (ztdbpgstatements.cpp) and the primitives (ztdbpgdriver.cpp). ZtDbPgObj makes it and
/// forwards its engine's own calls. Internal to the library (not installed); one driver
/// serves one thread at a time.
#ifndef ZTDBPGDRIVER_I_H
#define ZTDBPGDRIVER_I_H

#include "ztdbpgfeed.h"
#include "ztdbpgobj_i.h"
#include "ztdbpgpipeline.h"
#include "ztdbpgstatements.h"

#include <ztdbsqldriver_i.h>
#include <ztstring_i.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_cancel;

namespace ztdb_internal::pg {
struct Reply;
}

/// The PostgreSQL driver: the primitives over one libpq connection.
class ZtDbPgDriver final : public ZtDbSqlDriver {
public:
    /// How open_conninfo() uses the connection (ZtDbPgObj::OpenMode).
    using OpenMode = ZtDbPgObj::OpenMode;

    ZtDbPgDriver();
    /// Closes the connection.
    ~ZtDbPgDriver() override;

    /// ZtDbPgObj::open(): connects with `conninfo` in `mode`, writing nothing.
    ZtDbSqlStatus open_conninfo(const ZtString& conninfo, OpenMode mode);
    /// READ_ONLY when read_only; the busy timeout is the server's lock timeout on every
    /// connection made; the primary wait is set; no_create means nothing to a server.
    ZtDbSqlStatus open(const std::string& location, const ZtDbOpenOptions& options) override;
    /// Closes the connection; the server rolls back an open transaction.
    void close() override;
    bool is_open() const noexcept override { return conn_ != nullptr; }
    /// Connects again after a lost connection outside a transaction; inside one the
    /// transaction is gone (ENDED).
    ZtDbSqlStatus check_open() override;
    /// The masked connection string.
    std::string where() const override { return location_.c_str(); }
    /// True when closed, opened READ_ONLY, or the server makes transactions read-only.
    bool is_read_only() const override;
    /// Bulk appends besides transactions.
    bool has_feature(ZtDbFeature feature) const override;
    /// Sends a cancel request for the running statement, made beforehand by
    /// prepare_interrupt(); async-signal-safe.
    void interrupt() noexcept override;
    void prepare_interrupt() override;
    /// Every password the connection string or the environment holds, as "***".
    std::string redact(std::string message) const override;

    /// The connection (ZtDbPgObj::native_handle()).
    pg_conn* native_handle() const noexcept { return conn_; }
    /// The connection string given, its password masked; empty when closed.
    const ZtString& location() const noexcept { return location_; }
    /// ZtDbPgObj::retries().
    std::uint64_t retries() const noexcept { return retries_; }
    /// ZtDbPgObj::sends_whole_statements().
    bool sends_whole_statements() const noexcept { return per_transaction_; }
    /// ZtDbPgObj::set_primary_wait().
    void set_primary_wait(int ms) noexcept { primary_wait_ms_ = ms > 0 ? ms : 0; }

    ZtDbSqlStatus fetch_item(std::int64_t id, Item& item) override;
    /// A removal counts as a change of its table (its writer's counter row).
    ZtDbSqlStatus change_item(Change change, std::int64_t id, const ZtString* text) override;
    ZtDbSqlStatus insert_item(const ZtDbSqlItemKey* parent, const char* name, const char* type,
                              const char* payload, std::int64_t& id) override;
    ZtDbSqlStatus list_children(const ZtDbSqlItemKey* parent, const ChildNameVisitor& visit,
                                bool with_names) override;
    ZtDbSqlStatus count_children(const ZtDbSqlItemKey* parent, std::uint64_t& count) override;
    ZtDbSqlStatus find_child(const ZtDbSqlItemKey* parent, const ZtString& name,
                             std::int64_t& id) override;
    /// INVALID_ARGUMENT without a parent.
    ZtDbSqlStatus find_named(const ZtDbSqlItemKey* parent, const ZtString& name,
                             std::vector<std::int64_t>& ids) override;
    ZtDbSqlStatus find_table_item(const ZtString& name, std::int64_t& id) override;
    /// Two clients making the same table keep one row (a unique index).
    ZtDbSqlStatus insert_table_item(const ZtString& name, std::int64_t& id, bool& made) override;
    ZtDbSqlStatus list_tables(std::vector<std::string>& names) override;
    ZtDbSqlStatus delete_child_rows(std::int64_t parent) override;
    /// "ZtDbPgEntry", as schemas made by earlier versions hold it.
    const char* entry_tag() const override;
    /// "ZtDbPgTable".
    const char* table_tag() const override;

    /// BEGIN waits to go with the next statement (REPEATABLE READ, READ ONLY for a
    /// read-only connection); a COMMIT whose answer was lost is looked up on the server.
    ZtDbSqlStatus run_step(Step step) override;
    bool transaction_gone() const override;
    /// Forgets the transaction's id at the outermost level; a rollback of the level that
    /// made the schema forgets it and the statements prepared on it.
    ZtDbSqlStatus level_ended(bool committed, int depth, bool failed) override;
    /// Names the server's reason for the failure.
    std::string failed_earlier(const std::string& doing) const override;

    /// The table's change counter: raised by every change of the table, its entries' and
    /// its own (an append, a rename, a new payload, a removal, a load, a rename of the
    /// table). It is kept on a row per table and writing client (`ztdb.changes`), so that
    /// no row is written by every writer; a schema made by an earlier version adds the
    /// counter of the table's own row.
    ZtDbSqlStatus table_version(const ZtDbSqlItemKey* table, std::int64_t& version) override;
    /// The deferred reads go with the next statement, in its round trip.
    VersionRead* carried_read(Around where) override { return &pipeline_.read(where); }
    /// The check goes in the change's own statement; outside a transaction that statement
    /// is its own transaction, committed with it, in one round trip. A commit cut off is
    /// looked up by the count it raised on this writer's counter row.
    Check* carried_check() override { return &check_; }
    /// The counts per block before the item's block summed, then its block's children before
    /// it counted on the position index (all of those before it, over a schema without the
    /// counts).
    ZtDbSqlStatus child_rank(const ZtDbSqlItemKey* parent, std::int64_t id, bool& found,
                             std::uint64_t& rank) override;
    /// The block found by the running sum of the counts, then the child at its offset there;
    /// one statement.
    ZtDbSqlStatus child_at(const ZtDbSqlItemKey* parent, std::uint64_t index, bool& found,
                           std::int64_t& id) override;
    /// The first child of the name found through the name index, and its index as
    /// child_rank() counts it; one statement.
    ZtDbSqlStatus child_index(const ZtDbSqlItemKey* parent, const ZtString& name, bool& found,
                              std::uint64_t& index) override;
    /// load_table() and find_table_version() are one statement each.
    bool loads_tables() const override { return true; }
    /// The table found, its version and its children in one statement (one snapshot).
    ZtDbSqlStatus load_table(const ZtString& name, TableLoad& load) override;
    /// One statement, by the item's id (NOT_SUPPORTED over a schema without the counters).
    ZtDbSqlStatus read_table_item(TableLoad& load, bool children) override;
    /// The table found and its version read in one statement.
    ZtDbSqlStatus find_table_version(const ZtString& name, std::int64_t& table,
                                     std::int64_t& version, Prefix& prefix) override;
    /// The removals counted on the writers' negated rows (ztdb.changes), the last entry's
    /// position and the entries, in one statement.
    ZtDbSqlStatus read_prefix(const ZtDbSqlItemKey* table, Prefix& prefix) override;
    ZtDbSqlStatus prefix_holds(const ZtDbSqlItemKey* table, const Prefix& prefix,
                               std::uint64_t& stable, Prefix& now) override;

    /// Copies the entries to the server in one stream (COPY into a staging table of the
    /// session's own, dropped at the commit) and makes them all with one statement, in
    /// their order. Concurrent appends from many clients each get positions of their own,
    /// in the order each client made them.
    ZtDbSqlStatus append_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                                 const ZtDbSqlItemKey* parent,
                                 std::vector<std::int64_t>& ids) override;

    /// LISTEN on the table's channel, on this connection, with a row of its own in
    /// ztdb.watchers, by which every change of the table tells its commit there
    /// (ztdbpgfeed.cpp); NOT_SUPPORTED through a pooler in transaction mode, on a server that
    /// takes no LISTEN or no registration (a standby), and over a schema without counters.
    ZtDbSqlStatus watch(const ZtDbSqlItemKey& table, FeedBase& base) override;
    ZtDbSqlStatus watch_again(FeedBase& base) override;
    /// The connection's socket.
    int watch_descriptor() const override;
    /// While a connection is to be made again, or transactions under way at the
    /// registration are looked for.
    int watch_wait_ms() const override;
    /// Notifications libpq read with another statement's answer.
    bool watch_pending() override;
    /// From the notifications received, each change once (by its writer's count); a gap, a
    /// lost connection (made again) or a change of many entries reads the table again.
    ZtDbSqlStatus take_changes(FeedTake& take) override;
    /// UNLISTEN, and the row in ztdb.watchers removed.
    void unwatch() override;
    void removal_keeps_slot(bool keeps) override { removal_keeps_slot_ = keeps; }

    /// Plain VACUUM of the item table: the space of deleted rows is reused while other
    /// clients go on (VACUUM FULL would lock the table for all of them).
    ZtDbSqlStatus reclaim_space(std::string& report) override;

    /// See ZtDbPgObj::set_primary_wait().
    int primary_wait() const override { return primary_wait_ms_; }
    /// A server taking no writes refused the change, or the connection was lost or
    /// refused with the commit not carried out (`last` READ_ONLY, CONNECTION_LOST or
    /// CONNECTION_REFUSED), on a connection that may write.
    bool met_no_primary(ZtResult::CodeID last) const override;
    /// Reconnects until a server that takes writes answers, up to `ms`; FAILED inside a
    /// transaction.
    ZtDbSqlStatus wait_for_primary(int ms) override;

private:
    using Reply = ztdb_internal::pg::Reply;

    // The connection (ztdbpgconnection.cpp).
    ZtDbSqlStatus connect(int wait_ms, const char* doing);
    ZtDbSqlStatus reconnect();
    ZtDbSqlStatus connect_failed(const char* doing) const;
    bool takes_writes() const;
    ZtDbSqlStatus lost(const char* doing);
    std::string setup_sql(bool local) const;
    void renew_cancel();
    // The pipeline (ztdbpgpipeline.cpp).
    ZtDbSqlStatus run(int statement, int n_params, const char* const* values, const int* lengths,
                      const char* doing, Reply& reply);
    ZtDbSqlStatus exec_pipelined(int statement, int n_params, const char* const* values,
                                 const int* lengths, const char* doing, Reply& parse, Reply& reply,
                                 bool& again, const char* step = nullptr);
    ZtDbSqlStatus flush_pending();
    bool has_pending() const;
    const char* begin_sql() const;
    ZtDbSqlStatus statement_lost(const Reply& reply, const char* doing);
    ZtDbSqlStatus fail_reply(const Reply& reply, const char* doing);
    // The commit and its outcome (ztdbpgcommit.cpp).
    ZtDbSqlStatus commit();
    ZtDbSqlStatus resolve_commit(const std::string& xid, int backend_pid);
    /// What a write left on this writer's counter row of `table`: the count it raised
    /// (`count`) is how a commit cut off is found out (see resolve_token()).
    void counted(std::int64_t table, std::int64_t count);
    /// After the connection broke with a change sent whose commit was not acknowledged:
    /// asks the server (reconnected, within the primary wait or ten seconds) whether this
    /// writer's counter of `table` reached `count`, once the session that sent it is done.
    /// OK when it did, CONNECTION_LOST ("nothing of it was stored") when it did not,
    /// OUTCOME_UNKNOWN when the server cannot tell.
    ZtDbSqlStatus resolve_token(std::int64_t table, std::int64_t count, const std::string& head);
    /// A write of one statement outside a transaction: the statement is its own
    /// transaction, committed at its sync point in one round trip; a reply lost on the way
    /// is resolved by the count the statement raises on `table`'s row (resolve_token()).
    ZtDbSqlStatus run_autocommit(int statement, int n_params, const char* const* values,
                                 const int* lengths, const char* doing, Reply& reply,
                                 std::int64_t table);
    /// The values of a change's check (parameters `first` on, see ztdbpgstatements.cpp),
    /// from the armed check.
    struct CheckValues;
    // Following a table (ztdbpgfeed.cpp).
    ZtDbSqlStatus register_watch(FeedBase& base);
    ZtDbSqlStatus read_watched(FeedBase& base);
    void read_base(const Reply& reply, FeedBase& base);
    void unwatch_quietly();
    ZtDbSqlStatus look_for_silent();
    void collect_notifications();
    bool take_received(FeedTake& take);
    // The primitives' own parts (ztdbpgdriver.cpp).
    ZtDbSqlStatus begin_own();
    ZtDbSqlStatus commit_own();
    ZtDbSqlStatus rollback_own();
    ZtDbSqlStatus undo_own(const ZtDbSqlStatus& reason);
    ZtDbSqlStatus run_write(int statement, int n_params, const char* const* values,
                            const int* lengths, const char* doing, Reply& reply);
    ZtDbSqlStatus ensure_schema(bool create);
    /// Gives a schema without the counts per block of positions the counts (kBlocksSql), at
    /// a write outside a transaction; a connection that may not goes on counting.
    ZtDbSqlStatus ensure_blocks();
    void read_schema(const Reply& reply);
    ZtDbSqlStatus create_schema();
    ZtDbSqlStatus copy_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                               const ZtDbSqlItemKey* parent, std::vector<std::int64_t>& ids);
    ZtDbSqlStatus run_by_parent(int child, int top, const ZtDbSqlItemKey* parent, const char* doing,
                                Reply& reply);
    ZtDbSqlStatus run_by_table_name(int statement, int before_changes, const ZtString& name,
                                    const char* doing, Reply& reply);

    pg_conn* conn_ = nullptr;
    std::string conninfo_; // as given, password included: only ever handed to libpq
    std::vector<std::string> secrets_;
    ZtString location_;
    bool read_only_ = false;
    /// One bit per statement text prepared on this connection (statement_slot()).
    std::bitset<ztdb_internal::pg::kPreparedSlots> prepared_;
    /// The schema keeps the counts per block of positions, which the statements read.
    bool blocks_ready_ = false;
    /// This connection tried to give the schema the counts and could not (no right to).
    bool blocks_tried_ = false;
    bool schema_ready_ = false;   // the schema exists (as this connection sees it)
    bool changes_ready_ = false;  // and has the change counters (not made before)
    bool watchers_ready_ = false; // and the table of followers (not made before)
    std::int64_t writer_ = 0;     // this driver's row among a table's counters
    int schema_level_ = 0;        // the open transaction level that made the schema
    std::uint64_t retries_ = 0;
    int lock_timeout_ms_ = 0;      // 0: the server's own setting
    std::string server_options_;   // the startup options of every connection
    bool per_transaction_ = false; // statements go whole: a pooler shares the connection
    int primary_wait_ms_ = 0;
    ztdb_internal::pg::Pipeline pipeline_; // what waits to go with the next statement
    Check check_;                          // the check armed for the next change
    bool synced_ = true;                   // the last pipeline's sync point came: its commit too
    bool resolved_ = false;          // the last checked change was found committed after a cut
    std::int64_t resolved_item_ = 0; // the item the lookup found it made
    // This writer's count on each table's counter row, as its last acknowledged write left
    // it; and the last count the open transaction raised, for a commit cut off.
    std::unordered_map<std::int64_t, std::int64_t> counts_;
    std::int64_t token_table_ = 0;
    std::int64_t token_count_ = 0;
    std::string session_start_; // the server session's start, which tells it from a later one
    bool last_sent_ = false;    // the last statement went to the server whole
    std::string xid_;           // the open transaction's id, for a commit cut off
    std::string failed_cause_;  // the server's reason for the last failed level
    int depth_ = 0;             // the levels open, as the steps and level_ended() tell
    bool failed_ = false;       // whether the innermost failed: only a rollback may run
    std::atomic<pg_cancel*> cancel_{nullptr};
    ztdb_internal::pg::Watch watch_;  // the table followed, if any
    bool removal_keeps_slot_ = false; // what the next deletion's followers are told
};

#endif
