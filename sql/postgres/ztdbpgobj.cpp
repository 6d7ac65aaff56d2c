#include "ztdbpgobj_i.h"

#include <ztdbregistry_i.h>
#include <ztdbsqlentry_i.h>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

// Every statement the object runs, each prepared once per connection when first used.
// Names, payloads and ids only ever reach the server as bound parameters.

namespace {

constexpr unsigned int INT8_OID = 20;
constexpr unsigned int TEXT_OID = 25;
constexpr unsigned int BYTEA_OID = 17;

struct StatementText {
    const char* sql;
    int n_params;
    unsigned int types[4];
};

// A removal raises its table's change counter on the row of this writer's own ($2), so
// that removals by different clients never meet on one row.
#define ZTDB_PG_COUNT_REMOVAL(parent_from, removed)                                                \
    "bumped AS (INSERT INTO ztdb.changes(parent, writer, count) SELECT " parent_from               \
    " WHERE " removed                                                                              \
    " ON CONFLICT (parent, writer) DO UPDATE SET count = ztdb.changes.count + 1)"

const StatementText statement_text[] = {
    {"SELECT name, type, payload, parent FROM ztdb.items WHERE id = $1", 1, {INT8_OID}},
    // A rename or a new payload leaves every entry where it is: no other client's view goes
    // stale, so nothing but the entry's own row is written.
    {"WITH changed AS (UPDATE ztdb.items SET name = $2 WHERE id = $1 RETURNING 1) "
     "SELECT count(*) FROM changed",
     2,
     {INT8_OID, BYTEA_OID}},
    {"WITH changed AS (UPDATE ztdb.items SET payload = $2 WHERE id = $1 RETURNING 1) "
     "SELECT count(*) FROM changed",
     2,
     {INT8_OID, BYTEA_OID}},
    // Removing an entry moves the later ones down: it counts as a change of the table.
    {"WITH changed AS (DELETE FROM ztdb.items WHERE id = $1 RETURNING "
     "parent), " ZTDB_PG_COUNT_REMOVAL("parent, $2, 1 FROM changed",
                                       "parent IS NOT NULL") " SELECT count(*) FROM changed",
     2,
     {INT8_OID, INT8_OID}},
    // Positions come from one sequence: unique, and in each client's own order. An append
    // moves no entry, so it writes its own row only.
    {"INSERT INTO ztdb.items(parent, name, type, payload) VALUES ($1, $2, $3, $4) RETURNING id",
     4,
     {INT8_OID, BYTEA_OID, TEXT_OID, BYTEA_OID}},
    {"SELECT id FROM ztdb.items WHERE parent = $1 ORDER BY position", 1, {INT8_OID}},
    {"SELECT count(*) FROM ztdb.items WHERE parent = $1", 1, {INT8_OID}},
    {"SELECT id FROM ztdb.items WHERE parent = $1 AND name = $2 ORDER BY position LIMIT 1",
     2,
     {INT8_OID, BYTEA_OID}},
    {"SELECT id FROM ztdb.items WHERE parent IS NULL AND type = 'ZtDbPgTable' "
     "AND md5(name) = md5($1) AND name = $1",
     1,
     {BYTEA_OID}},
    {"SELECT id, name FROM ztdb.items WHERE parent = $1 ORDER BY position", 1, {INT8_OID}},
    {"SELECT id FROM ztdb.items WHERE parent = $1 AND name = $2 ORDER BY position",
     2,
     {INT8_OID, BYTEA_OID}},
    {"WITH gone AS (DELETE FROM ztdb.items WHERE parent = $1 RETURNING 1), " ZTDB_PG_COUNT_REMOVAL(
         "$1, $2, 1", "EXISTS (SELECT 1 FROM gone)") " SELECT count(*) FROM gone",
     2,
     {INT8_OID, INT8_OID}},
    {"SELECT name FROM ztdb.items WHERE parent IS NULL AND type = 'ZtDbPgTable' "
     "ORDER BY position",
     0,
     {}},
    {"SELECT to_regclass('ztdb.items') IS NOT NULL, to_regclass('ztdb.changes') IS NOT NULL",
     0,
     {}},
    {"SELECT id FROM ztdb.items WHERE parent IS NULL ORDER BY position", 0, {}},
    {"SELECT id, name FROM ztdb.items WHERE parent IS NULL ORDER BY position", 0, {}},
    {"SELECT count(*) FROM ztdb.items WHERE parent IS NULL", 0, {}},
    {"SELECT id FROM ztdb.items WHERE parent IS NULL AND name = $1 ORDER BY position LIMIT 1",
     1,
     {BYTEA_OID}},
    // Two clients creating the same table at once: the unique index keeps one row, and
    // the one that loses finds it.
    {"INSERT INTO ztdb.items(parent, name, type) VALUES (NULL, $1, 'ZtDbPgTable') "
     "ON CONFLICT (md5(name)) WHERE parent IS NULL AND type = 'ZtDbPgTable' DO NOTHING "
     "RETURNING id",
     1,
     {BYTEA_OID}},
    // The counter of the table's own row (raised by earlier versions of the module) plus
    // the removals each writer counted.
    {"SELECT i.version + coalesce((SELECT sum(c.count) FROM ztdb.changes c "
     "WHERE c.parent = i.id), 0)::bigint FROM ztdb.items i WHERE i.id = $1",
     1,
     {INT8_OID}},
    // A schema made by an earlier version, before its first write here adds the counters.
    {"SELECT version FROM ztdb.items WHERE id = $1", 1, {INT8_OID}},
    // Null when the transaction has written nothing.
    {"SELECT pg_current_xact_id_if_assigned()::text", 0, {}},
    // A table found by name with its version and its children, in one snapshot: a row per
    // child in their order, or one with a null child for an empty table.
    {"SELECT t.id, t.version + coalesce((SELECT sum(c.count) FROM ztdb.changes c "
     "WHERE c.parent = t.id), 0)::bigint, i.id FROM (SELECT id, version FROM ztdb.items "
     "WHERE parent IS NULL AND type = 'ZtDbPgTable' AND md5(name) = md5($1) AND name = $1) t "
     "LEFT JOIN ztdb.items i ON i.parent = t.id ORDER BY i.position",
     1,
     {BYTEA_OID}},
    // The same over a schema made by an earlier version.
    {"SELECT t.id, t.version, i.id FROM (SELECT id, version FROM ztdb.items "
     "WHERE parent IS NULL AND type = 'ZtDbPgTable' AND md5(name) = md5($1) AND name = $1) t "
     "LEFT JOIN ztdb.items i ON i.parent = t.id ORDER BY i.position",
     1,
     {BYTEA_OID}},
    // A table found by name with its version, in one snapshot.
    {"SELECT t.id, t.version + coalesce((SELECT sum(c.count) FROM ztdb.changes c "
     "WHERE c.parent = t.id), 0)::bigint FROM ztdb.items t WHERE t.parent IS NULL "
     "AND t.type = 'ZtDbPgTable' AND md5(t.name) = md5($1) AND t.name = $1",
     1,
     {BYTEA_OID}},
    // The same over a schema made by an earlier version.
    {"SELECT id, version FROM ztdb.items WHERE parent IS NULL AND type = 'ZtDbPgTable' "
     "AND md5(name) = md5($1) AND name = $1",
     1,
     {BYTEA_OID}},
};
#undef ZTDB_PG_COUNT_REMOVAL
// One text per statement, and one bit for each in prepared_.
static_assert(sizeof(statement_text) / sizeof(statement_text[0]) == 26, "one text per statement");

// Made by the first write. The advisory lock keeps two clients from making it at once.
const char* const schema_sql =
    "SELECT pg_advisory_xact_lock(7012934001);"
    "CREATE SCHEMA IF NOT EXISTS ztdb;"
    "CREATE SEQUENCE IF NOT EXISTS ztdb.positions;"
    "CREATE TABLE IF NOT EXISTS ztdb.items("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " parent bigint NULL REFERENCES ztdb.items(id) ON DELETE CASCADE,"
    " name bytea NOT NULL,"
    " type text NOT NULL,"
    " payload bytea NOT NULL DEFAULT '',"
    " position bigint NOT NULL DEFAULT nextval('ztdb.positions'),"
    " version bigint NOT NULL DEFAULT 0,"
    " writer bigint NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS items_by_position ON ztdb.items(parent, position);"
    // A hash index takes names of any length, which a b-tree does not.
    "CREATE INDEX IF NOT EXISTS items_by_name ON ztdb.items USING hash (name);"
    "CREATE UNIQUE INDEX IF NOT EXISTS items_table_names ON ztdb.items (md5(name))"
    " WHERE parent IS NULL AND type = 'ZtDbPgTable';"
    // The change counters: one row per table and writing client, so that no row is shared
    // by all writers. A schema made by an earlier version gets it with its first write here.
    "CREATE TABLE IF NOT EXISTS ztdb.changes("
    " parent bigint NOT NULL REFERENCES ztdb.items(id) ON DELETE CASCADE,"
    " writer bigint NOT NULL,"
    " count bigint NOT NULL DEFAULT 0,"
    " PRIMARY KEY (parent, writer));";

// The server's SQLSTATE codes as the library's; a class ("28*") after the codes it holds.
const ZtDbSqlNativeCode native_codes[] = {
    {"40001", ZtResult::CONFLICT},       // serialization_failure
    {"40P01", ZtResult::CONFLICT},       // deadlock_detected
    {"23505", ZtResult::DUPLICATE},      // unique_violation
    {"23503", ZtResult::NOT_FOUND},      // foreign_key_violation
    {"25006", ZtResult::READ_ONLY},      // read_only_sql_transaction
    {"53100", ZtResult::FULL},           // disk_full
    {"53200", ZtResult::NO_MEMORY},      // out_of_memory
    {"57014", ZtResult::CANCELLED},      // query_canceled
    {"55P03", ZtResult::LOCKED},         // lock_not_available
    {"58030", ZtResult::IO_ERROR},       // io_error
    {"XX001", ZtResult::CORRUPT},        // data_corrupted
    {"XX002", ZtResult::CORRUPT},        // index_corrupted
    {"28*", ZtResult::AUTH_FAILED},      // invalid authorization
    {"08*", ZtResult::CONNECTION_LOST},  // connection exception
    {"57P*", ZtResult::CONNECTION_LOST}, // operator intervention (shutdown)
    {"22*", ZtResult::INVALID_ARGUMENT}, // data exception
};

ZtResult::CodeID code_of(const char* sqlstate) {
    const ZtDbSqlNativeCode* row =
        sqlstate != nullptr ? ztdb_sql_find_code(native_codes, sqlstate) : nullptr;
    return row != nullptr ? row->code : ZtResult::FAILED;
}

// An int8 parameter or column in the binary wire format: eight bytes, most significant
// first.
struct Int8 {
    explicit Int8(std::int64_t value) {
        auto bits = static_cast<std::uint64_t>(value);
        for (int i = 7; i >= 0; --i) {
            bytes[i] = static_cast<char>(bits & 0xff);
            bits >>= 8;
        }
    }
    char bytes[8];
};

std::int64_t int8_of(const char* bytes) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return static_cast<std::int64_t>(bits);
}

