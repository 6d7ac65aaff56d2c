/*
 * Keeps a tree of named text items in PostgreSQL through libpq. A service checks the connection,
 * reconnecting if it is down, checks its keys, looks for the schema and then runs a prepared
 * statement through run(); writes go through run_write(), which adds a transaction and retries
 * where the caller has none open. Every outcome passes through succeed() or fail(), which set the
 * last result and message. The prepared bits, schema flags and transaction depth describe the
 * current session, so they must be reset whenever that session ends.
 */
#include "ztdbpgobj_i.h"

#include "ztdbpgentry_i.h"
#include "ztdbpgiterator_i.h"
#include "ztdbpgtable_i.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

// Every statement the object runs, each prepared once per connection when first used.
// Names, payloads and ids only ever reach the server as bound parameters.
enum ZtDbPgObj::Statement : int {
    // The values serve three times: as index into statement_text, as bit number in prepared_ and
    // in the server-side name, so INSERT_ITEM, value 5, is text 5, bit 5 and "ztdb_5". A new
    // statement needs its text at the same place.
    SCHEMA_EXISTS,
    SELECT_ITEM,
    SET_NAME,
    SET_PAYLOAD,
    DELETE_ITEM,
    INSERT_ITEM,
    CHILD_IDS,
    TOP_IDS,
    CHILD_NAMES,
    TOP_NAMES,
    COUNT_CHILDREN,
    COUNT_TOP,
    FIND_CHILD,
    FIND_TOP,
    IDS_BY_NAME,
    FIND_TABLE,
    INSERT_TABLE,
    TABLE_VERSION,
    TABLE_VERSION_BEFORE_CHANGES,
    TRANSACTION_ID,
    BEGIN,
    COMMIT,
    ROLLBACK,
    SAVEPOINT,
    RELEASE,
    ROLLBACK_TO,
    // Comes to 26. prepared_ is tested through a 32-bit mask, so at most 32 statements fit.
    STATEMENT_COUNT
};

