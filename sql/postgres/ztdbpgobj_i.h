/// @file
/// ZtDbPgObj: the PostgreSQL driver of the SQL layer, a database object over one libpq
/// connection. The layer gives the services; this class gives the connection (with its
/// reconnection and masked password), the prepared statements over the table `ztdb.items`
/// of the module's own schema, the server's error table, the table's change counter as
/// the view version, pipelined appends and retry on conflict. What a statement needs first
/// (the session's settings, a transaction's BEGIN, reads of a table's version a caller asked
/// for with defer_version_read(), the transaction's id after a write) goes with it, in one
/// round trip. Names and payloads are stored as bytes, verbatim; items keep the tags
/// "ZtDbPgEntry" and "ZtDbPgTable" that schemas made by earlier versions hold. One object
/// serves one thread at a time.
#ifndef ZTDBPGOBJ_I_H
#define ZTDBPGOBJ_I_H

#include "ztdbpg_export.h"

#include <ztdbsqlobj_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_cancel;

/// The PostgreSQL driver: a ZtDbSqlObj over one libpq connection.
class ZTDBPG_EXPORT ZtDbPgObj : public ZtDbSqlObj {
public:
    /// How open() uses the connection.
    enum OpenMode {
        READ_WRITE, ///< read and write; the schema is created by the first write
        READ_ONLY   ///< every transaction is read-only and every write is refused
    };

    /// A closed object: every service answers FAILED until open() succeeds.
    ZtDbPgObj();
    /// Closes the connection; an open transaction is rolled back.
    ~ZtDbPgObj() override;

    /// Connects with `conninfo`, a libpq connection string or URI; a password comes from
    /// it, from PGPASSWORD or from ~/.pgpass as libpq takes it. Answers CONNECTION_REFUSED
    /// when the server cannot be reached, AUTH_FAILED when it refuses the credentials,
    /// NOT_FOUND for a missing database, INVALID_ARGUMENT for a malformed string. Nothing
    /// is written: the schema is made by the first write. On failure the object stays
    /// closed. No message ever holds the password.
    ///
    /// Unless `conninfo` or the environment says otherwise, a connection gives up
    /// connecting after connect_timeout=10 s, finds a silent network by TCP keepalives
    /// (keepalives_idle=10, keepalives_interval=3, keepalives_count=3) and gives up on data
    /// the server does not acknowledge within tcp_user_timeout=15000 ms; its session ends
    /// a transaction left idle for 60 s (idle_in_transaction_session_timeout) and waits at
    /// most 30 s for a row lock (lock_timeout), unless the server's configuration or the
    /// connection's `options` set them; these go with the session's first statement.
    ///
    /// Behind a pooler in transaction mode (pgbouncer's pool_mode = transaction), whose
    /// server connections serve another client after each transaction, add
    /// `ztdb_pool_mode=transaction` (a URI query parameter or a keyword = value pair, taken
    /// out before libpq sees the string; `session` is the default): every statement is then
    /// sent whole with its parameters and nothing is kept on the server connection between
    /// transactions. Without it the object prepares each statement once and keeps it, and
    /// switches to sending them whole by itself when the server shows that a statement did
    /// not stay with the connection; outside a transaction it then sends the statement
    /// again, inside one that transaction fails. Any other value is INVALID_ARGUMENT.
    /// In that mode the session timeouts above are sent as startup options (`-c`), never
    /// set on the shared session; a pooler that drops startup options (pgbouncer with
    /// `ignore_startup_parameters = options`) leaves the server's own settings.
    ZtResult open(const ZtString& conninfo, OpenMode mode = READ_WRITE);
    /// Closes the connection; an open transaction is rolled back. Keys handed out stay
    /// valid objects but denote nothing until reopened.
    void close();
    bool is_open() const noexcept override { return conn_ != nullptr; }

    /// The connection, for settings this class does not offer; not to be closed. It changes
    /// when the object reconnects. What waits to go with the object's next statement (the
    /// session's settings after a connection is made, an open transaction's BEGIN) has not
    /// reached the server yet; a setting made here first holds over the session's own.
    pg_conn* native_handle() const noexcept { return conn_; }
    /// The connection string given to open(), its password masked; empty when closed.
    const ZtString& location() const noexcept { return location_; }
    /// How many times a statement outside a transaction was run again after a
    /// serialization failure or deadlock.
    std::uint64_t retries() const noexcept { return retries_; }
    /// Whether statements are sent whole, for a pooler in transaction mode (see open()).
    bool sends_whole_statements() const noexcept { return per_transaction_; }