std::string trimmed(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    // libpq's messages may span lines ("FATAL: ...\nDETAIL: ..."); one line reads better.
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return text;
}

// Notices (a warning before the server shuts down, say) are no business of the caller's
// output; what matters reaches it as the error of the service that met it.
void drop_notice(void*, const PGresult*) {}

// The connection-string parameter that says how the connection is pooled. libpq knows no
// such parameter, so it is taken out before libpq sees the string.
const char* const kPoolModeKey = "ztdb_pool_mode";

bool is_space(char c);

// Takes `key`'s value out of `conninfo` (a URI's query parameter or a keyword = value
// pair), leaving the rest as it was; false when it is not there.
bool take_parameter(std::string& conninfo, const std::string& key, std::string& value) {
    const bool uri = conninfo.compare(0, 13, "postgresql://") == 0 ||
                     conninfo.compare(0, 11, "postgres://") == 0;
    if (uri) {
        const std::size_t query = conninfo.find('?');
        if (query == std::string::npos) {
            return false;
        }
        std::string kept;
        bool found = false;
        std::size_t start = query + 1;
        while (start <= conninfo.size()) {
            const std::size_t end = std::min(conninfo.find('&', start), conninfo.size());
            const std::string pair = conninfo.substr(start, end - start);
            if (pair.compare(0, key.size() + 1, key + "=") == 0) {
                value = pair.substr(key.size() + 1);
                found = true;
            } else if (!pair.empty()) {
                kept += (kept.empty() ? "" : "&") + pair;
            }
            start = end + 1;
        }
        conninfo = conninfo.substr(0, query) + (kept.empty() ? "" : "?" + kept);
        return found;
    }
    // keyword = value pairs; a value may be quoted with '' and hold backslash escapes.
    std::size_t i = 0;
    while (i < conninfo.size()) {
        if (is_space(conninfo[i])) {
            ++i;
            continue;
        }
        const std::size_t pair_start = i;
        while (i < conninfo.size() && conninfo[i] != '=' && !is_space(conninfo[i])) {
            ++i;
        }
        const std::string name = conninfo.substr(pair_start, i - pair_start);
        while (i < conninfo.size() && (is_space(conninfo[i]) || conninfo[i] == '=')) {
            ++i;
        }
        std::string text;
        const bool quoted = i < conninfo.size() && conninfo[i] == '\'';
        for (i += quoted ? 1 : 0; i < conninfo.size(); ++i) {
            if (quoted ? conninfo[i] == '\'' : is_space(conninfo[i])) {
                break;
            }
            if (conninfo[i] == '\\' && i + 1 < conninfo.size()) {
                ++i;
            }
            text += conninfo[i];
        }
        i = std::min(i + (quoted ? 1 : 0), conninfo.size());
        if (name == key) {
            value = text;
            conninfo.erase(pair_start, i - pair_start);
            return true;
        }
    }
    return false;
}

// Whether the server's answer shows that a named statement did not stay with this
// connection: one this connection never prepared exists, or one it prepared is gone. A
// pooler in transaction mode, which hands the server connection to other clients between
// transactions, answers so.
bool statement_not_kept(const PGresult* result) {
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr &&
           (std::strcmp(state, "42P05") == 0 || std::strcmp(state, "26000") == 0);
}

// COPY's binary form: a header, then per row its number of fields and each field as its
// length and bytes, then -1.
const char kCopyHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";

void put_int(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

void put_field(std::string& out, const char* bytes, std::size_t length) {
    put_int(out, length, 4);
    out.append(bytes, length);
}

// Bulk appends wait in a table of the session's own, dropped at the commit, that holds each
// entry's place in the call; one statement then makes every item in that order. Appends
// move no entry and leave the table's change counter as it is.
const char* const kStagingSql =
    "CREATE TEMP TABLE IF NOT EXISTS ztdb_staging(n bigint, name bytea, payload bytea) "
    "ON COMMIT DROP; TRUNCATE ztdb_staging; "
    "COPY ztdb_staging(n, name, payload) FROM STDIN (FORMAT binary)";
const char* const kInsertStagedSql =
    "WITH made AS (INSERT INTO ztdb.items(parent, name, type, payload) "
    "SELECT $1, name, $2, payload FROM ztdb_staging ORDER BY n RETURNING id, position) "
    "SELECT id FROM made ORDER BY position";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// What a connection uses unless its connection string (or, where libpq reads one, the
// environment) says otherwise: seconds, not hours, before a silent server or network is
// given up.
struct ConnectionDefault {
    const char* keyword;
    const char* value;
    const char* environment; // the variable libpq reads it from, if any
};
const ConnectionDefault connection_defaults[] = {
    {"connect_timeout", "10", "PGCONNECT_TIMEOUT"},
    {"keepalives", "1", nullptr},
    {"keepalives_idle", "10", nullptr},
    {"keepalives_interval", "3", nullptr},
    {"keepalives_count", "3", nullptr},
    {"tcp_user_timeout", "15000", nullptr},
};

// The session's settings the module sets where nobody else did (the server's
// configuration, the role, or the connection's `options`): no session of the module holds
// rows for long when its client went silent, nor waits for ever on another's.
struct SessionDefault {
    const char* name;
    const char* value;
};
const SessionDefault session_defaults[] = {
    {"idle_in_transaction_session_timeout", "60s"},
    {"lock_timeout", "30s"},
};

// A pause of random length before a conflicting statement runs again, longer at each
// attempt, so that clients that met once do not meet again in step.
void pause_before_retry(int attempt) {
    thread_local std::minstd_rand random(std::random_device{}());
    const int most = 10 << std::min(attempt, 5);
    std::uniform_int_distribution<int> wait(1, most);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
}

// Where the password of a URI's user info lies: from the first ':' of the authority to its
// last '@', so that a password holding an unencoded '@' is taken whole. False when the
// URI holds none.
bool uri_password(const std::string& uri, std::size_t& begin, std::size_t& end) {
    const std::size_t start = uri.find("://") + 3;
    std::size_t authority_end = uri.find_first_of("/?", start);
    if (authority_end == std::string::npos) {
        authority_end = uri.size();
    }
    const std::size_t at = uri.rfind('@', authority_end);
    if (at == std::string::npos || at < start) {
        return false;
    }
    const std::size_t colon = uri.find(':', start);
    if (colon == std::string::npos || colon >= at) {
        return false;
    }
    begin = colon + 1;
    end = at;
    return true;
}

bool is_uri(const std::string& conninfo) {
    return conninfo.compare(0, 13, "postgresql://") == 0 ||
           conninfo.compare(0, 11, "postgres://") == 0;
}

} // namespace