namespace {

// The server's fixed numbers for its built-in types. They are named when a statement is prepared,
// so that the server need not infer a parameter's type and the binary values match what it
// expects.
constexpr unsigned int INT8_OID = 20;
constexpr unsigned int TEXT_OID = 25;
constexpr unsigned int BYTEA_OID = 17;

// One statement's text and parameter types. Only the first n_params types are read; four places
// suffice because INSERT_ITEM, the longest, takes four parameters.
struct StatementText {
    const char* sql;
    int n_params;
    unsigned int types[4];
};

// In the order of Statement. The assertion below checks the number of texts but not their order,
// so a text put in the wrong place would compile and run in another's stead.
const StatementText statement_text[] = {
    {"SELECT to_regclass('ztdb.items') IS NOT NULL, to_regclass('ztdb.changes') IS NOT NULL",
     0,
     {}},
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
    // Removing an entry moves the later ones down: it raises the table's change counter,
    // on a row of this writer's own ($2), so that removals by different clients never
    // meet on one row.
    {"WITH changed AS (DELETE FROM ztdb.items WHERE id = $1 RETURNING parent), "
     "bumped AS (INSERT INTO ztdb.changes(parent, writer, count) "
     "SELECT parent, $2, 1 FROM changed WHERE parent IS NOT NULL "
     "ON CONFLICT (parent, writer) DO UPDATE SET count = ztdb.changes.count + 1) "
     "SELECT count(*) FROM changed",
     2,
     {INT8_OID, INT8_OID}},
    // Positions come from one sequence: unique, and in each client's own order. An append
    // moves no entry, so it writes its own row only.
    {"INSERT INTO ztdb.items(parent, name, type, payload) VALUES ($1, $2, $3, $4) RETURNING id",
     4,
     {INT8_OID, BYTEA_OID, TEXT_OID, BYTEA_OID}},
    {"SELECT id FROM ztdb.items WHERE parent = $1 ORDER BY position", 1, {INT8_OID}},
    {"SELECT id FROM ztdb.items WHERE parent IS NULL ORDER BY position", 0, {}},
    {"SELECT id, name FROM ztdb.items WHERE parent = $1 ORDER BY position", 1, {INT8_OID}},
    {"SELECT id, name FROM ztdb.items WHERE parent IS NULL ORDER BY position", 0, {}},
    {"SELECT count(*) FROM ztdb.items WHERE parent = $1", 1, {INT8_OID}},
    {"SELECT count(*) FROM ztdb.items WHERE parent IS NULL", 0, {}},
    {"SELECT id FROM ztdb.items WHERE parent = $1 AND name = $2 ORDER BY position LIMIT 1",
     2,
     {INT8_OID, BYTEA_OID}},
    {"SELECT id FROM ztdb.items WHERE parent IS NULL AND name = $1 ORDER BY position LIMIT 1",
     1,
     {BYTEA_OID}},
    {"SELECT id FROM ztdb.items WHERE parent = $1 AND name = $2 ORDER BY position",
     2,
     {INT8_OID, BYTEA_OID}},
    {"SELECT id FROM ztdb.items WHERE parent IS NULL AND type = 'ZtDbPgTable' "
     "AND md5(name) = md5($1) AND name = $1",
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
    {"BEGIN ISOLATION LEVEL REPEATABLE READ", 0, {}},
    {"COMMIT", 0, {}},
    {"ROLLBACK", 0, {}},
    {"SAVEPOINT ztdb_level", 0, {}},
    {"RELEASE ztdb_level", 0, {}},
    {"ROLLBACK TO ztdb_level", 0, {}},
};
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

// Turns the server's five-character SQLSTATE into a result code: whole codes first, then classes
// by their first characters. So 40001, a serialization failure, becomes CONFLICT, the one code
// run_write() retries; 23503, a foreign key without its row, becomes NOT_FOUND; and 57P01, a
// server shutting down, becomes CONNECTION_LOST. With no state at all, or an unlisted one, the
// answer is FAILED.
ZtResult::CodeID code_of(const char* sqlstate) {
    if (sqlstate == nullptr) {
        return ZtResult::FAILED;
    }
    const std::string state(sqlstate);
    if (state == "40001" || state == "40P01") {
        return ZtResult::CONFLICT;
    }
    if (state == "23505") {
        return ZtResult::DUPLICATE;
    }
    if (state == "23503") {
        return ZtResult::NOT_FOUND;
    }
    if (state == "25006") {
        return ZtResult::READ_ONLY;
    }
    if (state == "53100") {
        return ZtResult::FULL;
    }
    if (state == "53200") {
        return ZtResult::NO_MEMORY;
    }
    if (state == "57014") {
        return ZtResult::CANCELLED;
    }
    if (state == "55P03") {
        return ZtResult::LOCKED;
    }
    if (state == "58030") {
        return ZtResult::IO_ERROR;
    }
    if (state == "XX001" || state == "XX002") {
        return ZtResult::CORRUPT;
    }
    if (state.compare(0, 2, "28") == 0) {
        return ZtResult::AUTH_FAILED;
    }
    if (state.compare(0, 2, "08") == 0 || state.compare(0, 3, "57P") == 0) {
        return ZtResult::CONNECTION_LOST;
    }
    if (state.compare(0, 2, "22") == 0) {
        return ZtResult::INVALID_ARGUMENT;
    }
    return ZtResult::FAILED;
}

// An int8 parameter or column in the binary wire format: eight bytes, most significant
// first.
struct Int8 {
    // The value is shifted as an unsigned number, which keeps the bit pattern of negative ids well
    // defined. 258 fills the last two bytes with 1 and 2 and the others with 0.
    explicit Int8(std::int64_t value) {
        auto bits = static_cast<std::uint64_t>(value);
        for (int i = 7; i >= 0; --i) {
            bytes[i] = static_cast<char>(bits & 0xff);
            bits >>= 8;
        }
    }
    char bytes[8];
};

// Each byte goes through unsigned char first: a plain char may be signed, and a byte of 0xff would
// then set all the higher bits.
std::int64_t int8_of(const char* bytes) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return static_cast<std::int64_t>(bits);
}

std::string id_text(std::int64_t id) {
    return "#" + std::to_string(id);
}

// Null counts as an empty text. Trailing newlines are dropped before the inner ones become blanks,
// so the result does not end in a blank.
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

// The refusal of a command in a transaction that failed before, naming the server's reason
// for that failure: the connection's last error, since nothing was sent after it.
std::string failed_earlier(const std::string& doing, const PGconn* conn) {
    // Keeps the first line without its severity: "ERROR:  duplicate key" becomes "duplicate key".
    // The server writes two blanks after the severity's colon, so a colon with one blank further
    // on is not taken for the label.
    std::string cause = PQerrorMessage(conn);
    cause = cause.substr(0, cause.find('\n'));
    const std::size_t label = cause.find(":  ");
    if (label != std::string::npos) {
        cause.erase(0, label + 3); // "ERROR:  "
    }
    return doing + ": the transaction failed earlier" + (cause.empty() ? "" : " (" + cause + ")") +
           "; roll it back";
}

// Notices (a warning before the server shuts down, say) are no business of the caller's
// output; what matters reaches it as the error of the service that met it.
void drop_notice(void*, const PGresult*) {}

// What a connection uses unless its connection string (or, where libpq reads one, the
// environment) says otherwise: seconds, not hours, before a silent server or network is
// given up.
struct ConnectionDefault {
    // One libpq setting; keyword and value are passed to PQconnectdbParams() as they stand.
    const char* keyword;
    const char* value;
    const char* environment; // the variable libpq reads it from, if any
};
// Times are in seconds except tcp_user_timeout, which libpq takes in milliseconds, so 15000 is 15
// seconds.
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
const char* const session_defaults_sql =
    "SELECT set_config(s.name, d.value, false) FROM (VALUES "
    "('idle_in_transaction_session_timeout', '60s'), ('lock_timeout', '30s')) AS d(name, value) "
    "JOIN pg_settings s ON s.name = d.name WHERE s.source = 'default'";

// A pause of random length before a conflicting statement runs again, longer at each
// attempt, so that clients that met once do not meet again in step.
void pause_before_retry(int attempt) {
    // One generator per thread, seeded once, so threads neither share its state nor need a lock.
    thread_local std::minstd_rand random(std::random_device{}());
    // The upper bound doubles with each attempt: 10 ms for attempt 0, 20 for 1, 160 for 4. It
    // stays at 320 ms from attempt 5 on.
    const int most = 10 << std::min(attempt, 5);
    std::uniform_int_distribution<int> wait(1, most);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

// One reply of the server, cleared however the service ends.
struct ZtDbPgObj::Reply {
    Reply() = default;
    // PQclear() accepts null, so a reply that never got a result needs no test.
    ~Reply() { PQclear(result); }
    // A copy would clear the same result a second time.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    int rows() const { return PQntuples(result); }
    bool is_null(int row, int column) const { return PQgetisnull(result, row, column) != 0; }
    // A value that is not eight bytes long reads as 0, and so does SQL null, whose length is 0.
    // Where null matters, is_null() has to be asked first.
    std::int64_t int8(int row, int column) const {
        return PQgetlength(result, row, column) == 8 ? int8_of(PQgetvalue(result, row, column)) : 0;
    }
    // The length comes from libpq, so bytes after an embedded zero are kept.
    std::string bytes(int row, int column) const {
        return std::string(PQgetvalue(result, row, column),
                           static_cast<std::size_t>(PQgetlength(result, row, column)));
    }

    // Owned by the reply; whoever puts in a new result must clear the old one first, as run()
    // does.
    PGresult* result = nullptr;
};

const ZtString ZtDbPgObj::class_name_("ZtDbPgObj");

ZtDbPgObj::ZtDbPgObj() = default;

ZtDbPgObj::~ZtDbPgObj() {
    close();
}

const ZtString& ZtDbPgObj::class_name() const {
    return class_name_;
}

const ZtString* ZtDbPgObj::type() const {
    return &class_name_;
}

const char* ZtDbPgObj::module_name() const {
    return "ztdbpg";
}

bool ZtDbPgObj::isA(const ZtString* type) const {
    return type == &class_name_ || ZtDbObj::isA(type);
}

namespace {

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
    // A colon after the '@' belongs to the port: "user@host:5432" holds no password.
    if (colon == std::string::npos || colon >= at) {
        return false;
    }
    begin = colon + 1;
    end = at;
    return true;
}

// 13 and 11 are the lengths of the two prefixes. A shorter string compares unequal.
bool is_uri(const std::string& conninfo) {
    return conninfo.compare(0, 13, "postgresql://") == 0 ||
           conninfo.compare(0, 11, "postgres://") == 0;
}

} // namespace

// Handles both forms libpq accepts. In a URI the password may stand in the user info, in a query
// parameter, or in both; otherwise the string is scanned as keyword and value pairs. Everything
// but the password's value is kept as written.
std::string ZtDbPgObj::mask_password(const std::string& conninfo) {
    std::string out = conninfo;
    if (is_uri(conninfo)) {
        std::size_t begin = 0;
        std::size_t end = 0;
        if (uri_password(out, begin, end)) {
            out.replace(begin, end - begin, "***");
        }
        // Visits the query parameters one by one: "?password=abc&sslmode=require" becomes
        // "?password=***&sslmode=require". An equals sign found beyond the parameter's end belongs
        // to a later one and is ignored.
        std::size_t query = out.find('?');
        while (query != std::string::npos) {
            const std::size_t key = query + 1;
            std::size_t next = out.find('&', key);
            const std::size_t stop = next == std::string::npos ? out.size() : next;
            const std::size_t equals = out.find('=', key);
            if (equals != std::string::npos && equals < stop &&
                out.compare(key, equals - key, "password") == 0) {
                out.replace(equals + 1, stop - equals - 1, "***");
                // Searched anew, because the replacement may have changed the length and the
                // position found before would be stale.
                next = out.find('&', equals);
            }
            query = next;
        }
        return out;
    }
    // keyword = value pairs; a value may be quoted with '' and hold backslash escapes.
    std::string masked;
    // Each round copies white space or takes one pair: "host=db password='a b' user=x" comes out
    // as "host=db password=*** user=x".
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
        // White space around the equals sign is allowed, so it is skipped together with the sign
        // and copied along with the keyword.
        while (i < conninfo.size() && (is_space(conninfo[i]) || conninfo[i] == '=')) {
            ++i;
        }
        masked += conninfo.substr(key_start, i - key_start);
        const std::size_t value_start = i;
        if (i < conninfo.size() && conninfo[i] == '\'') {
            ++i;
            while (i < conninfo.size() && conninfo[i] != '\'') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the value.
                i += conninfo[i] == '\\' ? 2 : 1;
            }
            // Steps over the closing quote. After a trailing backslash the index may lie one past
            // the end, so it is brought back to the string's length before substr() uses it.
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

// The search goes on three characters further, behind the stars just written, so it ends even if a
// secret consists of stars itself.
std::string ZtDbPgObj::scrub(std::string message) const {
    for (const std::string& secret : secrets_) {
        for (std::size_t at = message.find(secret); at != std::string::npos;
             at = message.find(secret, at + 3)) {
            message.replace(at, secret.size(), "***");
        }
    }
    return message;
}

// Error messages are scrubbed at this one place, so callers may pass libpq's words on without
// looking for a password in them. Returning the result lets a caller fail in one statement.
ZtResult ZtDbPgObj::fail(ZtResult::CodeID code, const std::string& message) const {
    last_error_ = scrub(message).c_str();
    last_result_ = ZtResult(code);
    return last_result_;
}

// Wipes the earlier message too. A caller that cleans up after a failure must therefore save
// last_error_ first and put it back, as run_write() and append_entries() do.
ZtResult ZtDbPgObj::succeed() const {
    last_error_ = "";
    last_result_ = ZtResult();
    return last_result_;
}

// Ends everything that lived in the broken session. The message is put together before the depth
// is cleared, because it mentions an open transaction only if there was one. With the depth at
// zero, callers do not try to roll back a transaction that is gone.
ZtResult ZtDbPgObj::lost(const char* doing) const {
    std::string message = std::string(doing) + ": the connection to the server was lost (" +
                          trimmed(PQerrorMessage(conn_)) + ")";
    if (transaction_depth_ > 0) {
        message += "; the open transaction was rolled back: nothing of it was stored";
    }
    message += "; the next command reconnects";
    transaction_depth_ = 0;
    transaction_failed_ = false;
    schema_level_ = 0;
    prepared_ = 0;
    return fail(ZtResult::CONNECTION_LOST, message);
}

// Reports a failed statement. A broken connection is looked for first, since then the whole
// session is lost and not just the statement.
ZtResult ZtDbPgObj::fail_reply(const Reply& reply, const char* doing) const {
    if (PQstatus(conn_) == CONNECTION_BAD) {
        return lost(doing);
    }
    // The reply may hold no result, for instance when nothing could be sent; the connection's own
    // message is used then.
    const char* state =
        reply.result != nullptr ? PQresultErrorField(reply.result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = reply.result != nullptr
                              ? PQresultErrorField(reply.result, PG_DIAG_MESSAGE_PRIMARY)
                              : nullptr;
    std::string message =
        std::string(doing) + ": " +
        (primary != nullptr ? std::string(primary) : trimmed(PQerrorMessage(conn_)));
    const ZtResult::CodeID code = code_of(state);
    // Null when the server does not report this setting, so it is tested before each comparison.
    const char* standby = PQparameterStatus(conn_, "in_hot_standby");
    if (code == ZtResult::CONFLICT) {
        message += " (another client changed the same rows; try again)";
    } else if (code == ZtResult::LOCKED) {
        message += " (database is locked: another client holds the rows)";
    } else if (code == ZtResult::READ_ONLY && standby != nullptr &&
               std::strcmp(standby, "on") == 0) {
        // The standby's own words name whatever statement met it first; what the user needs
        // is where to write instead.
        message = std::string(doing) + ": the server is a standby (read-only); connect to the " +
                  "primary, for instance with target_session_attrs=read-write in the " +
                  "connection string";
    }
    const bool on_standby =
        code == ZtResult::READ_ONLY && standby != nullptr && std::strcmp(standby, "on") == 0;
    // PostgreSQL aborts the whole transaction on an error. The flag makes run() refuse further
    // commands here, with the first cause, until a rollback clears it.
    if (transaction_depth_ > 0) {
        transaction_failed_ = true;
        // On a standby no transaction can write: what to do instead was said already.
        if (!on_standby) {
            message += "; the transaction failed and must be rolled back";
        }
    }
    return fail(code, message);
}

// A refused connection leaves only a text to judge by, so the code is picked from libpq's words.
// Requiring "database" before "does not exist" keeps a missing role from being reported as a
// missing database.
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

// Ends any earlier connection first. If anything fails, the object is left closed, with no
// connection, location or key, and the reason in the last message.
ZtResult ZtDbPgObj::open(const ZtString& conninfo, OpenMode mode) {
    close();
    conninfo_ = conninfo.c_str();
    location_ = mask_password(conninfo_).c_str();
    secrets_.clear();
    char* parse_error = nullptr;
    // Parsed here only to find mistakes and the password; the connection below is made from the
    // original string.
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
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr &&
            std::strlen(option->val) >= 3) {
            secrets_.emplace_back(option->val);
        }
    }
    PQconninfoFree(options);
    // libpq reads this variable when the string gives no password, so its value may be the one in
    // use.
    if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && std::strlen(env) >= 3) {
        secrets_.emplace_back(env);
    }
    // libpq ends the password at the first '@' and takes the rest as the host, which its
    // messages then quote: every part after an '@' is a secret too.
    std::size_t begin = 0;
    std::size_t end = 0;
    if (is_uri(conninfo_) && uri_password(conninfo_, begin, end)) {
        const std::string password = conninfo_.substr(begin, end - begin);
        // Starts with the whole password and then takes what follows each '@': "ab@cd@efg" yields
        // "ab@cd@efg", "cd@efg" and "efg".
        for (std::size_t at = 0; at != std::string::npos; at = password.find('@', at + 1)) {
            const std::string part = password.substr(at == 0 ? 0 : at + 1);
            if (part.size() >= 3) {
                secrets_.push_back(part);
            }
        }
    }

