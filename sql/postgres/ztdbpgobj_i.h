/// @file
/// ZtDbPgObj: the PostgreSQL module's database object, the SQL layer over one libpq
/// connection through the PostgreSQL driver (ZtDbPgDriver, which it makes and owns through
/// the layer). It adds the server's own calls: open() by connection string and mode, the
/// connection itself, its masked location, its retries, how statements are sent and the
/// wait for a primary. The items are kept in the table `ztdb.items` of the module's own
/// schema, names and payloads as bytes, verbatim, with the tags "ZtDbPgEntry" and
/// "ZtDbPgTable" that schemas made by earlier versions hold. What a statement needs first
/// (the session's settings, a transaction's BEGIN, reads of a table's version asked for
/// with defer_version_read(), the transaction's id after a write) goes with it, in one
/// round trip. One object serves one thread at a time.
#ifndef ZTDBPGOBJ_I_H
#define ZTDBPGOBJ_I_H

#include "ztdbpg_export.h"

#include <ztdbsqlobj_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <cstdint>
#include <string>

class ZtDbPgDriver;
struct pg_conn;

/// The PostgreSQL module's database object: a ZtDbSqlObj over one libpq connection.
/// close(), is_open(), the wait for a primary and the services are the layer's.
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
    ///
    /// open_location() does the same with READ_ONLY for read_only; its busy timeout is the
    /// server's lock timeout on every connection made (a new one after a lost one too),
    /// added to the options the connection string or PGOPTIONS give, and its primary wait
    /// is set_primary_wait()'s; no_create means nothing to a server. Closing ends the
    /// connection; the server rolls back an open transaction.
    ZtResult open(const ZtString& conninfo, OpenMode mode = READ_WRITE);

    /// The connection, for settings this class does not offer; not to be closed. It changes
    /// when the object reconnects. What waits to go with the object's next statement (the
    /// session's settings after a connection is made, an open transaction's BEGIN) has not
    /// reached the server yet; a setting made here first holds over the session's own.
    pg_conn* native_handle() const noexcept;
    /// The connection string given to open(), its password masked; empty when closed.
    const ZtString& location() const noexcept;
    /// How many times a statement outside a transaction was run again after a
    /// serialization failure or deadlock.
    std::uint64_t retries() const noexcept;
    /// Whether statements are sent whole, for a pooler in transaction mode (see open()).
    bool sends_whole_statements() const noexcept;

    /// How long, in milliseconds, a connection that meets no primary waits for one: open()
    /// of a READ_WRITE object, each reconnection after a lost connection, and a write
    /// outside a transaction that a server taking no writes refused, each try again every
    /// quarter second until a server that takes writes answers (during a switchover or a
    /// failover) or the wait is over; then they fail as they would have at once, saying
    /// "no primary within N s". 0, the default, waits for nothing; a READ_ONLY object takes
    /// any server and never waits. A commit whose answer was lost is looked up on the
    /// server reconnected to (the new primary, after this wait): OK when it was committed,
    /// CONNECTION_LOST when it was not, OUTCOME_UNKNOWN when the server cannot tell.
    /// primary_wait() answers it; wait_for_primary() waits up to a given time until the
    /// connection reaches a server that takes writes (OK at once when it does or the object
    /// is READ_ONLY, FAILED inside a transaction); met_no_primary() is true after a failure
    /// that met no primary with nothing stored.
    void set_primary_wait(int ms) noexcept;

    /// `conninfo` with the value of its password (URI user info, `password=` parameter or
    /// keyword) replaced by "***"; everything else as given.
    static std::string mask_password(const std::string& conninfo);
    /// Whether `target` is a libpq keyword/value string: its first word is one of libpq's
    /// connection keywords followed by '=' (the engine's claim on targets without a scheme).
    static bool is_keyword_value(const std::string& target);

    /// ZtDbPgObj's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    ZtDbPgDriver& pg() const noexcept;

    static const ZtString class_name_;
};

#endif