// One reply of the server, cleared however the service ends.
struct ZtDbPgObj::Reply {
    Reply() = default;
    ~Reply() { PQclear(result); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    int rows() const { return PQntuples(result); }
    bool is_null(int row, int column) const { return PQgetisnull(result, row, column) != 0; }
    std::int64_t int8(int row, int column) const {
        return PQgetlength(result, row, column) == 8 ? int8_of(PQgetvalue(result, row, column)) : 0;
    }
    std::string bytes(int row, int column) const {
        return std::string(PQgetvalue(result, row, column),
                           static_cast<std::size_t>(PQgetlength(result, row, column)));
    }

    PGresult* result = nullptr;
};

const ZtString ZtDbPgObj::class_name_("ZtDbPgObj");

ZtDbPgObj::ZtDbPgObj() : ZtDbSqlObj(class_name_, "ztdbpg") {}

ZtDbPgObj::~ZtDbPgObj() {
    close();
    PQfreeCancel(cancel_.exchange(nullptr));
}

void ZtDbPgObj::interrupt() noexcept {
    if (PGcancel* cancel = cancel_.load()) {
        char error[256];
        PQcancel(cancel, error, sizeof error);
    }
}

void ZtDbPgObj::prepare_interrupt() {
    if (conn_ == cancel_for_) {
        return;
    }
    cancel_for_ = conn_;
    // The new one is in place before the old one goes, so that a handler never uses a
    // freed one.
    PQfreeCancel(cancel_.exchange(conn_ != nullptr ? PQgetCancel(conn_) : nullptr));
}

ZtResult ZtDbPgObj::reclaim_space(std::string& report) {
    ZtResult result = check_open();
    if (!result.ok()) {
        report = last_error().c_str();
        return result;
    }
    if (transaction_depth() > 0) {
        report = "the space cannot be given back inside a transaction";
        return fail(ZtResult::FAILED, report);
    }
    if (!(result = flush_pending()).ok()) {
        report = last_error().c_str();
        return result;
    }
    PGresult* reply = PQexec(conn_, "VACUUM ztdb.items");
    if (PQresultStatus(reply) != PGRES_COMMAND_OK) {
        report = trimmed(PQresultErrorMessage(reply));
        PQclear(reply);
        return fail(ZtResult::FAILED, "cannot reclaim space: " + report);
    }
    PQclear(reply);
    report = "the server marked the space of deleted rows for reuse (VACUUM ztdb.items; "
             "VACUUM FULL gives it back to the system but locks the table for every client: "
             "its administrator's choice)";
    return succeed();
}

std::string ZtDbPgObj::mask_password(const std::string& conninfo) {
    std::string out = conninfo;
    if (is_uri(conninfo)) {
        std::size_t begin = 0;
        std::size_t end = 0;
        if (uri_password(out, begin, end)) {
            out.replace(begin, end - begin, "***");
        }
        std::size_t query = out.find('?');
        while (query != std::string::npos) {
            const std::size_t key = query + 1;
            std::size_t next = out.find('&', key);
            const std::size_t stop = next == std::string::npos ? out.size() : next;
            const std::size_t equals = out.find('=', key);
            if (equals != std::string::npos && equals < stop &&
                out.compare(key, equals - key, "password") == 0) {
                out.replace(equals + 1, stop - equals - 1, "***");
                next = out.find('&', equals);
            }
            query = next;
        }
        return out;
    }
    // keyword = value pairs; a value may be quoted with '' and hold backslash escapes.
    std::string masked;
    std::size_t i = 0;
    while (i < conninfo.size()) {
        if (is_space(conninfo[i])) {
            masked += conninfo[i++];
            continue;
        }
        const std::size_t key_start = i;
        while (i < conninfo.size() && conninfo[i] != '=' && !is_space(conninfo[i])) {
            ++i;
        }
        const std::string key = conninfo.substr(key_start, i - key_start);
        while (i < conninfo.size() && (is_space(conninfo[i]) || conninfo[i] == '=')) {
            ++i;
        }
        masked += conninfo.substr(key_start, i - key_start);
        const std::size_t value_start = i;
        if (i < conninfo.size() && conninfo[i] == '\'') {
            ++i;
            while (i < conninfo.size() && conninfo[i] != '\'') {
                i += conninfo[i] == '\\' ? 2 : 1;
            }
            i = i < conninfo.size() ? i + 1 : conninfo.size();
        } else {
            while (i < conninfo.size() && !is_space(conninfo[i])) {
                i += conninfo[i] == '\\' ? 2 : 1;
            }
            i = i < conninfo.size() ? i : conninfo.size();
        }
        masked +=
            key == "password" ? std::string("***") : conninfo.substr(value_start, i - value_start);
    }
    return masked;
}

std::string ZtDbPgObj::redact(std::string message) const {
    for (const std::string& secret : secrets_) {
        for (std::size_t at = message.find(secret); at != std::string::npos;
             at = message.find(secret, at + 3)) {
            message.replace(at, secret.size(), "***");
        }
    }
    return message;
}

ZtResult ZtDbPgObj::lost(const char* doing) const {
    std::string message = std::string(doing) + ": the connection to the server was lost (" +
                          trimmed(PQerrorMessage(conn_)) + ")";
    if (transaction_depth() > 0) {
        message += "; the open transaction was rolled back: nothing of it was stored";
    }
    message += "; the next command reconnects";
    begin_pending_ = false;
    want_xid_ = false;
    xid_.clear();
    forget_levels();
    schema_level_ = 0;
    prepared_ = 0;
    return fail(ZtResult::CONNECTION_LOST, message);
}

std::string ZtDbPgObj::failed_earlier(const std::string& doing) const {
    // The server's reason for the failure, kept when it came: the end of a pipeline clears
    // the connection's own last error.
    std::string cause = failed_cause_;
    cause = cause.substr(0, cause.find('\n'));
    return doing + ": the transaction failed earlier" + (cause.empty() ? "" : " (" + cause + ")") +
           "; roll it back";
}

ZtResult ZtDbPgObj::fail_reply(const Reply& reply, const char* doing) const {
    if (PQstatus(conn_) == CONNECTION_BAD) {
        return lost(doing);
    }
    const char* state =
        reply.result != nullptr ? PQresultErrorField(reply.result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = reply.result != nullptr
                              ? PQresultErrorField(reply.result, PG_DIAG_MESSAGE_PRIMARY)
                              : nullptr;
    std::string message =
        std::string(doing) + ": " +
        (primary != nullptr ? std::string(primary) : trimmed(PQerrorMessage(conn_)));
    const ZtResult::CodeID code = code_of(state);
    const char* standby = PQparameterStatus(conn_, "in_hot_standby");
    const bool on_standby =
        code == ZtResult::READ_ONLY && standby != nullptr && std::strcmp(standby, "on") == 0;
    if (code == ZtResult::CONFLICT) {
        message += " (another client changed the same rows; try again)";
    } else if (code == ZtResult::LOCKED) {
        message += " (database is locked: another client holds the rows)";
    } else if (on_standby) {
        // The standby's own words name whatever statement met it first; what the user needs
        // is where to write instead.
        message = std::string(doing) + ": the server is a standby (read-only); connect to the " +
                  "primary, for instance with target_session_attrs=read-write in the " +
                  "connection string";
    }
    if (transaction_depth() > 0) {
        fail_level();
        failed_cause_ = primary != nullptr ? primary : trimmed(PQerrorMessage(conn_));
        // On a standby no transaction can write: what to do instead was said already.
        if (!on_standby) {
            message += "; the transaction failed and must be rolled back";
        }
    }
    return fail(code, message, state != nullptr ? state : "");
}

ZtResult ZtDbPgObj::connect_failed(const char* doing) const {
    const std::string libpq = trimmed(PQerrorMessage(conn_));
    ZtResult::CodeID code = ZtResult::CONNECTION_REFUSED;
    if (PQconnectionNeedsPassword(conn_) != 0 ||
        libpq.find("authentication failed") != std::string::npos ||
        libpq.find("no password supplied") != std::string::npos ||
        libpq.find("pg_hba.conf") != std::string::npos) {
        code = ZtResult::AUTH_FAILED;
    } else if (libpq.find("database \"") != std::string::npos &&
               libpq.find("does not exist") != std::string::npos) {
        code = ZtResult::NOT_FOUND;
    }
    return fail(code, std::string(doing) + " " + location_.c_str() + ": " + libpq);
}

ZtResult ZtDbPgObj::open(const ZtString& conninfo, OpenMode mode) {
    close();
    conninfo_ = conninfo.c_str();
    location_ = mask_password(conninfo_).c_str();
    secrets_.clear();
    std::string pooling;
    per_transaction_ = false;
    if (take_parameter(conninfo_, kPoolModeKey, pooling)) {
        if (pooling != "session" && pooling != "transaction") {
            const std::string message = std::string(kPoolModeKey) + " must be session or " +
                                        "transaction, not \"" + pooling + "\"";
            conninfo_.clear();
            location_ = "";
            return fail(ZtResult::INVALID_ARGUMENT, message);
        }
        per_transaction_ = pooling == "transaction";
    }
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo_.c_str(), &parse_error);
    if (options == nullptr) {
        std::string message = "malformed connection string " + std::string(location_.c_str());
        if (parse_error != nullptr) {
            message += ": " + trimmed(parse_error);
            PQfreemem(parse_error);
        }
        // The parser may quote any part of the string; keep the password out.
        const std::string masked = location_.c_str();
        location_ = "";
        conninfo_.clear();
        return fail(ZtResult::INVALID_ARGUMENT, message.find("password") != std::string::npos
                                                    ? "malformed connection string " + masked
                                                    : message);
    }
    std::string server_options;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr &&
            std::strlen(option->val) >= 3) {
            secrets_.emplace_back(option->val);
        }
        if (std::strcmp(option->keyword, "options") == 0 && option->val != nullptr) {
            server_options = option->val;
        }
    }
    PQconninfoFree(options);
    if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && std::strlen(env) >= 3) {
        secrets_.emplace_back(env);
    }
    // libpq ends the password at the first '@' and takes the rest as the host, which its
    // messages then quote: every part after an '@' is a secret too.
    std::size_t begin = 0;
    std::size_t end = 0;
    if (is_uri(conninfo_) && uri_password(conninfo_, begin, end)) {
        const std::string password = conninfo_.substr(begin, end - begin);
        for (std::size_t at = 0; at != std::string::npos; at = password.find('@', at + 1)) {
            const std::string part = password.substr(at == 0 ? 0 : at + 1);
            if (part.size() >= 3) {
                secrets_.push_back(part);
            }
        }
    }

    if (server_options.empty()) {
        const char* env = std::getenv("PGOPTIONS");
        server_options = env != nullptr ? env : "";
    }
    if (lock_timeout_ms_ > 0) {
        // A writer waits for another client's lock as long as the busy timeout says, then
        // is refused as locked; PQreset keeps the setting for a new connection.
        server_options += (server_options.empty() ? "" : " ") + std::string("-c lock_timeout=") +
                          std::to_string(lock_timeout_ms_);
    }
    if (per_transaction_) {
        // Behind a pooler a setting of the session would stay on the server connection for
        // the clients after this one: the defaults go as startup options instead, before
        // the caller's own, which override them. A pooler that drops startup options
        // (pgbouncer with ignore_startup_parameters = options) leaves the server's settings.
        std::string defaults;
        for (const SessionDefault& setting : session_defaults) {
            defaults += std::string("-c ") + setting.name + "=" + setting.value + " ";
        }
        server_options = defaults + server_options;
    }
    server_options_ = server_options;
    // Read-only by the object's own transactions and its own refusals, not by a setting of
    // the session, which a pooler would hand on to another client.
    read_only_ = mode == READ_ONLY;
    std::random_device random;
    writer_ = static_cast<std::int64_t>(((static_cast<std::uint64_t>(random()) << 32) ^ random()) &
                                        0x7fffffffffffffffULL);
    const ZtResult connected = connect(primary_wait_ms_, "cannot connect to");
    if (!connected.ok()) {
        if (conn_ != nullptr) {
            PQfinish(conn_);
            conn_ = nullptr;
        }
        conninfo_.clear();
        location_ = "";
        read_only_ = false;
        return connected;
    }
    set_db_key(std::make_unique<ZtDbSqlDBKey>(location_));
    return succeed();
}