    // The defaults come before the connection string, which overrides them.
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const ConnectionDefault& setting : connection_defaults) {
        // A keyword passed explicitly beats the environment, so a default whose variable is set
        // must be left out or it would override the user's choice.
        if (setting.environment == nullptr || std::getenv(setting.environment) == nullptr) {
            keywords.push_back(setting.keyword);
            values.push_back(setting.value);
        }
    }
    keywords.push_back("dbname");
    values.push_back(conninfo_.c_str());
    // Both arrays end with a null entry, which is how libpq finds their length.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The last argument lets libpq expand "dbname" as a full connection string; settings in it
    // replace those listed earlier.
    conn_ = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (conn_ == nullptr) {
        conninfo_.clear();
        location_ = "";
        return fail(ZtResult::NO_MEMORY, "cannot connect: out of memory");
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        // The message belongs to the connection and the text names location_, so the result is
        // made before either is let go.
        ZtResult result = connect_failed("cannot connect to");
        PQfinish(conn_);
        conn_ = nullptr;
        conninfo_.clear();
        location_ = "";
        return result;
    }
    PQsetNoticeReceiver(conn_, drop_notice, nullptr);
    read_only_ = mode == READ_ONLY;
    std::random_device random;
    // Two draws make 64 random bits and the mask clears the sign, leaving a number from 0 to 2^63
    // - 1 that fits a bigint. It names this client's own rows in ztdb.changes, so removals by two
    // clients do not wait on one row.
    writer_ = static_cast<std::int64_t>(((static_cast<std::uint64_t>(random()) << 32) ^ random()) &
                                        0x7fffffffffffffffULL);
    ZtResult result = configure_session();
    if (!result.ok()) {
        close();
        // close() leaves last_error_ alone, so the message set by configure_session() still
        // stands.
        return last_result_ = result;
    }
    // Made last, so get_db_key() answers null until a database is really open.
    db_key_ = std::make_unique<ZtDbPgDBKey>(location_);
    return succeed();
}

// Runs at open and again after each reconnect, because a new session starts from the server's
// settings. The defaults come first, so that a lock timeout set by the caller replaces the 30
// seconds given there.
ZtResult ZtDbPgObj::configure_session() const {
    std::string sql = session_defaults_sql;
    if (read_only_) {
        sql += "; SET default_transaction_read_only = on";
    }
    // -1 means that no caller has chosen a timeout.
    if (lock_timeout_ms_ >= 0) {
        sql += "; SET lock_timeout = " + std::to_string(lock_timeout_ms_);
    }
    PGresult* set = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(set);
    PQclear(set);
    // PQexec() returns the last statement's result: rows when only the defaults were set, a plain
    // command when a SET followed, so both count as success.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        if (PQstatus(conn_) == CONNECTION_BAD) {
            return lost("cannot set up the session");
        }
        return fail(ZtResult::FAILED,
                    "cannot set up the session: " + trimmed(PQerrorMessage(conn_)));
    }
    return succeed();
}

// The value is in milliseconds, and 0 makes the server wait without limit. It is remembered only
// once the server has accepted it; configure_session() then applies it again after a reconnect.
ZtResult ZtDbPgObj::set_lock_timeout(int milliseconds) {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (milliseconds < 0) {
        return fail(ZtResult::INVALID_ARGUMENT, "a lock timeout cannot be negative");
    }
    const std::string sql = "SET lock_timeout = " + std::to_string(milliseconds);
    Reply reply;
    reply.result = PQexec(conn_, sql.c_str());
    if (PQresultStatus(reply.result) != PGRES_COMMAND_OK) {
        return fail_reply(reply, "cannot set the lock timeout");
    }
    lock_timeout_ms_ = milliseconds;
    return succeed();
}

