#include "ztdbpgstatements.h"

#include <ztdbsqlerror_i.h>

#include <cstring>

namespace ztdb_internal::pg {

namespace {

// A removal raises its table's change counter on the row of this writer's own ($2), so
// that removals by different clients never meet on one row.
#define ZTDB_PG_COUNT_REMOVAL(parent_from, removed)                                                \
    "bumped AS (INSERT INTO ztdb.changes(parent, writer, count) SELECT " parent_from               \
    " WHERE " removed                                                                              \
    " ON CONFLICT (parent, writer) DO UPDATE SET count = ztdb.changes.count + 1)"

const StatementText statement_texts[] = {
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
static_assert(sizeof(statement_texts) / sizeof(statement_texts[0]) == STATEMENT_COUNT,
              "one text per statement");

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

} // namespace

const StatementText& statement_text(int statement) {
    return statement_texts[statement];
}

ZtResult::CodeID code_of(const char* sqlstate) {
    const ZtDbSqlNativeCode* row =
        sqlstate != nullptr ? ztdb_sql_find_code(native_codes, sqlstate) : nullptr;
    return row != nullptr ? row->code : ZtResult::FAILED;
}

// Made by the first write. The advisory lock keeps two clients from making it at once.
const char* const kSchemaSql =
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

// COPY's binary form: a header, then per row its number of fields and each field as its
// length and bytes, then -1.
const char kCopyHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
const std::size_t kCopyHeaderBytes = sizeof kCopyHeader - 1;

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

Int8::Int8(std::int64_t value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<char>(bits & 0xff);
        bits >>= 8;
    }
}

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

// Whether the server's answer shows that a named statement did not stay with this
// connection: one this connection never prepared exists, or one it prepared is gone. A
// pooler in transaction mode, which hands the server connection to other clients between
// transactions, answers so.
bool statement_not_kept(const PGresult* result) {
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr &&
           (std::strcmp(state, "42P05") == 0 || std::strcmp(state, "26000") == 0);
}

} // namespace ztdb_internal::pg