    /// How long, in milliseconds, a connection that meets no primary waits for one: open()
    /// of a READ_WRITE object, each reconnection after a lost connection, and a write
    /// outside a transaction that a server taking no writes refused, each try again every
    /// quarter second until a server that takes writes answers (during a switchover or a
    /// failover) or the wait is over; then they fail as they would have at once, saying
    /// "no primary within N s". 0, the default, waits for nothing; a READ_ONLY object takes
    /// any server and never waits. A commit whose answer was lost is looked up on the
    /// server reconnected to (the new primary, after this wait): OK when it was committed,
    /// CONNECTION_LOST when it was not, OUTCOME_UNKNOWN when the server cannot tell.
    void set_primary_wait(int ms) noexcept { primary_wait_ms_ = ms > 0 ? ms : 0; }
    int primary_wait() const override { return primary_wait_ms_; }
    /// Waits up to `ms` until the connection reaches a server that takes writes,
    /// reconnecting as needed: OK at once when it does (or the object is READ_ONLY);
    /// FAILED inside a transaction.
    ZtResult wait_for_primary(int ms) override;
    /// True after a failure that met no primary with nothing stored: a server taking no
    /// writes refused the change, or the connection was lost or refused with the commit
    /// not carried out.
    bool met_no_primary() const override;

    /// open() with `options`: READ_ONLY when read_only; the busy timeout is the server's
    /// lock timeout on every connection made (a new one after a lost one too), added to
    /// the options the connection string or PGOPTIONS give; no_create means nothing to a
    /// server.
    ZtResult open_location(const std::string& location, const ZtDbOpenOptions& options) override;
    /// Sends a cancel request for the running statement, made beforehand by
    /// prepare_interrupt(); async-signal-safe.
    void interrupt() noexcept override;
    void prepare_interrupt() override;
    /// Plain VACUUM of the item table: the space of deleted rows is reused while other
    /// clients go on (VACUUM FULL would lock the table for all of them).
    ZtResult reclaim_space(std::string& report) override;
    /// Bulk appends (append_entries()) besides transactions.
    bool has_feature(ZtDbFeature feature) const override;
    /// The masked connection string.
    std::string where() const override { return location_.c_str(); }

    /// True when closed, opened READ_ONLY, or the server makes transactions read-only.
    bool is_read_only() const override;

    /// Copies the entries to the server in one stream (COPY into a staging table of the
    /// session's own, dropped at the commit) and makes them all with one statement, in
    /// their order; all or nothing: inside a transaction a failure fails its level, outside
    /// one they go in a transaction of their own. Concurrent appends from many clients each
    /// get positions of their own, in the order each client made them.
    ZtResult append_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                            const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids) override;
    /// The table's change counter: raised by every removal of one of its entries, which can
    /// make another client's slot indexes name other entries (appends, renames and new
    /// payloads move no entry and leave it). It is kept on a row per table and writing
    /// client (`ztdb.changes`), so that no row is written by every writer; a schema made by
    /// an earlier version adds the counter of the table's own row and gets the new rows
    /// with its first write.
    ZtResult table_version(const ZtDbItemKey* table_key, std::int64_t& version) const override;
    /// The table found, its version and its children in one statement (one snapshot).
    ZtResult load_table(const ZtString& name, TableLoad& load) override;
    /// The table found and its version read in one statement.
    ZtResult find_table_version(const ZtString& name, std::int64_t& table,
                                std::int64_t& version) override;

    /// `conninfo` with the value of its password (URI user info, `password=` parameter or
    /// keyword) replaced by "***"; everything else as given.
    static std::string mask_password(const std::string& conninfo);

    /// ZtDbPgObj's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