void ZtDbPgObj::close() {
    if (conn_ != nullptr) {
        // The server rolls back an open transaction when the connection ends.
        PQfinish(conn_);
        conn_ = nullptr;
    }
    // From here on the members return to their unopened state, which open() relies on, since it
    // starts by calling this.
    conninfo_.clear();
    location_ = "";
    db_key_.reset();
    read_only_ = false;
    lock_timeout_ms_ = -1;
    prepared_ = 0;
    schema_ready_ = false;
    changes_ready_ = false;
    schema_level_ = 0;
    transaction_failed_ = false;
    transaction_depth_ = 0;
}

// PQreset() connects again with the same settings, but the new session knows none of the prepared
// statements. The schema is looked up again as well, because a different server may have answered.
ZtResult ZtDbPgObj::reconnect() const {
    PQreset(conn_);
    prepared_ = 0;
    schema_ready_ = false;
    changes_ready_ = false;
    if (PQstatus(conn_) != CONNECTION_OK) {
        return connect_failed("cannot reconnect to");
    }
    return configure_session();
}

// PQstatus() tells what libpq already knows and asks the server nothing. A connection that broke
// unnoticed passes here and is found by the statement that follows, which then ends in lost(). A
// success clears the last message.
ZtResult ZtDbPgObj::check_open() const {
    if (conn_ == nullptr) {
        return fail(ZtResult::FAILED, "the database is not open");
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        return reconnect();
    }
    return succeed();
}

// Writes `id` only when the connection stands and the key is of the right class, so callers use it
// after an ok answer alone.
ZtResult ZtDbPgObj::check_key(const ZtDbItemKey* key, std::int64_t& id) const {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    const ZtDbPgItemKey* pg_key = ZtDbPgItemKey::cast(key);
    if (pg_key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT,
                    key == nullptr ? "no item key given" : "the key is not a ZtDbPgItemKey");
    }
    id = pg_key->id();
    return result;
}

// Asks the server once per session and statement. For INSERT_ITEM the bit is 1 << 5, or 32; later
// calls find it set and return at once.
ZtResult ZtDbPgObj::prepare(Statement statement) const {
    const std::uint32_t bit = 1U << statement;
    if ((prepared_ & bit) != 0) {
        return succeed();
    }
    const StatementText& text = statement_text[statement];
    const std::string name = "ztdb_" + std::to_string(static_cast<int>(statement));
    Reply reply;
    reply.result =
        PQprepare(conn_, name.c_str(), text.sql, text.n_params,
                  reinterpret_cast<const Oid*>(text.n_params > 0 ? text.types : nullptr));
    if (PQresultStatus(reply.result) != PGRES_COMMAND_OK) {
        return fail_reply(reply, "cannot prepare a statement");
    }
    // Set only after the server accepted the text, so a failed attempt is made again next time.
    prepared_ |= bit;
    return succeed();
}

// The path of nearly every statement: check the connection, refuse if the transaction has failed,
// prepare if needed, execute. `values` must stay alive during the call only, and a null pointer in
// it is sent as SQL null.
ZtResult ZtDbPgObj::run(Statement statement, int n_params, const char* const* values,
                        const int* lengths, const char* doing, Reply& reply) const {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    // The server would refuse the command as well, but its answer would replace the first error.
    // Since nothing is sent, the connection's last message still names the cause. A full rollback
    // is let through as the way out.
    if (transaction_failed_ && statement != ROLLBACK) {
        return fail(ZtResult::FAILED, failed_earlier(doing, conn_));
    }
    result = prepare(statement);
    if (!result.ok()) {
        return result;
    }
    // Parameters are sent in binary form, and the final 1 asks for binary results too. Text and
    // bytea are then plain bytes with a length and need no escaping.
    static const int formats[4] = {1, 1, 1, 1};
    const std::string name = "ztdb_" + std::to_string(static_cast<int>(statement));
    // Lets one Reply serve several attempts, as in the loop of run_write().
    PQclear(reply.result);
    reply.result = PQexecPrepared(conn_, name.c_str(), n_params, values, lengths, formats, 1);
    const ExecStatusType status = PQresultStatus(reply.result);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        return succeed();
    }
    return fail_reply(reply, doing);
}

ZtResult ZtDbPgObj::run_write(Statement statement, int n_params, const char* const* values,
                              const int* lengths, const char* doing, Reply& reply) {
    // Comes before the statement's own transaction, so that undoing a conflicting attempt does not
    // take a newly made schema with it.
    ZtResult result = ensure_schema(true);
    if (!result.ok()) {
        return result;
    }
    // No retry here: a conflict spoils the caller's whole transaction, and only the caller can
    // repeat all of it.
    if (transaction_depth_ > 0) {
        return run(statement, n_params, values, lengths, doing, reply);
    }
    // Outside a transaction the statement gets one of its own: a commit cut off is then
    // resolved rather than guessed, and a conflict with another client is safe to run
    // again, a few times, after a pause.
    for (int attempt = 0;; ++attempt) {
        // Up to six attempts are made, numbered 0 to 5, with a pause after each of the first five;
        // the pauses add up to at most 10 + 20 + 40 + 80 + 160 = 310 ms.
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
        // The rollback sets a result and message of its own, so the original failure is put back
        // afterwards. After a lost connection the depth is already 0 and there is nothing to roll
        // back.
        if (transaction_depth_ > 0) {
            const ZtString message = last_error_;
            rollback_transaction();
            last_error_ = message;
            last_result_ = result;
        }
        // Only a conflict is known to have stored nothing and to be worth repeating. An unknown
        // outcome goes back to the caller, since a second run might store the change twice.
        if (result.code() != ZtResult::CONFLICT || attempt == 5) {
            return result;
        }
        ++retries_;
        pause_before_retry(attempt);
    }
}

ZtResult ZtDbPgObj::run_simple(Statement statement, const char* doing) const {
    Reply reply;
    return run(statement, 0, nullptr, nullptr, doing, reply);
}

// Remembers what it found, so the server is asked only until the schema is known. With `create`
// false, a missing schema is NOT_FOUND, which the callers turn into their own answer: no such
// item, or an empty list. If only ztdb.changes is missing, reads go on and a write adds it.
ZtResult ZtDbPgObj::ensure_schema(bool create) const {
    if (schema_ready_ && (changes_ready_ || !create)) {
        return succeed();
    }
    Reply reply;
    ZtResult result = run(SCHEMA_EXISTS, 0, nullptr, nullptr, "cannot read the schema", reply);
    if (!result.ok()) {
        return result;
    }
    // A boolean in binary form is a single byte, 0 for false.
    const auto yes = [&](int column) {
        return reply.rows() == 1 && PQgetlength(reply.result, 0, column) == 1 &&
               PQgetvalue(reply.result, 0, column)[0] != 0;
    };
    schema_ready_ = yes(0);
    changes_ready_ = yes(1);
    // A schema of an earlier version is read as it is; its first write here completes it.
    if (schema_ready_ && (changes_ready_ || !create)) {
        return succeed();
    }
    if (!create) {
        return fail(ZtResult::NOT_FOUND, "the database holds no items yet");
    }
    return create_schema();
}

// The server runs the statements of one PQexec() as a single transaction, or inside the one
// already open, so the schema appears whole or not at all. The lock lasts until that transaction
// ends. Since each object is made only if it is absent, the same text completes an older schema.
ZtResult ZtDbPgObj::create_schema() const {
    Reply reply;
    reply.result = PQexec(conn_, schema_sql);
    if (PQresultStatus(reply.result) != PGRES_COMMAND_OK &&
        PQresultStatus(reply.result) != PGRES_TUPLES_OK) {
        return fail_reply(reply, "cannot create the item table");
    }
    schema_ready_ = true;
    changes_ready_ = true;
    // A rollback of the transaction level that made it takes the schema away again.
    schema_level_ = transaction_depth_;
    return succeed();
}