ZtResult ZtDbPgObj::configure_session() const {
    // The settings go with the session's first statement, in its round trip; behind a
    // pooler in transaction mode the startup options hold them.
    setup_pending_ = !per_transaction_;
    return succeed();
}

const char* ZtDbPgObj::setup_sql() {
    static const std::string sql = [] {
        std::string text = "SELECT set_config(s.name, d.value, false) FROM (VALUES ";
        for (const SessionDefault& setting : session_defaults) {
            text += std::string(&setting == session_defaults ? "" : ", ") + "('" + setting.name +
                    "', '" + setting.value + "')";
        }
        return text + ") AS d(name, value) JOIN pg_settings s ON s.name = d.name " +
               "WHERE s.source = 'default'";
    }();
    return sql.c_str();
}

ZtResult ZtDbPgObj::open_location(const std::string& location, const OpenOptions& options) {
    lock_timeout_ms_ = std::max(options.busy_timeout_ms, 1);
    set_primary_wait(options.primary_wait_ms);
    return open(location.c_str(), options.read_only ? READ_ONLY : READ_WRITE);
}

bool ZtDbPgObj::has_feature(Feature feature) const {
    return feature == Feature::PIPELINING || feature == Feature::RETRY_ON_CONFLICT ||
           ZtDbSqlObj::has_feature(feature);
}

const char* ZtDbPgObj::entry_tag() const {
    return "ZtDbPgEntry";
}

const char* ZtDbPgObj::table_tag() const {
    return "ZtDbPgTable";
}

void ZtDbPgObj::close() {
    if (conn_ != nullptr) {
        // The server rolls back an open transaction when the connection ends.
        PQfinish(conn_);
        conn_ = nullptr;
    }
    conninfo_.clear();
    location_ = "";
    set_db_key(nullptr);
    read_only_ = false;
    per_transaction_ = false;
    setup_pending_ = false;
    begin_pending_ = false;
    want_xid_ = false;
    xid_.clear();
    prepared_ = 0;
    schema_ready_ = false;
    changes_ready_ = false;
    schema_level_ = 0;
    forget_levels();
}

ZtResult ZtDbPgObj::reconnect() const {
    return connect(primary_wait_ms_, "cannot reconnect to");
}

bool ZtDbPgObj::takes_writes() const {
    // Both are reported by the server as they change: a promoted standby says so at once.
    const char* standby = PQparameterStatus(conn_, "in_hot_standby");
    const char* setting = PQparameterStatus(conn_, "default_transaction_read_only");
    return (standby == nullptr || std::strcmp(standby, "on") != 0) &&
           (setting == nullptr || std::strcmp(setting, "on") != 0);
}

