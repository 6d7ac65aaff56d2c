// ZtDbPgObj: a database object over one connection to a PostgreSQL server. Items are rows
// of one table in the module's own schema `ztdb`: an id, a parent item (a table is an item
// too), a name, a type, a payload and a position that keeps the order of an item's
// children. Names and payloads are stored as bytes, verbatim. One object serves one thread
// at a time; clients at once each open an object of their own.
#ifndef ZTDBPGOBJ_I_H
#define ZTDBPGOBJ_I_H

#include "ztdbpg_export.h"
#include "ztdbpgdbkey_i.h"
#include "ztdbpgitemkey_i.h"

#include <ztdbobj_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct pg_conn;
class ZtDbPgEntry;

class ZTDBPG_EXPORT ZtDbPgObj : public ZtDbObj {
public:
    enum OpenMode {
        READ_WRITE, // read and write; the schema is created by the first write
        READ_ONLY   // every transaction of the connection is read-only
    };

    // A closed object: every service answers FAILED until open() succeeds.
    ZtDbPgObj();
    // Closes the connection; an open transaction is rolled back.
    ~ZtDbPgObj() override;

    ZtDbPgObj(const ZtDbPgObj&) = delete;
    ZtDbPgObj& operator=(const ZtDbPgObj&) = delete;

    // Connects with `conninfo`, a libpq connection string or URI; a password comes from
    // it, from PGPASSWORD or from ~/.pgpass as libpq takes it. Answers CONNECTION_REFUSED
    // when the server cannot be reached, AUTH_FAILED when it refuses the credentials,
    // NOT_FOUND for a missing database, INVALID_ARGUMENT for a malformed string. Nothing
    // is written: the schema is made by the first write. On failure the object stays
    // closed. No message ever holds the password.
    //
    // Unless `conninfo` or the environment says otherwise, a connection gives up
    // connecting after connect_timeout=10 s, finds a silent network by TCP keepalives
    // (keepalives_idle=10, keepalives_interval=3, keepalives_count=3) and gives up on data
    // the server does not acknowledge within tcp_user_timeout=15000 ms; its session ends
    // a transaction left idle for 60 s (idle_in_transaction_session_timeout) and waits at
    // most 30 s for a row lock (lock_timeout), unless the server's configuration or the
    // connection's `options` set them.
    ZtResult open(const ZtString& conninfo, OpenMode mode = READ_WRITE);
    // How long a statement waits for a row another client holds, in milliseconds (0: for
    // ever), before it fails with LOCKED ("database is locked"). Kept across reconnects.
    ZtResult set_lock_timeout(int milliseconds);
    // Closes the connection; an open transaction is rolled back. Keys handed out stay
    // valid objects but denote nothing until reopened.
    void close();
    bool is_open() const noexcept { return conn_ != nullptr; }

    // The message of the last failure, empty after a success. Each service sets it.
    const ZtString& last_error() const noexcept { return last_error_; }
    // The answer of the last service, for callers that only get a bool (a table's
    // operations): its code says why it failed.
    const ZtResult& last_result() const noexcept { return last_result_; }
    // The connection, for settings this class does not offer; not to be closed. It changes
    // when the object reconnects.
    pg_conn* native_handle() const noexcept { return conn_; }
    // The connection string given to open(), its password masked; empty when closed.
    const ZtString& location() const noexcept { return location_; }
    // How many times a statement outside a transaction was run again after a
    // serialization failure or deadlock.
    std::uint64_t retries() const noexcept { return retries_; }

    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    // The key naming the database by its masked connection string; null when closed.
    const ZtDbDBKey* get_db_key() const override;
    // True when closed, opened READ_ONLY, or the server makes transactions read-only.
    bool is_read_only() const override;
    // A commit is durable on the server, so there is nothing to copy: OK outside a
    // transaction, FAILED inside one.
    ZtResult flush() override;