const ZtDbDBKey* ZtDbPgObj::get_db_key() const {
    return db_key_.get();
}

// A closed object counts as read-only. The two settings are reported by the server unasked and
// kept by libpq, so this costs no query.
bool ZtDbPgObj::is_read_only() const {
    if (conn_ == nullptr || read_only_) {
        return true;
    }
    const char* standby = PQparameterStatus(conn_, "in_hot_standby");
    const char* setting = PQparameterStatus(conn_, "default_transaction_read_only");
    return (standby != nullptr && std::strcmp(standby, "on") == 0) ||
           (setting != nullptr && std::strcmp(setting, "on") == 0);
}

// Nothing waits to be written: a change outside a transaction is committed before its service
// returns. Inside one, only a commit can store it, hence the refusal.
ZtResult ZtDbPgObj::flush() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ > 0) {
        return fail(ZtResult::FAILED, "cannot flush inside a transaction: commit it first");
    }
    return succeed();
}

// Fetches the row once and fills in the outputs that are not null; on failure none is touched. A
// top item gives a parent of 0 with has_parent false, so has_parent decides.
ZtResult ZtDbPgObj::read_item(std::int64_t id, std::string* name, std::string* type,
                              std::string* payload, std::int64_t* parent, bool* has_parent) const {
    ZtResult result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND
                   ? fail(ZtResult::NOT_FOUND, "no item " + id_text(id))
                   : result;
    }
    // `values` points into this object, which therefore has to outlive the call to run().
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
    if (name != nullptr) {
        *name = reply.bytes(0, 0);
    }
    if (type != nullptr) {
        *type = reply.bytes(0, 1);
    }
    if (payload != nullptr) {
        *payload = reply.bytes(0, 2);
    }
    if (has_parent != nullptr) {
        *has_parent = !reply.is_null(0, 3);
    }
    if (parent != nullptr) {
        *parent = reply.is_null(0, 3) ? 0 : reply.int8(0, 3);
    }
    return succeed();
}

// Types are compared by the address of their name, so the stored text is translated to the
// matching class's own string. A failed lookup and an unknown type both give null.
const ZtString* ZtDbPgObj::get_type_id(const ZtDbItemKey* key) const {
    std::int64_t id = 0;
    std::string type;
    if (!check_key(key, id).ok() ||
        !read_item(id, nullptr, &type, nullptr, nullptr, nullptr).ok()) {
        return nullptr;
    }
    if (type == ZtDbPgEntry::type_id()->c_str()) {
        return ZtDbPgEntry::type_id();
    }
    if (type == ZtDbPgTable::type_id()->c_str()) {
        return ZtDbPgTable::type_id();
    }
    return nullptr;
}

bool ZtDbPgObj::same_type(const ZtDbItemKey* key, const ZtString* type) const {
    // Without the null test, a failed lookup, itself null, would match a null type.
    return type != nullptr && get_type_id(key) == type;
}

void ZtDbPgObj::get_name(const ZtDbItemKey* key, ZtString& name) const {
    name = get_name(key);
}

// An empty answer may be an empty name or a failure; the last result tells them apart.
ZtString ZtDbPgObj::get_name(const ZtDbItemKey* key) const {
    std::int64_t id = 0;
    std::string name;
    if (!check_key(key, id).ok() ||
        !read_item(id, &name, nullptr, nullptr, nullptr, nullptr).ok()) {
        return ZtString();
    }
    return ZtString(name.c_str());
}

ZtResult ZtDbPgObj::set_name(const ZtDbItemKey* key, const char* name) {
    return set_name(key, ZtString(name));
}

ZtResult ZtDbPgObj::set_name(const ZtDbItemKey* key, const ZtString& name) {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    return result.ok() ? run_change(SET_NAME, "cannot rename", id, &name) : result;
}

// The key stays this object's, unlike that of find_key(): one is kept per parent id in
// parent_keys_, so repeated calls return the same pointer and the caller must not delete it.
ZtDbItemKey* ZtDbPgObj::parent_key(const ZtDbItemKey* key) const {
    std::int64_t id = 0;
    std::int64_t parent = 0;
    bool has_parent = false;
    if (!check_key(key, id).ok() ||
        !read_item(id, nullptr, nullptr, nullptr, &parent, &has_parent).ok() || !has_parent) {
        return nullptr;
    }
    std::unique_ptr<ZtDbPgItemKey>& kept = parent_keys_[parent];
    if (!kept) {
        kept = std::make_unique<ZtDbPgItemKey>(parent);
    }
    return kept.get();
}

// The new entry belongs to the caller, and `object` is left alone on failure. The stored type is
// not asked for, so a table's row comes back as a ZtDbPgEntry too.
ZtResult ZtDbPgObj::get_object(const ZtDbItemKey* key, ZtObject*& object) const {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    if (!result.ok()) {
        return result;
    }
    std::string name;
    std::string payload;
    result = read_item(id, &name, nullptr, &payload, nullptr, nullptr);
    if (result.ok()) {
        object = new ZtDbPgEntry(ZtString(name.c_str()), ZtString(payload.c_str()));
    }
    return result;
}

// Shared by rename, replacement and removal, whose statements take the id and one more value and
// return the number of rows they changed.
ZtResult ZtDbPgObj::run_change(Statement statement, const char* doing, std::int64_t id,
                               const ZtString* text) {
    const std::string what = std::string(doing) + " item " + id_text(id);
    const Int8 key(id);
    const Int8 writer(writer_);
    // The second value is the text, or for a removal the writer that counts it.
    const char* values[] = {key.bytes, text != nullptr ? text->c_str() : writer.bytes};
    const int lengths[] = {8, text != nullptr ? static_cast<int>(std::strlen(text->c_str())) : 8};
    Reply reply;
    ZtResult result = run_write(statement, 2, values, lengths, what.c_str(), reply);
    if (!result.ok()) {
        return result;
    }
    // A count of 0 means that no row has this id. The statement itself succeeded, so the miss has
    // to be detected here.
    if (reply.rows() != 1 || reply.int8(0, 0) == 0) {
        return fail(ZtResult::NOT_FOUND, what + ": no such item");
    }
    return succeed();
}

// Rows below the item go with it through the foreign key's cascade. If the item has a parent, that
// parent's removal count rises in the same statement.
ZtResult ZtDbPgObj::delete_object(const ZtDbItemKey* key) {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    return result.ok() ? run_change(DELETE_ITEM, "cannot delete", id, nullptr) : result;
}

// Only the payload is stored; the name carried by `object` is ignored, and renaming is left to
// set_name().
ZtResult ZtDbPgObj::replace_object(const ZtDbItemKey* key, const ZtObject& object) {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    if (!result.ok()) {
        return result;
    }
    const ZtDbPgEntry* entry = ZtDbPgEntry::cast(object);
    if (entry == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, std::string("cannot store a ") +
                                                    object.class_name().c_str() +
                                                    ", only a ZtDbPgEntry");
    }
    return run_change(SET_PAYLOAD, "cannot replace", id, &entry->payload());
}