ZtResult ZtDbPgObj::connect(int wait_ms, const char* doing) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    // A writer waits for a server that takes writes; a reader takes any server.
    const bool want_primary = wait_ms > 0 && !read_only_;
    for (int attempt = 0;; ++attempt) {
        if (conn_ == nullptr) {
            // The defaults come before the connection string, which overrides them; the
            // server's options after it, which hold its own.
            std::vector<const char*> keywords;
            std::vector<const char*> values;
            for (const ConnectionDefault& setting : connection_defaults) {
                if (setting.environment == nullptr || std::getenv(setting.environment) == nullptr) {
                    keywords.push_back(setting.keyword);
                    values.push_back(setting.value);
                }
            }
            keywords.insert(keywords.end(), {"dbname", "options", nullptr});
            values.insert(values.end(), {conninfo_.c_str(), server_options_.c_str(), nullptr});
            conn_ = PQconnectdbParams(keywords.data(), values.data(), 1);
            if (conn_ == nullptr) {
                return fail(ZtResult::NO_MEMORY, "cannot connect: out of memory");
            }
            PQsetNoticeReceiver(conn_, drop_notice, nullptr);
        } else if (attempt > 0 || PQstatus(conn_) != CONNECTION_OK || !takes_writes()) {
            PQreset(conn_);
        }
        prepared_ = 0;
        schema_ready_ = false;
        changes_ready_ = false;
        const bool up = PQstatus(conn_) == CONNECTION_OK;
        if (up && (!want_primary || takes_writes())) {
            return configure_session();
        }
        if (Clock::now() >= deadline) {
            const ZtResult result =
                up ? fail(ZtResult::READ_ONLY, std::string(doing) + " " + location_.c_str() +
                                                   ": the server takes no writes (a standby)")
                   : connect_failed(doing);
            if (wait_ms > 0) {
                char waited[64];
                std::snprintf(waited, sizeof waited, "; no primary within %g s", wait_ms / 1000.0);
                return fail(result.code(), last_error().c_str() + std::string(waited));
            }
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

ZtResult ZtDbPgObj::wait_for_primary(int ms) {
    ZtResult result = check_open();
    if (!result.ok() || read_only_ || (PQstatus(conn_) == CONNECTION_OK && takes_writes())) {
        return result;
    }
    if (transaction_depth() > 0) {
        return fail(ZtResult::FAILED, "cannot wait for a primary inside a transaction");
    }
    return connect(ms, "cannot reconnect to");
}

bool ZtDbPgObj::met_no_primary() const {
    const ZtResult::CodeID code = last_result().code();
    return !read_only_ && (code == ZtResult::READ_ONLY || code == ZtResult::CONNECTION_LOST ||
                           code == ZtResult::CONNECTION_REFUSED);
}

ZtResult ZtDbPgObj::check_open() const {
    if (conn_ == nullptr) {
        return fail(ZtResult::FAILED, "the database is not open");
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        // A new connection holds nothing of the transaction the old one had open.
        if (transaction_depth() > 0) {
            return lost("cannot go on");
        }
        return reconnect();
    }
    return succeed();
}

ZtResult ZtDbPgObj::run(int statement, int n_params, const char* const* values, const int* lengths,
                        const char* doing, Reply& reply) const {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (level_failed()) {
        return fail(ZtResult::FAILED, failed_earlier(doing));
    }
    static const int formats[4] = {1, 1, 1, 1};
    const auto answered = [&reply] {
        const ExecStatusType status = PQresultStatus(reply.result);
        return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    };
    const bool unprepared = !per_transaction_ && (prepared_ & (1U << statement)) == 0;
    if (unprepared || has_pending()) {
        // Kept, so that what a pooler refused outside a transaction goes again, whole.
        const bool setup = setup_pending_;
        const VersionRead reads[] = {version_read(Around::BEFORE_NEXT),
                                     version_read(Around::AFTER_NEXT)};
        for (int attempt = 0;; ++attempt) {
            Reply parse;
            bool again = false;
            result =
                exec_pipelined(statement, n_params, values, lengths, doing, parse, reply, again);
            if (!again) {
                if (!result.ok() || answered()) {
                    return result;
                }
                const bool parsed =
                    parse.result == nullptr || PQresultStatus(parse.result) == PGRES_COMMAND_OK;
                return fail_reply(parsed ? reply : parse, doing);
            }
            if (!result.ok()) {
                return result;
            }
            if (attempt > 0) {
                return fail_reply(reply, doing);
            }
            setup_pending_ = setup;
            version_read(Around::BEFORE_NEXT) = reads[0];
            version_read(Around::AFTER_NEXT) = reads[1];
        }
    } else if (!per_transaction_) {
        const std::string name = "ztdb_" + std::to_string(static_cast<int>(statement));
        PQclear(reply.result);
        reply.result = PQexecPrepared(conn_, name.c_str(), n_params, values, lengths, formats, 1);
        if (answered()) {
            return succeed();
        }
        result = statement_lost(reply, doing);
        if (!per_transaction_ || !result.ok()) {
            return result;
        }
    }
    // The statement whole, with its parameters: nothing of it outlives the transaction.
    const StatementText& text = statement_text[statement];
    PQclear(reply.result);
    reply.result = PQexecParams(conn_, text.sql, n_params,
                                reinterpret_cast<const Oid*>(n_params > 0 ? text.types : nullptr),
                                values, lengths, formats, 1);
    return answered() ? succeed() : fail_reply(reply, doing);
}

const char* ZtDbPgObj::begin_sql() const {
    // The outermost level sees one snapshot, so that a row another client changed since it
    // began is refused with CONFLICT instead of overwritten.
    return read_only_ ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"
                      : "BEGIN ISOLATION LEVEL REPEATABLE READ";
}

ZtResult ZtDbPgObj::flush_pending() const {
    if (!has_pending()) {
        return succeed();
    }
    // Before a statement sent by other means (COPY, a nesting step): what waits goes in
    // one round trip of its own.
    Reply parse;
    Reply reply;
    bool again = false;
    return exec_pipelined(-1, 0, nullptr, nullptr, "", parse, reply, again);
}

bool ZtDbPgObj::has_pending() const {
    const auto carried = [this](Around where) {
        const VersionRead& read = version_read(where);
        return read.wanted && !read.done && schema_ready_;
    };
    return setup_pending_ || begin_pending_ || want_xid_ || carried(Around::BEFORE_NEXT) ||
           carried(Around::AFTER_NEXT);
}

ZtResult ZtDbPgObj::exec_pipelined(int statement, int n_params, const char* const* values,
                                   const int* lengths, const char* main_doing, Reply& parse,
                                   Reply& reply, bool& again, const char* step) const {
    again = false;
    // What waits to go with the statement goes in its round trip, in this order: the
    // session's settings, the transaction's BEGIN, the version read before it; after it,
    // the version read after it and the transaction's id. Without a statement (-1, no
    // step) what waits goes alone.
    enum Part { SETUP, BEGIN, BEFORE, MAIN, AFTER, XID, PARTS };
    struct Sent {
        bool sent = false;
        int statement = -1; // prepared here when >= 0
        Reply parse;
        Reply reply;
    } parts[PARTS];
    static const int formats[4] = {1, 1, 1, 1};
    std::uint32_t preparing = 0;
    bool sent = PQenterPipelineMode(conn_) == 1;
    const auto send_sql = [&](Part part, const char* sql) {
        sent = sent && PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        parts[part].sent = true;
    };
    const auto send = [&](Part part, int which, int n, const char* const* params,
                          const int* sizes) {
        const StatementText& text = statement_text[which];
        const Oid* types = reinterpret_cast<const Oid*>(n > 0 ? text.types : nullptr);
        const std::string name = "ztdb_" + std::to_string(which);
        if (!per_transaction_ && ((prepared_ | preparing) & (1U << which)) == 0) {
            sent = sent && PQsendPrepare(conn_, name.c_str(), text.sql, n, types) == 1;
            parts[part].statement = which;
            preparing |= 1U << which; // once, for a statement sent twice
        }
        sent = sent &&
               (per_transaction_
                    ? PQsendQueryParams(conn_, text.sql, n, types, params, sizes, formats, 1)
                    : PQsendQueryPrepared(conn_, name.c_str(), n, params, sizes, formats, 1)) == 1;
        parts[part].sent = true;
    };
    const int version_statement = changes_ready_ ? TABLE_VERSION : TABLE_VERSION_BEFORE_CHANGES;
    const auto send_version = [&](Part part, Around where) {
        const VersionRead& read = version_read(where);
        if (read.wanted && !read.done && schema_ready_) {
            const Int8 id(read.table); // libpq copies the value as it sends
            const char* params[] = {id.bytes};
            const int sizes[] = {8};
            send(part, version_statement, 1, params, sizes);
        }
    };
    // Before a BEGIN the settings end their own transaction at a sync point of their own,
    // so that they stay whatever becomes of the transaction that follows (libpq sends what
    // it holds at each sync point: two writes). Otherwise they share the statement's
    // transaction, and go again with the next statement when that one fails.
    const bool setup_alone = setup_pending_ && begin_pending_;
    if (setup_pending_) {
        send_sql(SETUP, setup_sql());
        if (setup_alone) {
            sent = sent && PQpipelineSync(conn_) == 1;
        }
    }
    if (begin_pending_) {
        send_sql(BEGIN, begin_sql());
    }
    send_version(BEFORE, Around::BEFORE_NEXT);
    if (step != nullptr) {
        send_sql(MAIN, step);
    } else if (statement >= 0) {
        send(MAIN, statement, n_params, values, lengths);
    }
    send_version(AFTER, Around::AFTER_NEXT);
    if (want_xid_) {
        send(XID, TRANSACTION_ID, 0, nullptr, nullptr);
    }
    sent = sent && PQpipelineSync(conn_) == 1;
    setup_pending_ = false;
    begin_pending_ = false;
    want_xid_ = false;
    // Every answer up to the sync point is read, so that the connection leaves pipeline
    // mode clean.
    if (sent) {
        const auto next = [this](Reply& into) {
            into.result = PQgetResult(conn_);
            PQclear(PQgetResult(conn_)); // the end of this query's answers
        };
        for (Sent& part : parts) {
            if (part.sent && part.statement >= 0) {
                next(part.parse);
            }
            if (part.sent) {
                next(part.reply);
            }
            if (&part == &parts[SETUP] && part.sent && setup_alone) {
                PQclear(PQgetResult(conn_)); // its sync point
            }
        }
        for (PGresult* rest = PQgetResult(conn_); rest != nullptr; rest = PQgetResult(conn_)) {
            const bool synced = PQresultStatus(rest) == PGRES_PIPELINE_SYNC;
            PQclear(rest);
            if (synced) {
                break;
            }
        }
    }
    PQexitPipelineMode(conn_);
    for (const Sent& part : parts) {
        if (part.statement >= 0 && PQresultStatus(part.parse.result) == PGRES_COMMAND_OK) {
            prepared_ |= 1U << part.statement;
        }
    }
    // The first part that failed: every part after it was skipped by the server.
    const char* const doing[PARTS] = {"cannot set up the session",       step_doing(Step::BEGIN),
                                      "cannot read the table's version", main_doing,
                                      "cannot read the table's version", step_doing(Step::COMMIT)};
    int failed = PARTS;
    const Reply* failure = &parts[MAIN].reply;
    for (int part = 0; sent && part < PARTS && failed == PARTS; ++part) {
        const Sent& at = parts[part];
        if (!at.sent) {
            continue;
        }
        if (at.statement >= 0 && PQresultStatus(at.parse.result) != PGRES_COMMAND_OK) {
            failed = part;
            failure = &at.parse;
        } else if (PQresultStatus(at.reply.result) != PGRES_TUPLES_OK &&
                   PQresultStatus(at.reply.result) != PGRES_COMMAND_OK) {
            failed = part;
            failure = &at.reply;
        }
    }
    if (parts[SETUP].sent && !setup_alone && failed != PARTS && failed > SETUP) {
        setup_pending_ = !per_transaction_; // undone with the statement's transaction
    }
    if (failed != PARTS && statement_not_kept(failure->result)) {
        // A pooler shares the server connection: see statement_lost().
        again = true;
        return statement_lost(*failure, doing[failed]);
    }
    // A failure before the statement is the answer, as is one after it inside a
    // transaction, which the server has failed; the caller reads the statement's own.
    ZtResult answer;
    if (!sent) {
        failed = SETUP;
        answer = fail_reply(parts[MAIN].reply, main_doing);
    } else if (failed < MAIN || (failed > MAIN && failed != PARTS && transaction_depth() > 0)) {
        answer = fail_reply(*failure, doing[failed]);
    }
    const ZtDbSqlError first = last_failure();
    // The version reads are over whatever happened.
    for (const Part part : {BEFORE, AFTER}) {
        VersionRead& read = version_read(part == BEFORE ? Around::BEFORE_NEXT : Around::AFTER_NEXT);
        if (!parts[part].sent) {
            continue;
        }
        read.wanted = false;
        read.done = true;
        if (failed <= part && !answer.ok()) {
            read.error = first;
        } else if (failed < part) {
            read.error.result = ZtResult(ZtResult::FAILED);
            read.error.message = std::string(doing[part]) + ": the statement before it failed";
        } else if (failed == part) {
            fail_reply(parts[part].reply, doing[part]);
            read.error = last_failure();
        } else if (parts[part].reply.rows() == 0) {
            read.error.result = ZtResult(ZtResult::NOT_FOUND);
            read.error.message = "no table item " + id_text(read.table);
        } else {
            read.version = parts[part].reply.int8(0, 0);
        }
    }
    if (parts[XID].sent && failed > XID && parts[XID].reply.rows() == 1 &&
        !parts[XID].reply.is_null(0, 0)) {
        xid_ = parts[XID].reply.bytes(0, 0);
    }
    // The statement's own answers go to the caller, which reads them.
    std::swap(parse.result, parts[MAIN].parse.result);
    std::swap(reply.result, parts[MAIN].reply.result);
    if (!answer.ok()) {
        return fail(first.result.code(), first.message, first.native);
    }
    return succeed();
}

ZtResult ZtDbPgObj::statement_lost(const Reply& reply, const char* doing) const {
    if (!statement_not_kept(reply.result)) {
        return fail_reply(reply, doing);
    }
    // From now on every statement goes whole. Outside a transaction nothing ran, so the
    // caller sends it again; inside one the error has failed the transaction.
    per_transaction_ = true;
    prepared_ = 0;
    if (transaction_depth() == 0) {
        return succeed();
    }
    const ZtResult failed = fail_reply(reply, doing);
    return fail(failed.code(),
                last_error().c_str() +
                    std::string("; the server connection is shared by a pooler in transaction "
                                "mode: add ") +
                    kPoolModeKey + "=transaction to the connection string");
}

ZtResult ZtDbPgObj::run_write(int statement, int n_params, const char* const* values,
                              const int* lengths, const char* doing, Reply& reply) {
    if (read_only_ && transaction_depth() == 0) {
        // In a read-only transaction of its own, which the server refuses to write.
        ZtResult result = begin_transaction();
        if (result.ok()) {
            const ZtResult kept = run(statement, n_params, values, lengths, doing, reply);
            const std::string message = last_error().c_str();
            rollback_transaction();
            result = kept.code() == ZtResult::READ_ONLY
                         ? fail(ZtResult::READ_ONLY,
                                std::string(doing) + ": the connection is read-only")
                         : fail(kept.code(), message);
        }
        return result;
    }
    ZtResult result = ensure_schema(true);
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth() > 0) {
        // The transaction's id comes back with its first write, for a commit cut off.
        want_xid_ = xid_.empty();
        const ZtResult result = run(statement, n_params, values, lengths, doing, reply);
        want_xid_ = false;
        return result;
    }
    // Outside a transaction the statement gets one of its own: a commit cut off is then
    // resolved rather than guessed, a conflict with another client is safe to run again, a
    // few times, after a pause, and so is a refusal by a server that takes no writes, once,
    // with a wait for a primary.
    bool waited = false;
    for (int attempt = 0;; ++attempt) {
        result = begin_transaction();
        if (result.ok()) {
            result = run(statement, n_params, values, lengths, doing, reply);
        }
        if (result.ok()) {
            result = commit_transaction();
        }
        if (result.ok()) {
            return result;
        }
        if (transaction_depth() > 0) {
            undo_transaction();
        }
        if (result.code() == ZtResult::READ_ONLY && primary_wait_ms_ > 0 && !waited) {
            waited = true;
            const std::string refusal = last_error().c_str();
            if (!wait_for_primary(primary_wait_ms_).ok()) {
                return fail(last_result().code(), refusal + "; " + last_error().c_str());
            }
            continue;
        }
        if (result.code() != ZtResult::CONFLICT || attempt == 5) {
            return result;
        }
        ++retries_;
        pause_before_retry(attempt);
    }
}

ZtResult ZtDbPgObj::ensure_schema(bool create) const {
    if (schema_ready_ && (changes_ready_ || !create)) {
        return succeed();
    }
    Reply reply;
    ZtResult result = run(SCHEMA_EXISTS, 0, nullptr, nullptr, "cannot read the schema", reply);
    if (!result.ok()) {
        return result;
    }
    read_schema(reply);
    // A schema of an earlier version is read as it is; its first write here completes it.
    if (schema_ready_ && (changes_ready_ || !create)) {
        return succeed();
    }
    if (!create) {
        return fail(ZtResult::NOT_FOUND, "the database holds no items yet");
    }
    return create_schema();
}

void ZtDbPgObj::read_schema(const Reply& reply) const {
    const auto yes = [&](int column) {
        return reply.rows() == 1 && PQgetlength(reply.result, 0, column) == 1 &&
               PQgetvalue(reply.result, 0, column)[0] != 0;
    };
    schema_ready_ = yes(0);
    changes_ready_ = yes(1);
}

ZtResult ZtDbPgObj::create_schema() const {
    if (read_only_) {
        return fail(ZtResult::READ_ONLY, "cannot create the item table: the connection is "
                                         "read-only");
    }
    const ZtResult begun = flush_pending();
    if (!begun.ok()) {
        return begun;
    }
    Reply reply;
    reply.result = PQexec(conn_, schema_sql);
    if (PQresultStatus(reply.result) != PGRES_COMMAND_OK &&
        PQresultStatus(reply.result) != PGRES_TUPLES_OK) {
        return fail_reply(reply, "cannot create the item table");
    }
    schema_ready_ = true;
    changes_ready_ = true;
    // A rollback of the transaction level that made it takes the schema away again.
    schema_level_ = transaction_depth();
    return succeed();
}

bool ZtDbPgObj::is_read_only() const {
    return conn_ == nullptr || read_only_ || !takes_writes();
}

ZtResult ZtDbPgObj::fetch_item(std::int64_t id, Item& item) const {
    ZtResult result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND
                   ? fail(ZtResult::NOT_FOUND, "no item " + id_text(id))
                   : result;
    }
    const Int8 key(id);
    const char* values[] = {key.bytes};
    const int lengths[] = {8};
    Reply reply;
    const std::string doing = "cannot read item " + id_text(id);
    result = run(SELECT_ITEM, 1, values, lengths, doing.c_str(), reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 0) {
        return fail(ZtResult::NOT_FOUND, "no item " + id_text(id));
    }
    item.name = reply.bytes(0, 0);
    item.type = reply.bytes(0, 1);
    item.payload = reply.bytes(0, 2);
    item.has_parent = !reply.is_null(0, 3);
    item.parent = item.has_parent ? reply.int8(0, 3) : 0;
    return succeed();
}