protected:
    /// The primitives every driver implements (see ZtDbSqlObj's protected members).
    ZTDB_SQL_DRIVER_PRIMITIVES;
    std::string redact(std::string message) const override;
    std::string failed_earlier(const std::string& doing) const override;
    /// Deferred version reads go with the next statement, in its round trip.
    bool carries_version_reads() const override { return true; }

private:
    // The server's own statements, after those every driver has.
    enum Statement : int {
        SCHEMA_EXISTS = QUERY_COUNT,
        TOP_IDS,
        TOP_NAMES,
        COUNT_TOP,
        FIND_TOP,
        INSERT_TABLE,
        TABLE_VERSION,
        TABLE_VERSION_BEFORE_CHANGES,
        TRANSACTION_ID,
        LOAD_TABLE,
        LOAD_TABLE_BEFORE_CHANGES,
        FIND_TABLE_VERSION,
        FIND_TABLE_VERSION_BEFORE_CHANGES,
        STATEMENT_COUNT
    };
    struct Reply;

    ZtResult connect_failed(const char* doing) const;
    ZtResult reconnect() const;
    ZtResult configure_session() const;
    static const char* setup_sql();
    /// After the connection broke during COMMIT: asks the server (reconnected) what became
    /// of transaction `xid` of session `backend_pid`: OK when committed, CONNECTION_LOST
    /// when not, OUTCOME_UNKNOWN when it cannot tell.
    ZtResult resolve_commit(const std::string& xid, int backend_pid);
    ZtResult connect(int wait_ms, const char* doing) const;
    bool takes_writes() const;
    ZtResult statement_lost(const Reply& reply, const char* doing) const;
    ZtResult commit();
    const char* begin_sql() const;
    ZtResult flush_pending() const;
    bool has_pending() const;
    ZtResult exec_pipelined(int statement, int n_params, const char* const* values,
                            const int* lengths, const char* doing, Reply& parse, Reply& reply,
                            bool& again, const char* step = nullptr) const;
    ZtResult lost(const char* doing) const;
    ZtResult fail_reply(const Reply& reply, const char* doing) const;
    ZtResult ensure_schema(bool create) const;
    void read_schema(const Reply& reply) const;
    ZtResult create_schema() const;
    ZtResult run(int statement, int n_params, const char* const* values, const int* lengths,
                 const char* doing, Reply& reply) const;
    ZtResult run_write(int statement, int n_params, const char* const* values, const int* lengths,
                       const char* doing, Reply& reply);
    ZtResult copy_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                          const ZtDbSqlItemKey* parent, std::vector<std::int64_t>& ids);
    ZtResult run_by_parent(int child, int top, const ZtDbSqlItemKey* parent, const char* doing,
                           Reply& reply) const;
    ZtResult run_by_table_name(int statement, int before_changes, const ZtString& name,
                               const char* doing, Reply& reply) const;

    static const ZtString class_name_;
    mutable pg_conn* conn_ = nullptr;
    std::string conninfo_; // as given, password included: only ever handed to libpq
    std::vector<std::string> secrets_;
    ZtString location_;
    bool read_only_ = false;
    mutable std::uint32_t prepared_ = 0; // one bit per statement prepared on this connection
    mutable bool schema_ready_ = false;  // the schema exists (as this connection sees it)
    mutable bool changes_ready_ = false; // and has the change counters (not made before)
    std::int64_t writer_ = 0;            // this object's row among a table's counters
    mutable int schema_level_ = 0;       // the open transaction level that made the schema
    mutable std::uint64_t retries_ = 0;
    int lock_timeout_ms_ = 0;              // 0: the server's own setting
    std::string server_options_;           // the startup options of every connection
    mutable bool per_transaction_ = false; // statements go whole: a pooler shares the connection
    int primary_wait_ms_ = 0;
    // What waits to go with the next statement, in its round trip: the session's settings,
    // the outermost BEGIN, and after a write the read of the transaction's id (kept in xid_
    // for a commit cut off).
    mutable bool setup_pending_ = false;
    mutable bool begin_pending_ = false;
    mutable bool want_xid_ = false;
    mutable std::string xid_;
    mutable std::string failed_cause_; // the server's reason for the last failed level
    std::atomic<pg_cancel*> cancel_{nullptr};
    pg_conn* cancel_for_ = nullptr; // the connection cancel_ was made for
};

#endif