// On success `new_key` receives a key the caller owns; on failure it is not written.
ZtResult ZtDbPgObj::append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                                  ZtDbItemKey* table_key) {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    const ZtDbPgEntry* entry = ZtDbPgEntry::cast(object);
    if (entry == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, std::string("cannot store a ") +
                                                    object.class_name().c_str() +
                                                    ", only a ZtDbPgEntry");
    }
    const ZtDbPgItemKey* parent = ZtDbPgItemKey::cast(table_key);
    // cast() gives null both for no key and for a foreign one. Without this test an entry meant
    // for a table under a foreign key would land at the top level.
    if (table_key != nullptr && parent == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "the table key is not a ZtDbPgItemKey");
    }
    const Int8 parent_id(parent != nullptr ? parent->id() : 0);
    const char* name = entry->name().c_str();
    const char* payload = entry->payload().c_str();
    const char* type = ZtDbPgEntry::type_id()->c_str();
    // The null pointer makes the parent SQL null, which marks a top item; the length given for it
    // is then ignored.
    const char* values[] = {parent != nullptr ? parent_id.bytes : nullptr, name, type, payload};
    const int lengths[] = {8, static_cast<int>(std::strlen(name)),
                           static_cast<int>(std::strlen(type)),
                           static_cast<int>(std::strlen(payload))};
    Reply reply;
    result = run_write(INSERT_ITEM, 4, values, lengths, "cannot append", reply);
    if (!result.ok()) {
        // The foreign key refused the parent's id, so the server's words about a constraint are
        // replaced by the number of the table that is missing.
        if (result.code() == ZtResult::NOT_FOUND && parent != nullptr) {
            return fail(ZtResult::NOT_FOUND,
                        "cannot append: no table item " + id_text(parent->id()) +
                            (transaction_failed_ ? "; the transaction failed and must be "
                                                   "rolled back"
                                                 : ""));
        }
        return result;
    }
    new_key = new ZtDbPgItemKey(reply.int8(0, 0));
    return succeed();
}

// Sends the inserts for entries `first` up to but not including `end` without waiting for each
// answer, then collects the new ids in the same order. INSERT_ITEM must be prepared and a
// transaction open, as append_entries() arranges. After a failure `ids` may hold part of the
// batch.
ZtResult ZtDbPgObj::send_batch(const std::vector<const ZtDbPgEntry*>& entries, std::size_t first,
                               std::size_t end, const ZtDbPgItemKey* parent,
                               std::vector<std::int64_t>& ids) {
    static const int formats[4] = {1, 1, 1, 1};
    const std::string name = "ztdb_" + std::to_string(static_cast<int>(INSERT_ITEM));
    const Int8 parent_id(parent != nullptr ? parent->id() : 0);
    const char* type = ZtDbPgEntry::type_id()->c_str();
    if (PQenterPipelineMode(conn_) != 1) {
        return fail(ZtResult::FAILED, "cannot append: " + trimmed(PQerrorMessage(conn_)));
    }
    bool sent = true;
    for (std::size_t i = first; i < end && sent; ++i) {
        const char* entry_name = entries[i]->name().c_str();
        const char* payload = entries[i]->payload().c_str();
        const char* values[] = {parent != nullptr ? parent_id.bytes : nullptr, entry_name, type,
                                payload};
        const int lengths[] = {8, static_cast<int>(std::strlen(entry_name)),
                               static_cast<int>(std::strlen(type)),
                               static_cast<int>(std::strlen(payload))};
        // libpq copies the values into its output buffer, so the arrays may go at the end of each
        // round.
        sent = PQsendQueryPrepared(conn_, name.c_str(), 4, values, lengths, formats, 1) == 1;
    }
    sent = sent && PQpipelineSync(conn_) == 1;
    // Every answer up to the sync point is read, whatever happened, so that the connection
    // leaves pipeline mode clean; the first failure is the one reported.
    Reply failure;
    bool failed = !sent;
    // Each statement answers with one result followed by a null. After the first error the server
    // skips the remaining statements, and their results are read here but not recorded.
    for (std::size_t i = first; sent && i < end; ++i) {
        PGresult* result = PQgetResult(conn_);
        if (result == nullptr) {
            failed = true;
            break;
        }
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK && PQntuples(result) == 1 && !failed) {
            ids.push_back(int8_of(PQgetvalue(result, 0, 0)));
        } else if (!failed) {
            failed = true;
            // The failing result moves to `failure`, which frees it after the report; the null
            // left behind makes the PQclear() below harmless.
            failure.result = result;
            result = nullptr;
        }
        PQclear(result);
        PQclear(PQgetResult(conn_)); // the end of this statement's answers
    }
    // Reads up to the sync marker. Leaving pipeline mode fails while answers are pending, and
    // later statements on the connection would then fail too.
    for (PGresult* result = sent ? PQgetResult(conn_) : nullptr; result != nullptr;
         result = PQgetResult(conn_)) {
        const bool synced = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
        PQclear(result);
        if (synced) {
            break;
        }
    }
    PQexitPipelineMode(conn_);
    if (!failed) {
        return succeed();
    }
    return fail_reply(failure, "cannot append");
}

// Stores all the entries or none. The ids are gathered in a local list and handed over only at the
// end, so `ids` is unchanged on failure. Unlike run_write(), it does not retry a conflict but
// returns it.
ZtResult ZtDbPgObj::append_entries(const std::vector<const ZtDbPgEntry*>& entries,
                                   const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids) {
    ZtResult result = check_open();
    const ZtDbPgItemKey* parent = nullptr;
    if (result.ok()) {
        result = parent_of(table_key, parent);
    }
    // Checked before anything is sent, because send_batch() dereferences the entries without a
    // test.
    for (std::size_t i = 0; result.ok() && i < entries.size(); ++i) {
        if (entries[i] == nullptr) {
            result = fail(ZtResult::INVALID_ARGUMENT, "cannot append a null entry");
        }
    }
    // send_batch() talks to libpq directly and so bypasses the same check in run().
    if (result.ok() && transaction_failed_) {
        result = fail(ZtResult::FAILED, failed_earlier("cannot append", conn_));
    }
    if (result.ok()) {
        result = ensure_schema(true);
    }
    if (result.ok()) {
        result = prepare(INSERT_ITEM);
    }
    if (!result.ok()) {
        return result;
    }
    // True when the transaction is begun, and must be ended, here. Inside the caller's transaction
    // a failure is only reported, and rolling back is left to the caller.
    const bool own = transaction_depth_ == 0;
    if (own && !(result = begin_transaction()).ok()) {
        return result;
    }
    // Batches bound what either side buffers before the other reads.
    constexpr std::size_t batch = 1000;
    std::vector<std::int64_t> made;
    made.reserve(entries.size());
    // 2500 entries go out as 0 to 999, 1000 to 1999 and 2000 to 2499. An empty list sends nothing.
    for (std::size_t first = 0; result.ok() && first < entries.size(); first += batch) {
        result = send_batch(entries, first, std::min(entries.size(), first + batch), parent, made);
    }
    if (own && transaction_depth_ > 0) {
        const ZtResult ended = result.ok() ? commit_transaction() : ZtResult();
        if (!result.ok() || !ended.ok()) {
            // The first failure is the one to report. The rollback overwrites the last result and
            // message, and may itself be refused if the commit lost the connection and with it the
            // transaction.
            const ZtResult kept = result.ok() ? ended : result;
            const ZtString message = last_error_;
            rollback_transaction();
            last_error_ = message;
            last_result_ = kept;
            return kept;
        }
    }
    if (!result.ok()) {
        return result;
    }
    ids.swap(made);
    return succeed();
}

// The outermost level is a real transaction, the inner ones are savepoints. They all bear the same
// name, which works because the server applies RELEASE and ROLLBACK TO to the newest one. The
// depth rises only when the server agreed.
ZtResult ZtDbPgObj::begin_transaction() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ == 0) {
        result = run_simple(BEGIN, "cannot begin a transaction");
    } else {
        result = run_simple(SAVEPOINT, "cannot begin a nested transaction");
    }
    if (result.ok()) {
        ++transaction_depth_;
    }
    return result;
}