ZtResult ZtDbPgObj::change_item(Change change, std::int64_t id, const ZtString* text) {
    static const int statements[] = {SET_NAME, SET_PAYLOAD, DELETE_ITEM};
    static const char* const doing[] = {"cannot rename", "cannot replace", "cannot delete"};
    const auto which = static_cast<std::size_t>(change);
    const std::string what = std::string(doing[which]) + " item " + id_text(id);
    const Int8 key(id);
    const Int8 writer(writer_);
    // The second value is the text, or for a removal the writer that counts it.
    const char* values[] = {key.bytes, text != nullptr ? text->c_str() : writer.bytes};
    const int lengths[] = {8, text != nullptr ? static_cast<int>(std::strlen(text->c_str())) : 8};
    Reply reply;
    ZtResult result = run_write(statements[which], 2, values, lengths, what.c_str(), reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() != 1 || reply.int8(0, 0) == 0) {
        return fail(ZtResult::NOT_FOUND, what + ": no such item");
    }
    return succeed();
}

ZtResult ZtDbPgObj::insert_item(const ZtDbSqlItemKey* parent, const char* name, const char* type,
                                const char* payload, std::int64_t& id) {
    const Int8 parent_id(parent != nullptr ? parent->id() : 0);
    const char* values[] = {parent != nullptr ? parent_id.bytes : nullptr, name, type, payload};
    const int lengths[] = {8, static_cast<int>(std::strlen(name)),
                           static_cast<int>(std::strlen(type)),
                           static_cast<int>(std::strlen(payload))};
    Reply reply;
    const ZtResult result = run_write(INSERT_ITEM, 4, values, lengths, "cannot append", reply);
    if (!result.ok()) {
        if (result.code() == ZtResult::NOT_FOUND && parent != nullptr) {
            return fail(ZtResult::NOT_FOUND,
                        "cannot append: no table item " + id_text(parent->id()) +
                            (level_failed() ? "; the transaction failed and must be "
                                              "rolled back"
                                            : ""));
        }
        return result;
    }
    id = reply.int8(0, 0);
    return succeed();
}