    // ZtDbPgEntry::type_id() for entries, ZtDbPgTable::type_id() for tables, null for a
    // missing item or an unknown type.
    const ZtString* get_type_id(const ZtDbItemKey* key) const override;
    bool same_type(const ZtDbItemKey* key, const ZtString* type) const override;
    // Empty for a missing item; last_error() tells a failure from an empty name.
    void get_name(const ZtDbItemKey* key, ZtString& name) const override;
    ZtString get_name(const ZtDbItemKey* key) const override;
    // DUPLICATE when a table is renamed onto another table's name.
    ZtResult set_name(const ZtDbItemKey* key, const char* name) override;
    ZtResult set_name(const ZtDbItemKey* key, const ZtString& name) override;
    // The parent's key, kept by this object until it is destroyed; null for a top item or
    // a missing one.
    ZtDbItemKey* parent_key(const ZtDbItemKey* key) const override;

    // A new ZtDbPgEntry with the item's name and payload.
    ZtResult get_object(const ZtDbItemKey* key, ZtObject*& object) const override;
    // Deletes the item and, with it, its children. NOT_FOUND when another client deleted
    // it first.
    ZtResult delete_object(const ZtDbItemKey* key) override;
    // Takes the payload of `object`, a ZtDbPgEntry; the item keeps its name.
    ZtResult replace_object(const ZtDbItemKey* key, const ZtObject& object) override;
    // Creates an entry item with the name and payload of `object` (a ZtDbPgEntry) as the
    // last child of `table_key` (null: a top item). Concurrent appends from many clients
    // each get a position of their own, in the order each client made them.
    ZtResult append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                           ZtDbItemKey* table_key) override;

    // Appends `entries` (null-free) in their order as the last children of `table_key`
    // (null: top items), sending them in batches without waiting for each answer, and
    // hands their ids back in `ids`. All or nothing: inside a transaction a failure fails
    // its level; outside one they go in a transaction of their own.
    ZtResult append_entries(const std::vector<const ZtDbPgEntry*>& entries,
                            const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids);

    // Transactions nest: the outermost is a repeatable-read transaction, so a row another
    // client changed since it began is refused with CONFLICT instead of overwritten; inner
    // levels are savepoints. A server error inside a transaction fails its level: every
    // later service answers FAILED, commit included, until that level is rolled back.
    ZtResult begin_transaction() override;
    // Commits the innermost level. When the connection breaks during the outermost
    // commit, the outcome is asked of the server after reconnecting (by the transaction's
    // id): OK when it committed, CONNECTION_LOST when it did not (nothing of it is
    // stored), OUTCOME_UNKNOWN when the server cannot tell (it cannot be reached, or it is
    // another server that never saw the transaction): check before running it again.
    ZtResult commit_transaction() override;
    ZtResult rollback_transaction() override;
    // A ZtDbPgIterator over the children of `parent` in their order; null on failure.
    ZtDbIterator* create_iterator(const ZtDbItemKey* parent,
                                  const ZtDbFilter* filter) const override;
    std::uint64_t n_children(const ZtDbItemKey* parent) const override;
    ZtDbItemKey* find_key(const ZtDbItemKey* parent, const ZtString& name) const override;

    // The ids of the children of `parent` (null: the top items) in their order.
    ZtResult child_ids(const ZtDbItemKey* parent, std::vector<std::int64_t>& ids) const;
    // The ids and names of the children of `parent` in their order, in one query.
    ZtResult child_names(const ZtDbItemKey* parent, std::vector<std::int64_t>& ids,
                         std::vector<std::string>& names) const;
    // The ids of the children of `parent` named `name`, in their order.
    ZtResult ids_by_name(const ZtDbItemKey* parent, const ZtString& name,
                         std::vector<std::int64_t>& ids) const;
    // Finds the top item of table type named `name` and hands its key to the caller;
    // NOT_FOUND, writing nothing, when there is none.
    ZtResult find_table(const ZtString& name, ZtDbItemKey*& table_key) const;
    // Finds the top item of table type named `name`, or creates it (and the schema), and
    // hands its key to the caller. Two clients creating the same table get the same item.
    ZtResult find_or_create_table(const ZtString& name, ZtDbItemKey*& table_key);
    // The table's change counter: raised by every transaction that renames, replaces,
    // deletes or appends one of its entries, so a client can tell that its view is stale.
    ZtResult table_version(const ZtDbItemKey* table_key, std::int64_t& version) const;
    // The number of open transaction levels.
    int transaction_depth() const noexcept { return transaction_depth_; }

    // `conninfo` with the value of its password (URI user info, `password=` parameter or
    // keyword) replaced by "***"; everything else as given.
    static std::string mask_password(const std::string& conninfo);

    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    enum Statement : int;
    struct Reply;

    ZtResult fail(ZtResult::CodeID code, const std::string& message) const;
    ZtResult succeed() const;
    ZtResult check_open() const;
    ZtResult check_key(const ZtDbItemKey* key, std::int64_t& id) const;
    ZtResult connect_failed(const char* doing) const;
    ZtResult reconnect() const;
    ZtResult configure_session() const;
    ZtResult resolve_commit(const std::string& xid, int backend_pid);
    ZtResult prepare(Statement statement) const;
    ZtResult lost(const char* doing) const;
    ZtResult fail_reply(const Reply& reply, const char* doing) const;
    ZtResult ensure_schema(bool create) const;
    ZtResult create_schema() const;
    ZtResult run(Statement statement, int n_params, const char* const* values, const int* lengths,
                 const char* doing, Reply& reply) const;
    ZtResult run_write(Statement statement, int n_params, const char* const* values,
                       const int* lengths, const char* doing, Reply& reply);
    ZtResult run_simple(Statement statement, const char* doing) const;
    ZtResult send_batch(const std::vector<const ZtDbPgEntry*>& entries, std::size_t first,
                        std::size_t end, const ZtDbPgItemKey* parent,
                        std::vector<std::int64_t>& ids);
    ZtResult read_item(std::int64_t id, std::string* name, std::string* type, std::string* payload,
                       std::int64_t* parent, bool* has_parent) const;
    ZtResult run_change(Statement statement, const char* doing, std::int64_t id,
                        const ZtString* text);
    ZtResult parent_of(const ZtDbItemKey* parent, const ZtDbPgItemKey*& key) const;
    ZtResult list_children(const ZtDbItemKey* parent, std::vector<std::int64_t>& ids,
                           std::vector<std::string>* names) const;
    std::string scrub(std::string message) const;
    void forget_schema_of_level() const;

    static const ZtString class_name_;
    mutable pg_conn* conn_ = nullptr;
    std::string conninfo_; // as given, password included: only ever handed to libpq
    std::vector<std::string> secrets_;
    ZtString location_;
    std::unique_ptr<ZtDbPgDBKey> db_key_;
    bool read_only_ = false;
    mutable std::uint32_t prepared_ = 0; // one bit per statement prepared on this connection
    mutable bool schema_ready_ = false;  // the schema exists (as this connection sees it)
    mutable bool changes_ready_ = false; // and has the change counters (not made before)
    std::int64_t writer_ = 0;            // this object's row among a table's counters
    int lock_timeout_ms_ = -1;           // set_lock_timeout(); -1: the session's default
    mutable int schema_level_ = 0;       // the open transaction level that made the schema
    mutable bool transaction_failed_ = false;
    mutable int transaction_depth_ = 0;
    mutable std::uint64_t retries_ = 0;
    mutable ZtString last_error_;
    mutable ZtResult last_result_;
    mutable std::unordered_map<std::int64_t, std::unique_ptr<ZtDbPgItemKey>> parent_keys_;
};

#endif