ZtResult ZtDbPgObj::commit_transaction() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ == 0) {
        return fail(ZtResult::FAILED, "cannot commit: no transaction is open");
    }
    // PostgreSQL answers COMMIT on a failed transaction by rolling it back without an error, which
    // would look like success here.
    if (transaction_failed_) {
        return fail(ZtResult::FAILED, failed_earlier("cannot commit", conn_));
    }
    // An inner level only merges into the one around it; nothing is stored until the outermost
    // commit.
    if (transaction_depth_ > 1) {
        result = run_simple(RELEASE, "cannot commit");
    } else {
        // The transaction's id (none when it wrote nothing), by which the outcome of a
        // commit cut off is asked of the server afterwards.
        Reply id;
        result = run(TRANSACTION_ID, 0, nullptr, nullptr, "cannot commit", id);
        if (!result.ok()) {
            return result;
        }
        // Empty when the transaction wrote nothing; losing the connection then leaves nothing in
        // doubt, and the plain error is enough.
        const std::string xid = id.rows() == 1 && !id.is_null(0, 0) ? id.bytes(0, 0) : "";
        // Read now, since a reconnect gives the connection another server process.
        const int backend = PQbackendPID(conn_);
        result = run_simple(COMMIT, "cannot commit");
        if (result.code() == ZtResult::CONNECTION_LOST && !xid.empty()) {
            return resolve_commit(xid, backend);
        }
    }
    if (result.ok()) {
        // A schema made inside this level now belongs to the level around it.
        if (schema_level_ == transaction_depth_) {
            --schema_level_;
        }
        --transaction_depth_;
    }
    return result;
}

// Called when the connection broke during COMMIT, which may or may not have taken effect. It
// reconnects and asks the server about the transaction by its id: committed is a success, aborted
// is CONNECTION_LOST with nothing stored, and whatever cannot be settled is OUTCOME_UNKNOWN.
ZtResult ZtDbPgObj::resolve_commit(const std::string& xid, int backend_pid) {
    // lost() has ended the transaction's levels; what the server did is asked below.
    const std::string lost_because = trimmed(PQerrorMessage(conn_));
    const std::string head =
        "cannot commit: the connection to the server was lost during the commit (" + lost_because +
        ")";
    const std::string unknown = ": the outcome is unknown: check before retrying";
    if (!reconnect().ok()) {
        return fail(ZtResult::OUTCOME_UNKNOWN,
                    head + "; the server cannot be reached to ask whether it was committed (" +
                        last_error_.c_str() + ")" + unknown);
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
            return fail(ZtResult::OUTCOME_UNKNOWN,
                        head + "; the server cannot tell whether it was committed (" +
                            trimmed(PQerrorMessage(conn_)) + ")" + unknown);
        }
        // A null status means that the transaction is too old for the server to have kept its
        // fate; it becomes an empty text and falls to the unknown case below.
        const std::string answer = status.is_null(0, 0) ? "" : PQgetvalue(status.result, 0, 0);
        if (answer == "committed") {
            return succeed();
        }
        if (answer == "aborted") {
            return fail(ZtResult::CONNECTION_LOST,
                        head + "; the server did not commit it: nothing of it was stored");
        }
        if (answer != "in progress") {
            return fail(ZtResult::OUTCOME_UNKNOWN,
                        head + "; the server no longer knows the transaction" + unknown);
        }
        Reply ended;
        // The process number alone may have passed to another session, so the transaction id must
        // match too. pg_stat_activity shows only its low 32 bits, hence the remainder by 2^32:
        // 4294967300 is compared as 4.
        ended.result = PQexecParams(
            conn_,
            "SELECT pg_terminate_backend(pid, 2000) FROM pg_stat_activity WHERE pid = $2::int "
            "AND backend_xid::text = ($1::xid8::text::numeric % 4294967296)::text",
            2, nullptr, values, nullptr, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail(ZtResult::OUTCOME_UNKNOWN,
                head + "; the transaction is still in progress on the server" + unknown);
}

// Call it after the server has rolled back and before the depth is lowered. A schema made at depth
// 1 survives a rollback at depth 2, since 1 < 2; one made at depth 2 is forgotten. Level 0 means
// that no open transaction made it.
void ZtDbPgObj::forget_schema_of_level() const {
    if (schema_level_ == 0 || schema_level_ < transaction_depth_) {
        return;
    }
    // The rollback took the schema away: the statements prepared on it go too.
    schema_level_ = 0;
    schema_ready_ = false;
    changes_ready_ = false;
    prepared_ = 0;
    // Keeps the server in step with prepared_: with the bits cleared but the old names still
    // defined, preparing them again would fail.
    PQclear(PQexec(conn_, "DEALLOCATE ALL"));
}

ZtResult ZtDbPgObj::rollback_transaction() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ == 0) {
        return fail(ZtResult::FAILED, "cannot roll back: no transaction is open");
    }
    if (transaction_depth_ == 1) {
        result = run_simple(ROLLBACK, "cannot roll back");
        // If the command failed but the server reports no open transaction, there is nothing left
        // to undo and the levels are closed all the same.
        if (result.ok() || PQtransactionStatus(conn_) == PQTRANS_IDLE) {
            forget_schema_of_level();
            transaction_depth_ = 0;
            transaction_failed_ = false;
        }
        return result;
    }
    // Going back to the savepoint also clears a failure met inside this level, so the
    // levels around it go on.
    const bool failed = transaction_failed_;
    // Lowered before the command, because run() refuses everything but a full ROLLBACK while it is
    // set.
    transaction_failed_ = false;
    result = run_simple(ROLLBACK_TO, "cannot roll back");
    if (result.ok()) {
        // ROLLBACK TO undoes the changes but keeps the savepoint, so it has to be released as
        // well; otherwise the next inner rollback would meet this one.
        result = run_simple(RELEASE, "cannot roll back");
    }
    if (result.ok()) {
        forget_schema_of_level();
        --transaction_depth_;
    } else if (transaction_depth_ > 0) {
        // The level is still open, so the earlier failure holds again. If the connection was lost,
        // the depth is 0 and the flag stays down.
        transaction_failed_ = transaction_failed_ || failed;
    }
    return result;
}

// Separates the two cases in which cast() gives null: no parent means the top level and is
// accepted, a key of another class is refused.
ZtResult ZtDbPgObj::parent_of(const ZtDbItemKey* parent, const ZtDbPgItemKey*& key) const {
    key = ZtDbPgItemKey::cast(parent);
    if (parent != nullptr && key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "the key is not a ZtDbPgItemKey");
    }
    return succeed();
}

// Serves child_ids() and child_names(). Ids come in position order, and each name has the index of
// its id. A database without the schema is an empty list and not an error.
ZtResult ZtDbPgObj::list_children(const ZtDbItemKey* parent, std::vector<std::int64_t>& ids,
                                  std::vector<std::string>* names) const {
    ZtResult result = check_open();
    const ZtDbPgItemKey* parent_key = nullptr;
    if (result.ok()) {
        result = parent_of(parent, parent_key);
    }
    if (!result.ok()) {
        return result;
    }
    result = ensure_schema(false);
    if (result.code() == ZtResult::NOT_FOUND) {
        ids.clear();
        if (names != nullptr) {
            names->clear();
        }
        return succeed();
    }
    if (!result.ok()) {
        return result;
    }
    const Int8 id(parent_key != nullptr ? parent_key->id() : 0);
    const char* values[] = {id.bytes};
    const int lengths[] = {8};
    Reply reply;
    // Names are fetched only if asked for. The top level needs statements of its own, because in
    // SQL "parent = null" matches no row.
    const Statement statement = names != nullptr ? (parent_key ? CHILD_NAMES : TOP_NAMES)
                                                 : (parent_key ? CHILD_IDS : TOP_IDS);
    result = run(statement, parent_key != nullptr ? 1 : 0, values, lengths, "cannot list the items",
                 reply);
    if (!result.ok()) {
        return result;
    }
    const int rows = reply.rows();
    // Filled on the side and swapped in at the end, so that a failed call leaves the caller's
    // lists as they were.
    std::vector<std::int64_t> found(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        found[static_cast<std::size_t>(row)] = reply.int8(row, 0);
    }
    if (names != nullptr) {
        std::vector<std::string> found_names(static_cast<std::size_t>(rows));
        for (int row = 0; row < rows; ++row) {
            found_names[static_cast<std::size_t>(row)] = reply.bytes(row, 1);
        }
        names->swap(found_names);
    }
    ids.swap(found);
    return succeed();
}

