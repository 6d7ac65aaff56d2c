#include "ztdbpgobj_i.h"

#include "ztdbpgentry_i.h"
#include "ztdbpgiterator_i.h"
#include "ztdbpgtable_i.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

// Every statement the object runs, each prepared once per connection when first used.
// Names, payloads and ids only ever reach the server as bound parameters.
enum ZtDbPgObj::Statement : int {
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
    BEGIN,
    COMMIT,
    ROLLBACK,
    SAVEPOINT,
    RELEASE,
    ROLLBACK_TO,
    BEGIN_READ_ONLY,
    TRANSACTION_ID,
    TRANSACTION_STATUS,
    STATEMENT_COUNT
};

namespace {

constexpr unsigned int INT8_OID = 20;
constexpr unsigned int TEXT_OID = 25;
constexpr unsigned int BYTEA_OID = 17;

struct StatementText {
    const char* sql;
    int n_params;
    unsigned int types[4];
};

// A change to an entry raises its table's change counter once per transaction: the
// first change of a transaction marks the table row with the transaction's id, later
// ones see the mark and leave the row alone.
#define ZTDB_PG_BUMP(parent)                                                                       \
    "bumped AS (UPDATE ztdb.items SET version = version + 1, writer = txid_current() "             \
    "WHERE id = " parent " AND writer IS DISTINCT FROM txid_current())"

const StatementText statement_text[] = {
    {"SELECT to_regclass('ztdb.items') IS NOT NULL", 0, {}},
    {"SELECT name, type, payload, parent FROM ztdb.items WHERE id = $1", 1, {INT8_OID}},
    {"WITH changed AS (UPDATE ztdb.items SET name = $2 WHERE id = $1 RETURNING "
     "parent), " ZTDB_PG_BUMP("(SELECT parent FROM changed)") " SELECT count(*) FROM changed",
     2,
     {INT8_OID, BYTEA_OID}},
    {"WITH changed AS (UPDATE ztdb.items SET payload = $2 WHERE id = $1 RETURNING "
     "parent), " ZTDB_PG_BUMP("(SELECT parent FROM changed)") " SELECT count(*) FROM changed",
     2,
     {INT8_OID, BYTEA_OID}},
    {"WITH changed AS (DELETE FROM ztdb.items WHERE id = $1 RETURNING parent), " ZTDB_PG_BUMP(
         "(SELECT parent FROM changed)") " SELECT count(*) FROM changed",
     1,
     {INT8_OID}},
    // Positions come from one sequence: unique, and in each client's own order.
    {"WITH " ZTDB_PG_BUMP("$1") " INSERT INTO ztdb.items(parent, name, type, payload) "
                                "VALUES ($1, $2, $3, $4) RETURNING id",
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
    {"SELECT version FROM ztdb.items WHERE id = $1", 1, {INT8_OID}},
    {"BEGIN ISOLATION LEVEL REPEATABLE READ", 0, {}},
    {"COMMIT", 0, {}},
    {"ROLLBACK", 0, {}},
    {"SAVEPOINT ztdb_level", 0, {}},
    {"RELEASE ztdb_level", 0, {}},
    {"ROLLBACK TO ztdb_level", 0, {}},
    {"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", 0, {}},
    {"SELECT txid_current_if_assigned()", 0, {}},
    {"SELECT pg_xact_status($1::text::xid8)", 1, {INT8_OID}},
};
#undef ZTDB_PG_BUMP
static_assert(sizeof(statement_text) / sizeof(statement_text[0]) == 27, "one text per statement");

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
    " WHERE parent IS NULL AND type = 'ZtDbPgTable';";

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

std::string id_text(std::int64_t id) {
    return "#" + std::to_string(id);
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

// The refusal of a command in a transaction that failed before, naming the server's reason
// for that failure: the connection's last error, since nothing was sent after it.
std::string failed_earlier(const std::string& doing, const PGconn* conn) {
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

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The connection-string parameter that says how the connection is pooled. libpq knows no
// such parameter, so it is taken out before libpq sees the string.
const char* const kPoolModeKey = "ztdb_pool_mode";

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
        if (i < conninfo.size() && conninfo[i] == '\'') {
            for (++i; i < conninfo.size() && conninfo[i] != '\''; ++i) {
                if (conninfo[i] == '\\' && i + 1 < conninfo.size()) {
                    ++i;
                }
                text += conninfo[i];
            }
            i = std::min(i + 1, conninfo.size());
        } else {
            for (; i < conninfo.size() && !is_space(conninfo[i]); ++i) {
                if (conninfo[i] == '\\' && i + 1 < conninfo.size()) {
                    ++i;
                }
                text += conninfo[i];
            }
        }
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

std::string ZtDbPgObj::mask_password(const std::string& conninfo) {
    std::string out = conninfo;
    const bool uri = conninfo.compare(0, 13, "postgresql://") == 0 ||
                     conninfo.compare(0, 11, "postgres://") == 0;
    if (uri) {
        const std::size_t start = out.find("://") + 3;
        std::size_t end = out.find_first_of("/?", start);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::size_t at = out.rfind('@', end);
        if (at != std::string::npos && at >= start) {
            const std::size_t colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) {
                out.replace(colon + 1, at - colon - 1, "***");
            }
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

std::string ZtDbPgObj::scrub(std::string message) const {
    for (const std::string& secret : secrets_) {
        for (std::size_t at = message.find(secret); at != std::string::npos;
             at = message.find(secret, at + 3)) {
            message.replace(at, secret.size(), "***");
        }
    }
    return message;
}

ZtResult ZtDbPgObj::fail(ZtResult::CodeID code, const std::string& message) const {
    last_error_ = scrub(message).c_str();
    last_result_ = ZtResult(code);
    return last_result_;
}

ZtResult ZtDbPgObj::succeed() const {
    last_error_ = "";
    last_result_ = ZtResult();
    return last_result_;
}

ZtResult ZtDbPgObj::lost(const char* doing) const {
    std::string message = std::string(doing) + ": the connection to the server was lost (" +
                          trimmed(PQerrorMessage(conn_)) + ")";
    if (committing_) {
        // The commit may have been carried out before the answer was lost.
        message += "; whether the transaction was committed is not known";
    } else if (transaction_depth_ > 0) {
        message += "; the open transaction was rolled back";
    }
    message += "; the next command reconnects";
    transaction_depth_ = 0;
    transaction_failed_ = false;
    schema_level_ = 0;
    prepared_ = 0;
    return fail(ZtResult::CONNECTION_LOST, message);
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
    if (code == ZtResult::CONFLICT) {
        message += " (another client changed the same rows; try again)";
    } else if (code == ZtResult::LOCKED) {
        message += " (database is locked: another client holds the rows)";
    }
    if (transaction_depth_ > 0) {
        transaction_failed_ = true;
        message += "; the transaction failed and must be rolled back";
    }
    return fail(code, message);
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
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr &&
            std::strlen(option->val) >= 3) {
            secrets_.emplace_back(option->val);
        }
    }
    PQconninfoFree(options);
    if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && std::strlen(env) >= 3) {
        secrets_.emplace_back(env);
    }

    // Read-only by the object's own transactions and its own refusals, not by a setting of
    // the session, which a pooler would hand on to another client.
    read_only_ = mode == READ_ONLY;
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
    db_key_ = std::make_unique<ZtDbPgDBKey>(location_);
    return succeed();
}

void ZtDbPgObj::close() {
    if (conn_ != nullptr) {
        // The server rolls back an open transaction when the connection ends.
        PQfinish(conn_);
        conn_ = nullptr;
    }
    conninfo_.clear();
    location_ = "";
    db_key_.reset();
    read_only_ = false;
    per_transaction_ = false;
    prepared_ = 0;
    schema_ready_ = false;
    schema_level_ = 0;
    transaction_failed_ = false;
    transaction_depth_ = 0;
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
            conn_ = PQconnectdb(conninfo_.c_str());
            if (conn_ == nullptr) {
                return fail(ZtResult::NO_MEMORY, "cannot connect: out of memory");
            }
            PQsetNoticeReceiver(conn_, drop_notice, nullptr);
        } else if (attempt > 0 || PQstatus(conn_) != CONNECTION_OK || !takes_writes()) {
            PQreset(conn_);
        }
        prepared_ = 0;
        schema_ready_ = false;
        const bool up = PQstatus(conn_) == CONNECTION_OK;
        if (up && (!want_primary || takes_writes())) {
            return succeed();
        }
        if (Clock::now() >= deadline) {
            const ZtResult result =
                up ? fail(ZtResult::READ_ONLY, std::string(doing) + " " + location_.c_str() +
                                                   ": the server takes no writes (a standby)")
                   : connect_failed(doing);
            if (wait_ms > 0) {
                char waited[64];
                std::snprintf(waited, sizeof waited, "; no primary within %g s", wait_ms / 1000.0);
                last_error_ = (std::string(last_error_.c_str()) + waited).c_str();
            }
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

ZtResult ZtDbPgObj::wait_for_primary(int wait_ms) {
    ZtResult result = check_open();
    if (!result.ok() || read_only_ || (PQstatus(conn_) == CONNECTION_OK && takes_writes())) {
        return result;
    }
    if (transaction_depth_ > 0) {
        return fail(ZtResult::FAILED, "cannot wait for a primary inside a transaction");
    }
    return connect(wait_ms, "cannot reconnect to");
}

ZtResult ZtDbPgObj::check_open() const {
    if (conn_ == nullptr) {
        return fail(ZtResult::FAILED, "the database is not open");
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        // A new connection holds nothing of the transaction the old one had open.
        if (transaction_depth_ > 0) {
            return lost("cannot go on");
        }
        return reconnect();
    }
    return succeed();
}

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

ZtResult ZtDbPgObj::prepare(Statement statement) const {
    const std::uint32_t bit = 1U << statement;
    if (per_transaction_ || (prepared_ & bit) != 0) {
        return succeed();
    }
    const StatementText& text = statement_text[statement];
    const std::string name = "ztdb_" + std::to_string(static_cast<int>(statement));
    Reply reply;
    reply.result =
        PQprepare(conn_, name.c_str(), text.sql, text.n_params,
                  reinterpret_cast<const Oid*>(text.n_params > 0 ? text.types : nullptr));
    if (PQresultStatus(reply.result) != PGRES_COMMAND_OK) {
        return statement_lost(reply, "cannot prepare a statement");
    }
    prepared_ |= bit;
    return succeed();
}

ZtResult ZtDbPgObj::run(Statement statement, int n_params, const char* const* values,
                        const int* lengths, const char* doing, Reply& reply) const {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_failed_ && statement != ROLLBACK) {
        return fail(ZtResult::FAILED, failed_earlier(doing, conn_));
    }
    static const int formats[4] = {1, 1, 1, 1};
    const auto answered = [&reply] {
        const ExecStatusType status = PQresultStatus(reply.result);
        return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    };
    if (!per_transaction_) {
        result = prepare(statement);
        if (!result.ok()) {
            return result;
        }
    }
    if (!per_transaction_) {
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

ZtResult ZtDbPgObj::statement_lost(const Reply& reply, const char* doing) const {
    if (!statement_not_kept(reply.result)) {
        return fail_reply(reply, doing);
    }
    // From now on every statement goes whole. Outside a transaction nothing ran, so the
    // caller sends it again; inside one the error has failed the transaction.
    per_transaction_ = true;
    prepared_ = 0;
    if (transaction_depth_ == 0) {
        return succeed();
    }
    const ZtResult failed = fail_reply(reply, doing);
    last_error_ = (std::string(last_error_.c_str()) +
                   "; the server connection is shared by a pooler in transaction mode: add " +
                   kPoolModeKey + "=transaction to the connection string")
                      .c_str();
    return failed;
}

ZtResult ZtDbPgObj::run_write(Statement statement, int n_params, const char* const* values,
                              const int* lengths, const char* doing, Reply& reply) {
    if (read_only_ && transaction_depth_ == 0) {
        // In a read-only transaction of its own, which the server refuses to write.
        ZtResult result = begin_transaction();
        if (result.ok()) {
            result = run(statement, n_params, values, lengths, doing, reply);
            const ZtResult kept = result;
            const ZtString message = last_error_;
            rollback_transaction();
            result = kept.code() == ZtResult::READ_ONLY
                         ? fail(ZtResult::READ_ONLY,
                                std::string(doing) + ": the connection is read-only")
                         : fail(kept.code(), message.c_str());
        }
        return result;
    }
    ZtResult result = ensure_schema(true);
    if (!result.ok()) {
        return result;
    }
    // Outside a transaction the statement is a transaction of its own, so a conflict
    // with another client is safe to run again.
    // A server that takes no writes refused it before anything was done: with a wait for
    // a primary, the statement goes again once one answers.
    for (int attempt = 0, conflicts = 0;; ++attempt) {
        result = run(statement, n_params, values, lengths, doing, reply);
        if (transaction_depth_ > 0 || result.ok()) {
            return result;
        }
        if (result.code() == ZtResult::CONFLICT && conflicts < 4) {
            ++conflicts;
            ++retries_;
            continue;
        }
        if (result.code() != ZtResult::READ_ONLY || primary_wait_ms_ == 0 || attempt > 0) {
            return result;
        }
        const ZtString refusal = last_error_;
        if (!wait_for_primary(primary_wait_ms_).ok()) {
            last_error_ = (std::string(refusal.c_str()) + "; " + last_error_.c_str()).c_str();
            return last_result_;
        }
    }
}

ZtResult ZtDbPgObj::run_simple(Statement statement, const char* doing) const {
    Reply reply;
    return run(statement, 0, nullptr, nullptr, doing, reply);
}

ZtResult ZtDbPgObj::ensure_schema(bool create) const {
    if (schema_ready_) {
        return succeed();
    }
    Reply reply;
    ZtResult result = run(SCHEMA_EXISTS, 0, nullptr, nullptr, "cannot read the schema", reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 1 && PQgetlength(reply.result, 0, 0) == 1 &&
        PQgetvalue(reply.result, 0, 0)[0] != 0) {
        schema_ready_ = true;
        return succeed();
    }
    if (!create) {
        return fail(ZtResult::NOT_FOUND, "the database holds no items yet");
    }
    return create_schema();
}

ZtResult ZtDbPgObj::create_schema() const {
    if (read_only_) {
        return fail(ZtResult::READ_ONLY, "cannot create the item table: the connection is "
                                         "read-only");
    }
    Reply reply;
    reply.result = PQexec(conn_, schema_sql);
    if (PQresultStatus(reply.result) != PGRES_COMMAND_OK &&
        PQresultStatus(reply.result) != PGRES_TUPLES_OK) {
        return fail_reply(reply, "cannot create the item table");
    }
    schema_ready_ = true;
    // A rollback of the transaction level that made it takes the schema away again.
    schema_level_ = transaction_depth_;
    return succeed();
}

const ZtDbDBKey* ZtDbPgObj::get_db_key() const {
    return db_key_.get();
}

bool ZtDbPgObj::is_read_only() const {
    return conn_ == nullptr || read_only_ || !takes_writes();
}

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

ZtResult ZtDbPgObj::read_item(std::int64_t id, std::string* name, std::string* type,
                              std::string* payload, std::int64_t* parent, bool* has_parent) const {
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
    return type != nullptr && get_type_id(key) == type;
}

void ZtDbPgObj::get_name(const ZtDbItemKey* key, ZtString& name) const {
    name = get_name(key);
}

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

ZtResult ZtDbPgObj::run_change(Statement statement, const char* doing, std::int64_t id,
                               const ZtString* text) {
    const std::string what = std::string(doing) + " item " + id_text(id);
    const Int8 key(id);
    const char* values[] = {key.bytes, text != nullptr ? text->c_str() : nullptr};
    const int lengths[] = {8, text != nullptr ? static_cast<int>(std::strlen(text->c_str())) : 0};
    Reply reply;
    ZtResult result =
        run_write(statement, text != nullptr ? 2 : 1, values, lengths, what.c_str(), reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() != 1 || reply.int8(0, 0) == 0) {
        return fail(ZtResult::NOT_FOUND, what + ": no such item");
    }
    return succeed();
}

ZtResult ZtDbPgObj::delete_object(const ZtDbItemKey* key) {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    return result.ok() ? run_change(DELETE_ITEM, "cannot delete", id, nullptr) : result;
}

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
    if (table_key != nullptr && parent == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "the table key is not a ZtDbPgItemKey");
    }
    const Int8 parent_id(parent != nullptr ? parent->id() : 0);
    const char* name = entry->name().c_str();
    const char* payload = entry->payload().c_str();
    const char* type = ZtDbPgEntry::type_id()->c_str();
    const char* values[] = {parent != nullptr ? parent_id.bytes : nullptr, name, type, payload};
    const int lengths[] = {8, static_cast<int>(std::strlen(name)),
                           static_cast<int>(std::strlen(type)),
                           static_cast<int>(std::strlen(payload))};
    Reply reply;
    result = run_write(INSERT_ITEM, 4, values, lengths, "cannot append", reply);
    if (!result.ok()) {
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

namespace {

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

// The rows wait in a table of the session's own, dropped at the commit, that holds each
// entry's place in the call; one statement then makes every item in that order, raising the
// table's counter once.
const char* const kStagingSql =
    "CREATE TEMP TABLE IF NOT EXISTS ztdb_staging(n bigint, name bytea, payload bytea) "
    "ON COMMIT DROP; TRUNCATE ztdb_staging; "
    "COPY ztdb_staging(n, name, payload) FROM STDIN (FORMAT binary)";
const char* const kInsertStagedSql =
    "WITH bumped AS (UPDATE ztdb.items SET version = version + 1, writer = txid_current() "
    "WHERE id = $1 AND writer IS DISTINCT FROM txid_current()), "
    "made AS (INSERT INTO ztdb.items(parent, name, type, payload) "
    "SELECT $1, name, $2, payload FROM ztdb_staging ORDER BY n RETURNING id, position) "
    "SELECT id FROM made ORDER BY position";

} // namespace

ZtResult ZtDbPgObj::copy_entries(const std::vector<const ZtDbPgEntry*>& entries,
                                 const ZtDbPgItemKey* parent, std::vector<std::int64_t>& ids) {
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
        const ZtString& name = entries[i]->name();
        const ZtString& payload = entries[i]->payload();
        put_field(data, name.c_str(), std::strlen(name.c_str()));
        put_field(data, payload.c_str(), std::strlen(payload.c_str()));
        if (data.size() >= (1U << 20) || i + 1 == entries.size()) {
            if (i + 1 == entries.size()) {
                put_int(data, 0xffff, 2);
            }
            sent = PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
            data.clear();
        }
    }
    if (entries.empty()) {
        put_int(data, 0xffff, 2);
        sent = PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
    }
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
    const Int8 parent_id(parent != nullptr ? parent->id() : 0);
    const char* type = ZtDbPgEntry::type_id()->c_str();
    const char* values[] = {parent != nullptr ? parent_id.bytes : nullptr, type};
    const int lengths[] = {8, static_cast<int>(std::strlen(type))};
    static const Oid types[] = {INT8_OID, TEXT_OID};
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

ZtResult ZtDbPgObj::append_entries(const std::vector<const ZtDbPgEntry*>& entries,
                                   const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids) {
    ZtResult result = check_open();
    const ZtDbPgItemKey* parent = nullptr;
    if (result.ok()) {
        result = parent_of(table_key, parent);
    }
    for (std::size_t i = 0; result.ok() && i < entries.size(); ++i) {
        if (entries[i] == nullptr) {
            result = fail(ZtResult::INVALID_ARGUMENT, "cannot append a null entry");
        }
    }
    if (result.ok() && transaction_failed_) {
        result = fail(ZtResult::FAILED, failed_earlier("cannot append", conn_));
    }
    if (result.ok()) {
        result = ensure_schema(true);
    }
    if (!result.ok()) {
        return result;
    }
    const bool own = transaction_depth_ == 0;
    if (own && !(result = begin_transaction()).ok()) {
        return result;
    }
    std::vector<std::int64_t> made;
    made.reserve(entries.size());
    result = copy_entries(entries, parent, made);
    if (own && transaction_depth_ > 0) {
        const ZtResult ended = result.ok() ? commit_transaction() : ZtResult();
        if (!result.ok() || !ended.ok()) {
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

ZtResult ZtDbPgObj::begin_transaction() {
    commit_unknown_ = false;
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ == 0) {
        result = run_simple(read_only_ ? BEGIN_READ_ONLY : BEGIN, "cannot begin a transaction");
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
    if (transaction_failed_) {
        return fail(ZtResult::FAILED, failed_earlier("cannot commit", conn_));
    }
    const bool outermost = transaction_depth_ == 1;
    // With a wait for a primary, the transaction's id is read first, so that a commit
    // whose answer a failover took away can be looked up on the new primary.
    std::int64_t id = 0;
    bool wrote = false;
    if (outermost && primary_wait_ms_ > 0) {
        Reply reply;
        result = run(TRANSACTION_ID, 0, nullptr, nullptr, "cannot commit", reply);
        if (!result.ok()) {
            return result;
        }
        wrote = reply.rows() == 1 && !reply.is_null(0, 0);
        id = wrote ? reply.int8(0, 0) : 0;
    }
    committing_ = outermost;
    result = run_simple(outermost ? COMMIT : RELEASE, "cannot commit");
    committing_ = false;
    commit_unknown_ = outermost && result.code() == ZtResult::CONNECTION_LOST;
    if (commit_unknown_ && primary_wait_ms_ > 0) {
        return wrote ? resolve_commit(id) : lost_commit_undone();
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

ZtResult ZtDbPgObj::resolve_commit(std::int64_t id) {
    const std::string lost_message = last_error_.c_str();
    ZtResult result = connect(primary_wait_ms_, "cannot reconnect to");
    if (!result.ok()) {
        last_error_ = (lost_message + "; " + last_error_.c_str()).c_str();
        return last_result_;
    }
    const Int8 key(id);
    const char* values[] = {key.bytes};
    const int lengths[] = {8};
    Reply reply;
    result = run(TRANSACTION_STATUS, 1, values, lengths, "cannot look up the commit", reply);
    const char* state =
        reply.result != nullptr ? PQresultErrorField(reply.result, PG_DIAG_SQLSTATE) : nullptr;
    if (result.ok() && reply.rows() == 1 && !reply.is_null(0, 0)) {
        const std::string status = reply.bytes(0, 0);
        if (status == "committed") {
            return succeed();
        }
        if (status == "aborted") {
            return lost_commit_undone();
        }
    } else if (state != nullptr && std::strcmp(state, "22023") == 0) {
        // The transaction id is in the server's future: this server never saw it begin.
        return lost_commit_undone();
    }
    commit_unknown_ = true;
    return fail(ZtResult::CONNECTION_LOST, lost_message);
}

ZtResult ZtDbPgObj::lost_commit_undone() {
    commit_unknown_ = false;
    return fail(ZtResult::CONNECTION_LOST,
                "cannot commit: the connection to the server was lost before the commit was "
                "carried out; nothing of the transaction was stored");
}

void ZtDbPgObj::forget_schema_of_level() const {
    if (schema_level_ == 0 || schema_level_ < transaction_depth_) {
        return;
    }
    // The rollback took the schema away: the statements prepared on it go too.
    schema_level_ = 0;
    schema_ready_ = false;
    if (!per_transaction_) {
        prepared_ = 0;
        PQclear(PQexec(conn_, "DEALLOCATE ALL"));
    }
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
    transaction_failed_ = false;
    result = run_simple(ROLLBACK_TO, "cannot roll back");
    if (result.ok()) {
        result = run_simple(RELEASE, "cannot roll back");
    }
    if (result.ok()) {
        forget_schema_of_level();
        --transaction_depth_;
    } else if (transaction_depth_ > 0) {
        transaction_failed_ = transaction_failed_ || failed;
    }
    return result;
}

ZtResult ZtDbPgObj::parent_of(const ZtDbItemKey* parent, const ZtDbPgItemKey*& key) const {
    key = ZtDbPgItemKey::cast(parent);
    if (parent != nullptr && key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "the key is not a ZtDbPgItemKey");
    }
    return succeed();
}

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
    const Statement statement = names != nullptr ? (parent_key ? CHILD_NAMES : TOP_NAMES)
                                                 : (parent_key ? CHILD_IDS : TOP_IDS);
    result = run(statement, parent_key != nullptr ? 1 : 0, values, lengths, "cannot list the items",
                 reply);
    if (!result.ok()) {
        return result;
    }
    const int rows = reply.rows();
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

ZtDbIterator* ZtDbPgObj::create_iterator(const ZtDbItemKey* parent,
                                         const ZtDbFilter* filter) const {
    std::vector<std::int64_t> ids;
    if (!child_ids(parent, ids).ok()) {
        return nullptr;
    }
    auto* iterator = new ZtDbPgIterator(*this, parent, std::move(ids));
    iterator->set_filter(filter);
    return iterator;
}

std::uint64_t ZtDbPgObj::n_children(const ZtDbItemKey* parent) const {
    const ZtDbPgItemKey* parent_key = nullptr;
    if (!check_open().ok() || !parent_of(parent, parent_key).ok()) {
        return 0;
    }
    ZtResult result = ensure_schema(false);
    if (!result.ok()) {
        if (result.code() == ZtResult::NOT_FOUND) {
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

ZtResult ZtDbPgObj::ids_by_name(const ZtDbItemKey* parent, const ZtString& name,
                                std::vector<std::int64_t>& ids) const {
    ZtResult result = check_open();
    const ZtDbPgItemKey* parent_key = nullptr;
    if (result.ok()) {
        result = parent_of(parent, parent_key);
    }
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
    if (reply.rows() == 1) {
        table_key = new ZtDbPgItemKey(reply.int8(0, 0));
        return succeed();
    }
    // Another client made it in between.
    return find_table(name, table_key);
}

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
    result = run(TABLE_VERSION, 1, values, lengths, "cannot read the table's version", reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 0) {
        return fail(ZtResult::NOT_FOUND, missing);
    }
    version = reply.int8(0, 0);
    return succeed();
}