ZtResult ZtDbPgObj::copy_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                                 const ZtDbSqlItemKey* parent, std::vector<std::int64_t>& ids) {
    const ZtResult begun = flush_pending();
    if (!begun.ok()) {
        return begun;
    }
    Reply reply;
    reply.result = PQexec(conn_, kStagingSql);
    if (PQresultStatus(reply.result) != PGRES_COPY_IN) {
        return fail_reply(reply, "cannot append");
    }
    // Sent in pieces of about a megabyte, so that memory stays flat whatever the count.
    std::string data(kCopyHeader, sizeof kCopyHeader - 1);
    bool sent = true;
    for (std::size_t i = 0; i < entries.size() && sent; ++i) {
        put_int(data, 3, 2);
        put_int(data, 8, 4);
        put_int(data, i, 8);
        const char* name = entries[i]->name().c_str();
        const char* payload = entries[i]->payload().c_str();
        put_field(data, name, std::strlen(name));
        put_field(data, payload, std::strlen(payload));
        if (data.size() >= (1U << 20)) {
            sent = PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
            data.clear();
        }
    }
    put_int(data, 0xffff, 2);
    sent = sent && PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
    sent = PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent") == 1 && sent;
    PQclear(reply.result);
    reply.result = PQgetResult(conn_);
    const bool copied = PQresultStatus(reply.result) == PGRES_COMMAND_OK;
    for (PGresult* rest = PQgetResult(conn_); rest != nullptr; rest = PQgetResult(conn_)) {
        PQclear(rest);
    }
    if (!copied || !sent) {
        return fail_reply(reply, "cannot append");
    }
    static const int formats[2] = {1, 1};
    static const Oid types[] = {INT8_OID, TEXT_OID};
    const Int8 parent_id(parent != nullptr ? parent->id() : 0);
    const char* type = entry_tag();
    const char* values[] = {parent != nullptr ? parent_id.bytes : nullptr, type};
    const int lengths[] = {8, static_cast<int>(std::strlen(type))};
    PQclear(reply.result);
    reply.result = PQexecParams(conn_, kInsertStagedSql, 2, types, values, lengths, formats, 1);
    if (PQresultStatus(reply.result) != PGRES_TUPLES_OK ||
        reply.rows() != static_cast<int>(entries.size())) {
        return fail_reply(reply, "cannot append");
    }
    for (int row = 0; row < reply.rows(); ++row) {
        ids.push_back(reply.int8(row, 0));
    }
    return succeed();
}

ZtResult ZtDbPgObj::append_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                                   const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids) {
    ZtResult result = check_open();
    const ZtDbSqlItemKey* parent = ZtDbSqlItemKey::cast(table_key);
    if (result.ok() && table_key != nullptr && parent == nullptr) {
        result = fail(ZtResult::INVALID_ARGUMENT, "the key is not a ZtDbSqlItemKey");
    }
    for (std::size_t i = 0; result.ok() && i < entries.size(); ++i) {
        if (entries[i] == nullptr) {
            result = fail(ZtResult::INVALID_ARGUMENT, "cannot append a null entry");
        }
    }
    if (result.ok() && level_failed()) {
        result = fail(ZtResult::FAILED, failed_earlier("cannot append"));
    }
    if (result.ok()) {
        result = ensure_schema(true);
    }
    if (!result.ok()) {
        return result;
    }
    const bool own = transaction_depth() == 0;
    if (own && !(result = begin_transaction()).ok()) {
        return result;
    }
    std::vector<std::int64_t> made;
    made.reserve(entries.size());
    result = copy_entries(entries, parent, made);
    if (own && transaction_depth() > 0) {
        const ZtResult ended = result.ok() ? commit_transaction() : ZtResult();
        if (!result.ok() || !ended.ok()) {
            undo_transaction();
            return last_result();
        }
    }
    if (!result.ok()) {
        return result;
    }
    ids.swap(made);
    return succeed();
}

ZtResult ZtDbPgObj::run_step(Step step) {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    // The outermost level sees one snapshot, so that a row another client changed since it
    // began is refused with CONFLICT instead of overwritten.
    if (step == Step::BEGIN) {
        begin_pending_ = true;
        return succeed();
    }
    if (begin_pending_ && (step == Step::COMMIT || step == Step::ROLLBACK)) {
        // Nothing of the transaction reached the server.
        begin_pending_ = false;
        return succeed();
    }
    if (step == Step::COMMIT) {
        return commit();
    }
    result = flush_pending();
    if (!result.ok()) {
        return result;
    }
    Reply reply;
    reply.result = PQexec(conn_, step_sql(step));
    if (PQresultStatus(reply.result) == PGRES_COMMAND_OK) {
        return succeed();
    }
    return fail_reply(reply, step_doing(step));
}

ZtResult ZtDbPgObj::commit() {
    // The transaction's id (none when it wrote nothing) and session, by which the outcome
    // of a commit cut off is asked of the server afterwards: known before COMMIT goes out,
    // most often read with the transaction's first write.
    if (xid_.empty()) {
        Reply id;
        const ZtResult result =
            run(TRANSACTION_ID, 0, nullptr, nullptr, step_doing(Step::COMMIT), id);
        if (!result.ok()) {
            return result;
        }
        xid_ = id.rows() == 1 && !id.is_null(0, 0) ? id.bytes(0, 0) : "";
    }
    const std::string xid = xid_;
    const int backend = PQbackendPID(conn_);
    // A version read asked for goes with the COMMIT, before it.
    Reply reply;
    ZtResult sent;
    if (has_pending()) {
        Reply parse;
        bool again = false;
        sent = exec_pipelined(0, 0, nullptr, nullptr, step_doing(Step::COMMIT), parse, reply, again,
                              step_sql(Step::COMMIT));
    } else {
        reply.result = PQexec(conn_, step_sql(Step::COMMIT));
    }
    if (PQresultStatus(reply.result) == PGRES_COMMAND_OK) {
        xid_.clear();
        return succeed();
    }
    if (!xid.empty() && PQstatus(conn_) == CONNECTION_BAD) {
        return resolve_commit(xid, backend);
    }
    return sent.ok() ? fail_reply(reply, step_doing(Step::COMMIT)) : sent;
}