ZtResult ZtDbPgObj::child_ids(const ZtDbItemKey* parent, std::vector<std::int64_t>& ids) const {
    return list_children(parent, ids, nullptr);
}

ZtResult ZtDbPgObj::child_names(const ZtDbItemKey* parent, std::vector<std::int64_t>& ids,
                                std::vector<std::string>& names) const {
    return list_children(parent, ids, &names);
}

// The ids are read once, so items added later do not appear in the iteration. Null means that the
// list could not be read; a parent without children gives an iterator that is done at once. The
// caller owns the iterator.
ZtDbIterator* ZtDbPgObj::create_iterator(const ZtDbItemKey* parent,
                                         const ZtDbFilter* filter) const {
    std::vector<std::int64_t> ids;
    if (!child_ids(parent, ids).ok()) {
        return nullptr;
    }
    auto* iterator = new ZtDbPgIterator(*this, parent, std::move(ids));
    // Also moves it to the first accepted item; the constructor alone would leave it on the first
    // item of all.
    iterator->set_filter(filter);
    return iterator;
}

// 0 stands for no children as well as for a failure, so the last result must be looked at to tell
// them apart.
std::uint64_t ZtDbPgObj::n_children(const ZtDbItemKey* parent) const {
    const ZtDbPgItemKey* parent_key = nullptr;
    if (!check_open().ok() || !parent_of(parent, parent_key).ok()) {
        return 0;
    }
    ZtResult result = ensure_schema(false);
    if (!result.ok()) {
        if (result.code() == ZtResult::NOT_FOUND) {
            // Clears the NOT_FOUND left by ensure_schema(): without a schema, 0 is the right
            // count.
            succeed();
        }
        return 0;
    }
    const Int8 id(parent_key != nullptr ? parent_key->id() : 0);
    const char* values[] = {id.bytes};
    const int lengths[] = {8};
    Reply reply;
    if (!run(parent_key != nullptr ? COUNT_CHILDREN : COUNT_TOP, parent_key != nullptr ? 1 : 0,
             values, lengths, "cannot count the items", reply)
             .ok()) {
        return 0;
    }
    return static_cast<std::uint64_t>(reply.int8(0, 0));
}

// Among items of the same name the one with the lowest position wins. Null covers both no match
// and a failure, with NOT_FOUND as the last result for the first. The caller owns the key.
ZtDbItemKey* ZtDbPgObj::find_key(const ZtDbItemKey* parent, const ZtString& name) const {
    const ZtDbPgItemKey* parent_key = nullptr;
    if (!check_open().ok() || !parent_of(parent, parent_key).ok()) {
        return nullptr;
    }
    const std::string missing = std::string("no item named \"") + name.c_str() + "\"";
    ZtResult result = ensure_schema(false);
    if (!result.ok()) {
        if (result.code() == ZtResult::NOT_FOUND) {
            fail(ZtResult::NOT_FOUND, missing);
        }
        return nullptr;
    }
    const Int8 id(parent_key != nullptr ? parent_key->id() : 0);
    const char* text = name.c_str();
    const char* values[] = {id.bytes, text};
    const int lengths[] = {8, static_cast<int>(std::strlen(text))};
    Reply reply;
    // The top-level statement has the name as its only parameter, so both arrays are passed from
    // their second element on.
    result = parent_key != nullptr
                 ? run(FIND_CHILD, 2, values, lengths, "cannot look up a name", reply)
                 : run(FIND_TOP, 1, values + 1, lengths + 1, "cannot look up a name", reply);
    if (!result.ok()) {
        return nullptr;
    }
    if (reply.rows() == 0) {
        fail(ZtResult::NOT_FOUND, missing);
        return nullptr;
    }
    return new ZtDbPgItemKey(reply.int8(0, 0));
}

// Returns all matches in position order, where find_key() stops at the first. No match gives an
// empty list and success.
ZtResult ZtDbPgObj::ids_by_name(const ZtDbItemKey* parent, const ZtString& name,
                                std::vector<std::int64_t>& ids) const {
    ZtResult result = check_open();
    const ZtDbPgItemKey* parent_key = nullptr;
    if (result.ok()) {
        result = parent_of(parent, parent_key);
    }
    // A null key would mean the top level elsewhere; here it is refused, since the statement
    // compares with a given parent.
    if (result.ok() && parent_key == nullptr) {
        result = fail(ZtResult::INVALID_ARGUMENT, "no table key given");
    }
    if (!result.ok()) {
        return result;
    }
    result = ensure_schema(false);
    if (result.code() == ZtResult::NOT_FOUND) {
        ids.clear();
        return succeed();
    }
    if (!result.ok()) {
        return result;
    }
    const Int8 id(parent_key->id());
    const char* text = name.c_str();
    const char* values[] = {id.bytes, text};
    const int lengths[] = {8, static_cast<int>(std::strlen(text))};
    Reply reply;
    result = run(IDS_BY_NAME, 2, values, lengths, "cannot look up a name", reply);
    if (!result.ok()) {
        return result;
    }
    std::vector<std::int64_t> found;
    found.reserve(static_cast<std::size_t>(reply.rows()));
    for (int row = 0; row < reply.rows(); ++row) {
        found.push_back(reply.int8(row, 0));
    }
    ids.swap(found);
    return succeed();
}

// A table is a top-level item whose stored type is "ZtDbPgTable"; entries of the same name are
// passed over. `table_key` is set only on success and is then the caller's.
ZtResult ZtDbPgObj::find_table(const ZtString& name, ZtDbItemKey*& table_key) const {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    const std::string missing = std::string("no table \"") + name.c_str() + "\"";
    result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? fail(ZtResult::NOT_FOUND, missing) : result;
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
        return fail(ZtResult::NOT_FOUND, missing);
    }
    table_key = new ZtDbPgItemKey(reply.int8(0, 0));
    return succeed();
}

ZtResult ZtDbPgObj::find_or_create_table(const ZtString& name, ZtDbItemKey*& table_key) {
    ZtResult result = find_table(name, table_key);
    // Goes on only if the table is missing; a find and a real failure are both final.
    if (result.code() != ZtResult::NOT_FOUND) {
        return result;
    }
    const char* text = name.c_str();
    const char* values[] = {text};
    const int lengths[] = {static_cast<int>(std::strlen(text))};
    Reply reply;
    const std::string doing = std::string("cannot create the table \"") + text + "\"";
    result = run_write(INSERT_TABLE, 1, values, lengths, doing.c_str(), reply);
    if (!result.ok()) {
        return result;
    }
    // The insert returns no row when the unique index already holds the name, which is not an
    // error.
    if (reply.rows() == 1) {
        table_key = new ZtDbPgItemKey(reply.int8(0, 0));
        return succeed();
    }
    // Another client made it in between.
    return find_table(name, table_key);
}

// The number rises with each removal that run_change() counts, while appends, renames and new
// payloads leave it alone. A caller can compare it with an earlier reading to learn whether
// entries have moved. With 3 in the table's own row and two writers at 2 and 4, the version is 9.
ZtResult ZtDbPgObj::table_version(const ZtDbItemKey* table_key, std::int64_t& version) const {
    std::int64_t id = 0;
    ZtResult result = check_key(table_key, id);
    if (!result.ok()) {
        return result;
    }
    const std::string missing = "no table item " + id_text(id);
    result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? fail(ZtResult::NOT_FOUND, missing) : result;
    }
    const Int8 key(id);
    const char* values[] = {key.bytes};
    const int lengths[] = {8};
    Reply reply;
    // Without ztdb.changes the full statement could not even be prepared, so the table's own
    // counter is read alone.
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