ZtResult ZtDbPgObj::resolve_commit(const std::string& xid, int backend_pid) {
    const std::string head =
        "cannot commit: the connection to the server was lost during the commit (" +
        trimmed(PQerrorMessage(conn_)) + ")";
    const std::string unknown = ": the outcome is unknown: check before retrying";
    // Whatever the server says, the transaction's levels are over; only a commit it made
    // leaves them for the layer to end as committed.
    const auto ended = [this](ZtResult::CodeID code, const std::string& message) {
        forget_levels();
        schema_level_ = 0;
        return fail(code, message);
    };
    if (!reconnect().ok()) {
        return ended(ZtResult::OUTCOME_UNKNOWN,
                     head + "; the server cannot be reached to ask whether it was committed (" +
                         last_error().c_str() + ")" + unknown);
    }
    const std::string pid = std::to_string(backend_pid);
    const char* values[] = {xid.c_str(), pid.c_str()};
    // The old session may not have seen its end yet: it is ended (if it still runs the
    // transaction), and the status asked again, for a bounded while.
    for (int attempt = 0; attempt < 50; ++attempt) {
        Reply status;
        status.result = PQexecParams(conn_, "SELECT pg_xact_status($1::xid8)", 1, nullptr, values,
                                     nullptr, nullptr, 0);
        if (PQresultStatus(status.result) != PGRES_TUPLES_OK || status.rows() != 1) {
            // Another server (a standby promoted without it) does not know the id at all.
            return ended(ZtResult::OUTCOME_UNKNOWN,
                         head + "; the server cannot tell whether it was committed (" +
                             trimmed(PQerrorMessage(conn_)) + ")" + unknown);
        }
        const std::string answer = status.is_null(0, 0) ? "" : PQgetvalue(status.result, 0, 0);
        if (answer == "committed") {
            return succeed();
        }
        if (answer == "aborted") {
            return ended(ZtResult::CONNECTION_LOST,
                         head + "; the server did not commit it: nothing of it was stored");
        }
        if (answer != "in progress") {
            return ended(ZtResult::OUTCOME_UNKNOWN,
                         head + "; the server no longer knows the transaction" + unknown);
        }
        Reply stopped;
        stopped.result = PQexecParams(
            conn_,
            "SELECT pg_terminate_backend(pid, 2000) FROM pg_stat_activity WHERE pid = $2::int "
            "AND backend_xid::text = ($1::xid8::text::numeric % 4294967296)::text",
            2, nullptr, values, nullptr, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ended(ZtResult::OUTCOME_UNKNOWN,
                 head + "; the transaction is still in progress on the server" + unknown);
}

bool ZtDbPgObj::transaction_gone() const {
    return conn_ == nullptr || (PQtransactionStatus(conn_) == PQTRANS_IDLE && !begin_pending_);
}

void ZtDbPgObj::level_ended(bool committed) {
    if (transaction_depth() == 0) {
        xid_.clear();
    }
    if (committed) {
        // A schema made inside this level now belongs to the level around it.
        if (schema_level_ > transaction_depth()) {
            schema_level_ = transaction_depth();
        }
        return;
    }
    if (schema_level_ == 0 || schema_level_ <= transaction_depth()) {
        return;
    }
    // The rollback took the schema away: the statements prepared on it go too.
    schema_level_ = 0;
    schema_ready_ = false;
    changes_ready_ = false;
    if (!per_transaction_) {
        prepared_ = 0;
        PQclear(PQexec(conn_, "DEALLOCATE ALL"));
    }
}

ZtResult ZtDbPgObj::run_by_parent(int child, int top, const ZtDbSqlItemKey* parent,
                                  const char* doing, Reply& reply) const {
    const Int8 id(parent != nullptr ? parent->id() : 0);
    const char* values[] = {id.bytes};
    const int lengths[] = {8};
    return run(parent != nullptr ? child : top, parent != nullptr ? 1 : 0, values, lengths, doing,
               reply);
}

ZtResult ZtDbPgObj::list_children(const ZtDbSqlItemKey* parent, const ChildNameVisitor& visit,
                                  bool with_names) const {
    ZtResult result = ensure_schema(false);
    if (result.code() == ZtResult::NOT_FOUND) {
        return succeed();
    }
    if (!result.ok()) {
        return result;
    }
    Reply reply;
    result = with_names
                 ? run_by_parent(CHILD_NAMES, TOP_NAMES, parent, "cannot list the items", reply)
                 : run_by_parent(CHILD_IDS, TOP_IDS, parent, "cannot list the items", reply);
    if (!result.ok()) {
        return result;
    }
    const int rows = reply.rows();
    for (int row = 0; row < rows; ++row) {
        const char* name = with_names ? PQgetvalue(reply.result, row, 1) : "";
        const auto bytes =
            with_names ? static_cast<std::size_t>(PQgetlength(reply.result, row, 1)) : 0;
        if (!visit(reply.int8(row, 0), name, bytes)) {
            break;
        }
    }
    return succeed();
}

ZtResult ZtDbPgObj::count_children(const ZtDbSqlItemKey* parent, std::uint64_t& count) const {
    count = 0;
    ZtResult result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? succeed() : result;
    }
    Reply reply;
    result = run_by_parent(COUNT_CHILDREN, COUNT_TOP, parent, "cannot count the items", reply);
    if (result.ok()) {
        count = static_cast<std::uint64_t>(reply.int8(0, 0));
    }
    return result;
}

ZtResult ZtDbPgObj::find_child(const ZtDbSqlItemKey* parent, const ZtString& name,
                               std::int64_t& id) const {
    const std::string missing = std::string("no item named \"") + name.c_str() + "\"";
    ZtResult result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? fail(ZtResult::NOT_FOUND, missing) : result;
    }
    const Int8 parent_id(parent != nullptr ? parent->id() : 0);
    const char* text = name.c_str();
    const char* values[] = {parent_id.bytes, text};
    const int lengths[] = {8, static_cast<int>(std::strlen(text))};
    Reply reply;
    result = parent != nullptr
                 ? run(FIND_CHILD, 2, values, lengths, "cannot look up a name", reply)
                 : run(FIND_TOP, 1, values + 1, lengths + 1, "cannot look up a name", reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 0) {
        return fail(ZtResult::NOT_FOUND, missing);
    }
    id = reply.int8(0, 0);
    return succeed();
}

ZtResult ZtDbPgObj::find_named(const ZtDbSqlItemKey* parent, const ZtString& name,
                               std::vector<std::int64_t>& ids) const {
    if (parent == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "no table key given");
    }
    ZtResult result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? succeed() : result;
    }
    const Int8 id(parent->id());
    const char* text = name.c_str();
    const char* values[] = {id.bytes, text};
    const int lengths[] = {8, static_cast<int>(std::strlen(text))};
    Reply reply;
    result = run(IDS_BY_NAME, 2, values, lengths, "cannot look up a name", reply);
    if (!result.ok()) {
        return result;
    }
    ids.reserve(static_cast<std::size_t>(reply.rows()));
    for (int row = 0; row < reply.rows(); ++row) {
        ids.push_back(reply.int8(row, 0));
    }
    return succeed();
}

ZtResult ZtDbPgObj::find_table_item(const ZtString& name, std::int64_t& id) const {
    ZtResult result = ensure_schema(false);
    if (result.code() == ZtResult::NOT_FOUND) {
        succeed(); // no schema yet: the layer says which table is missing
        return ZtResult(ZtResult::NOT_FOUND);
    }
    if (!result.ok()) {
        return result;
    }
    const char* text = name.c_str();
    const char* values[] = {text};
    const int lengths[] = {static_cast<int>(std::strlen(text))};
    Reply reply;
    result = run(FIND_TABLE, 1, values, lengths, "cannot look up the table", reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 0) {
        return ZtResult(ZtResult::NOT_FOUND);
    }
    id = reply.int8(0, 0);
    return succeed();
}

ZtResult ZtDbPgObj::run_by_table_name(int statement, int before_changes, const ZtString& name,
                                      const char* doing, Reply& reply) const {
    ZtResult result = check_open();
    if (result.ok()) {
        result = ensure_schema(false);
    }
    const std::string missing =
        std::string("no table \"") + name.c_str() + "\" in " + location_.c_str();
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? fail(ZtResult::NOT_FOUND, missing) : result;
    }
    const char* text = name.c_str();
    const char* values[] = {text};
    const int lengths[] = {static_cast<int>(std::strlen(text))};
    result = run(changes_ready_ ? statement : before_changes, 1, values, lengths, doing, reply);
    if (result.ok() && reply.rows() == 0) {
        return fail(ZtResult::NOT_FOUND, missing);
    }
    return result;
}

ZtResult ZtDbPgObj::find_table_version(const ZtString& name, std::int64_t& table,
                                       std::int64_t& version) {
    Reply reply;
    const ZtResult result = run_by_table_name(FIND_TABLE_VERSION, FIND_TABLE_VERSION_BEFORE_CHANGES,
                                              name, "cannot look up the table", reply);
    if (result.ok()) {
        table = reply.int8(0, 0);
        version = reply.int8(0, 1);
    }
    return result;
}

ZtResult ZtDbPgObj::load_table(const ZtString& name, TableLoad& load) {
    load = TableLoad();
    Reply reply;
    const ZtResult result = run_by_table_name(LOAD_TABLE, LOAD_TABLE_BEFORE_CHANGES, name,
                                              "cannot load the table", reply);
    if (!result.ok()) {
        return result;
    }
    const int rows = reply.rows();
    load.table = reply.int8(0, 0);
    load.version = reply.int8(0, 1);
    load.ids.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        if (!reply.is_null(row, 2)) {
            load.ids.push_back(reply.int8(row, 2));
        }
    }
    return succeed();
}

ZtResult ZtDbPgObj::insert_table_item(const ZtString& name, std::int64_t& id, bool& made) {
    const char* text = name.c_str();
    const char* values[] = {text};
    const int lengths[] = {static_cast<int>(std::strlen(text))};
    Reply reply;
    const std::string doing = std::string("cannot create the table \"") + text + "\"";
    const ZtResult result = run_write(INSERT_TABLE, 1, values, lengths, doing.c_str(), reply);
    made = result.ok() && reply.rows() == 1;
    if (made) {
        id = reply.int8(0, 0);
    }
    return result;
}

ZtResult ZtDbPgObj::list_tables(std::vector<std::string>& names) const {
    ZtResult result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? succeed() : result;
    }
    Reply reply;
    result = run(TABLE_NAMES, 0, nullptr, nullptr, "cannot list the tables", reply);
    for (int row = 0; result.ok() && row < reply.rows(); ++row) {
        names.push_back(reply.bytes(row, 0));
    }
    return result;
}

ZtResult ZtDbPgObj::delete_child_rows(std::int64_t parent) {
    const Int8 id(parent);
    const Int8 writer(writer_);
    const char* values[] = {id.bytes, writer.bytes};
    const int lengths[] = {8, 8};
    Reply reply;
    return run_write(DELETE_CHILDREN, 2, values, lengths, "cannot delete the entries", reply);
}

ZtResult ZtDbPgObj::table_version(const ZtDbItemKey* table_key, std::int64_t& version) const {
    ZtResult result = check_open();
    const ZtDbSqlItemKey* key_of_table = ZtDbSqlItemKey::cast(table_key);
    if (result.ok() && key_of_table == nullptr) {
        result = fail(ZtResult::INVALID_ARGUMENT, "no table key given");
    }
    if (!result.ok()) {
        return result;
    }
    const std::int64_t id = key_of_table->id();
    const std::string missing = "no table item " + id_text(id);
    result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? fail(ZtResult::NOT_FOUND, missing) : result;
    }
    const Int8 key(id);
    const char* values[] = {key.bytes};
    const int lengths[] = {8};
    Reply reply;
    result = run(changes_ready_ ? TABLE_VERSION : TABLE_VERSION_BEFORE_CHANGES, 1, values, lengths,
                 "cannot read the table's version", reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 0) {
        return fail(ZtResult::NOT_FOUND, missing);
    }
    version = reply.int8(0, 0);
    return succeed();
}
