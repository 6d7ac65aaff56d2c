#include "ztdbpgstatements.h"

#include <ztdbsqlerror_i.h>

#include <cstring>

namespace ztdb_internal::pg {

namespace {

// Each statement's text reads as the SQL it is, not as the formatter would break it.
// clang-format off

// Every change raises its table's change counter, on the row of this writer's own ($3 or
// $5) in ztdb.changes, so that changes by different clients never meet on one row; the
// count it answers is the token by which a commit cut off is looked up, and the row names
// the item the change made (`item`). The row also counts the entries the writer's changes
// made and removed (`entries`), which schemas without the counts per block were counted
// by; a table's entries are read from the counts per block, which count whoever writes. A removal also raises the removals' counter, kept on the row of the
// writer's number negated, which no writer counts changes on. A change may check its table
// first, in the same statement and snapshot (ZtDbSqlDriver::Check): its version before the
// change ($4 the table, $5 the version), or failing that an item's index among the table's
// children ($6 the item, $7 its index); a check that fails changes nothing.
#define ZTDB_PG_VERSION_OF(table)                                                        \
    "(SELECT t.version + coalesce((SELECT sum(c.count) FROM ztdb.changes c "             \
    "WHERE c.parent = t.id AND c.writer > 0), 0) FROM ztdb.items t WHERE t.id = " table ")"
#define ZTDB_PG_REMOVALS_OF(table)                                                       \
    "coalesce((SELECT sum(c.count) FROM ztdb.changes c WHERE c.parent = " table          \
    " AND c.writer < 0), 0)"
// The children of `parent` before a position and after it: where the counts come from is
// settled when a statement is prepared (statement_sql()), from the counts per block of
// positions where the schema keeps them, else by counting entries on the position index.
#define ZTDB_PG_BEFORE(parent, position) "\x01" "B" parent "\x03" position "\x02"
#define ZTDB_PG_AFTER(parent, position) "\x01" "A" parent "\x03" position "\x02"
// A whole statement that reads the counts per block, or the one that counts instead.
#define ZTDB_PG_EITHER(counting, blocks) "\x01" "X" counting "\x03" blocks "\x02"
// A table's entries, whoever wrote them: the sum of its counts per block, or counted.
#define ZTDB_PG_COUNT_OF(table) "\x01" "C" table "\x02"
// The positions of the entries 1 to 64 from the last and 128, 256, 512 and 1024 from it,
// from the last back: the marks of ZtDbSqlDriver::Prefix, read backwards on the position
// index.
#define ZTDB_PG_MARKS_OF(table)                                                          \
    "(SELECT coalesce(array_agg(position ORDER BY k), '{}') FROM (SELECT position, "     \
    "row_number() OVER (ORDER BY position DESC) AS k FROM (SELECT position FROM "        \
    "ztdb.items WHERE parent = " table " ORDER BY position DESC LIMIT 1024) l) m "       \
    "WHERE k <= 64 OR (k & (k - 1)) = 0)"
// The entries up to the last of the marks `positions` with `counts` that still holds, 0 for
// none, -1 when the removals are not `removals`. Appends only raise the entries up to a
// mark, so a mark holds while as many entries stand after its position as the table has
// more than the mark counts, with the table's entries counted once.
#define ZTDB_PG_STABLE(table, removals, positions, counts)                               \
    "CASE WHEN " ZTDB_PG_REMOVALS_OF(table) " <> " removals " THEN -1 ELSE "             \
    "coalesce((SELECT max(m.c) FROM unnest(" positions "::int8[], " counts "::int8[]) "  \
    "AS m(p, c), (SELECT " ZTDB_PG_COUNT_OF(table) " AS n) tot "                          \
    "WHERE tot.n - " ZTDB_PG_AFTER(table, "m.p") " = m.c), 0) END"
#define ZTDB_PG_CHECK(table, version, item, rank)                                        \
    "v AS (SELECT CASE WHEN " table "::int8 IS NULL THEN NULL ELSE "                     \
    ZTDB_PG_VERSION_OF(table) " END::int8 AS seen), "                                    \
    "ok AS (SELECT CASE WHEN " version "::int8 IS NULL AND " item "::int8 IS NULL "      \
    "THEN true WHEN (SELECT seen FROM v) = " version " THEN true WHEN " item "::int8 "   \
    "IS NULL THEN false ELSE EXISTS (SELECT 1 FROM ztdb.items r WHERE r.id = " item      \
    " AND r.parent = " table " AND " ZTDB_PG_BEFORE("r.parent", "r.position") " = "       \
    rank ") END AS passed)"
// The change counted on the writer's row, `entries` entries more.
#define ZTDB_PG_COUNT(counted, writer, entries)                                          \
    "bumped AS (INSERT INTO ztdb.changes(parent, writer, count, entries) SELECT "        \
    counted ", " writer ", 1, " entries " FROM changed WHERE " counted " IS NOT NULL "   \
    "ON CONFLICT (parent, writer) DO UPDATE SET count = ztdb.changes.count + 1, "        \
    "entries = ztdb.changes.entries + EXCLUDED.entries RETURNING parent, writer, count)"
// A removal of `removed` entries, counted on the writer's row and on its negated one.
#define ZTDB_PG_COUNT_REMOVAL(counted, writer, removed)                                  \
    "bumped AS (INSERT INTO ztdb.changes(parent, writer, count, entries) SELECT "        \
    counted ", ws.w, 1, ws.e FROM changed, (VALUES (" writer "::int8, -(" removed        \
    ")::int8), (-" writer "::int8, 0::int8)) AS ws(w, e) WHERE " counted " IS NOT NULL " \
    "ON CONFLICT (parent, writer) DO UPDATE SET count = ztdb.changes.count + 1, "        \
    "entries = ztdb.changes.entries + EXCLUDED.entries RETURNING parent, writer, count)"
// What a change answers: how many items it changed, whether its check passed, the version
// its check saw, and its counter's row and count.
#define ZTDB_PG_CHANGE_ANSWER                                                            \
    " SELECT (SELECT count(*) FROM changed), (SELECT passed FROM ok), "                  \
    "(SELECT seen FROM v), (SELECT parent FROM bumped LIMIT 1), "                        \
    "(SELECT max(count) FROM bumped WHERE writer > 0)"
#define ZTDB_PG_CHANGE_TYPES                                                             \
    { INT8_OID, BYTEA_OID, INT8_OID, INT8_OID, INT8_OID, INT8_OID, INT8_OID }
// A change of a table that a client follows (a row of its own in ztdb.watchers) is told on
// the table's channel, inside the change's transaction, so that one rolled back tells
// nothing: "KIND WRITER COUNT ITEM POSITION NAME", the count the writer's row reached (by
// which a follower finds each change once) and a new name as 'x' and its bytes in
// hexadecimal, or '-' when it is too long for a notification. A table nobody follows costs one
// probe of an empty index. Named `told`, and asked for by the statement's answer, without which it
// would not run.
#define ZTDB_PG_TELL(kind, writer, count, item, position, name)                                    \
    ", told AS (SELECT pg_notify('ztdb_' || c.counted, " kind " || ' ' || " writer " || ' ' || "   \
    "(" count ") || ' ' || " item " || ' ' || " position " || ' ' || " name ") FROM changed c "    \
    "WHERE EXISTS (SELECT 1 FROM ztdb.watchers w WHERE w.parent = c.counted))"
#define ZTDB_PG_TOLD_NAME(name)                                                                    \
    "CASE WHEN octet_length(" name ") <= 3000 THEN 'x' || encode(" name ", 'hex') ELSE '-' END"
#define ZTDB_PG_TOLD ", (SELECT count(*) FROM told)"

const StatementText statement_texts[] = {
    // SELECT_ITEM
    {"SELECT name, type, payload, parent FROM ztdb.items WHERE id = $1", 1, {INT8_OID}},
    // SET_NAME, SET_PAYLOAD: a rename of a table counts on the table's own row.
    {"WITH " ZTDB_PG_CHECK("$4", "$5", "$6", "$7") ", "
     "changed AS (UPDATE ztdb.items SET name = $2 WHERE id = $1 AND (SELECT passed FROM ok) "
     "RETURNING coalesce(parent, id) AS counted, parent, position), "
     ZTDB_PG_COUNT("counted", "$3", "0")
     ZTDB_PG_TELL("CASE WHEN c.parent IS NULL THEN 'T' ELSE 'R' END", "$3",
                  "SELECT max(count) FROM bumped", "$1", "c.position", ZTDB_PG_TOLD_NAME("$2"))
     ZTDB_PG_CHANGE_ANSWER ZTDB_PG_TOLD,
     7, ZTDB_PG_CHANGE_TYPES},
    {"WITH " ZTDB_PG_CHECK("$4", "$5", "$6", "$7") ", "
     "changed AS (UPDATE ztdb.items SET payload = $2 WHERE id = $1 AND (SELECT passed FROM ok) "
     "RETURNING coalesce(parent, id) AS counted, position), "
     ZTDB_PG_COUNT("counted", "$3", "0")
     ZTDB_PG_TELL("'P'", "$3", "SELECT max(count) FROM bumped", "$1", "c.position", "''")
     ZTDB_PG_CHANGE_ANSWER ZTDB_PG_TOLD,
     7, ZTDB_PG_CHANGE_TYPES},
    // DELETE_ITEM: a top item's deletion takes its counters with it: it counts nowhere. $8
    // tells its followers whether its client keeps the slot, empty ('D'), or not ('E').
    {"WITH " ZTDB_PG_CHECK("$4", "$5", "$6", "$7") ", "
     "changed AS (DELETE FROM ztdb.items WHERE id = $1 AND (SELECT passed FROM ok) "
     "RETURNING parent AS counted, position), " ZTDB_PG_COUNT_REMOVAL("counted", "$3", "1")
     ZTDB_PG_TELL("$8", "$3", "SELECT max(count) FROM bumped WHERE writer > 0", "$1",
                  "c.position", "''")
     ZTDB_PG_CHANGE_ANSWER ZTDB_PG_TOLD,
     8, {INT8_OID, BYTEA_OID, INT8_OID, INT8_OID, INT8_OID, INT8_OID, INT8_OID, TEXT_OID}},
    // INSERT_ITEM: positions come from one sequence: unique, and in each client's own
    // order. A top item counts on its own row. With $8 the new item's index among its
    // siblings as this snapshot sees them comes back too: every entry this snapshot sees
    // has a position below the new one, drawn after it was taken. An append lands whatever
    // its check finds.
    {"WITH " ZTDB_PG_CHECK("$6", "$7", "NULL", "NULL") ", "
     "made AS (INSERT INTO ztdb.items(parent, name, type, payload) SELECT $1, $2, $3, $4 "
     "RETURNING id, position), "
     "changed AS (SELECT coalesce($1, id) AS counted FROM made), "
     "bumped AS (INSERT INTO ztdb.changes(parent, writer, count, item, entries) "
     "SELECT counted, $5, 1, (SELECT id FROM made), CASE WHEN $1::int8 IS NULL THEN 0 ELSE 1 "
     "END FROM changed ON CONFLICT (parent, writer) DO UPDATE SET count = "
     "ztdb.changes.count + 1, item = EXCLUDED.item, entries = ztdb.changes.entries + "
     "EXCLUDED.entries RETURNING parent, count)"
     ZTDB_PG_TELL("'A'", "$5", "SELECT count FROM bumped", "(SELECT id FROM made)",
                  "(SELECT position FROM made)", ZTDB_PG_TOLD_NAME("$2"))
     " SELECT (SELECT id FROM made), (SELECT passed FROM ok), (SELECT seen FROM v), "
     "(SELECT parent FROM bumped), (SELECT count FROM bumped), "
     "CASE WHEN $8::int8 IS NOT NULL THEN " ZTDB_PG_COUNT_OF("$1") " END, "
     "(SELECT position FROM made)" ZTDB_PG_TOLD,
     8,
     {INT8_OID, BYTEA_OID, TEXT_OID, BYTEA_OID, INT8_OID, INT8_OID, INT8_OID, INT8_OID}},
    // CHILD_IDS
    {"SELECT id FROM ztdb.items WHERE parent = $1 ORDER BY position", 1, {INT8_OID}},
    // COUNT_CHILDREN: counted where a schema has no counters.
    {"SELECT count(*) FROM ztdb.items WHERE parent = $1", 1, {INT8_OID}},
    // FIND_CHILD
    {"SELECT id FROM ztdb.items WHERE parent = $1 AND name = $2 ORDER BY position LIMIT 1",
     2, {INT8_OID, BYTEA_OID}},
    // FIND_TABLE
    {"SELECT id FROM ztdb.items WHERE parent IS NULL AND type = 'ZtDbPgTable' "
     "AND md5(name) = md5($1) AND name = $1",
     1, {BYTEA_OID}},
    // CHILD_NAMES
    {"SELECT id, name FROM ztdb.items WHERE parent = $1 ORDER BY position", 1, {INT8_OID}},
    // IDS_BY_NAME
    {"SELECT id FROM ztdb.items WHERE parent = $1 AND name = $2 ORDER BY position",
     2, {INT8_OID, BYTEA_OID}},
    // DELETE_CHILDREN
    {"WITH gone AS (DELETE FROM ztdb.items WHERE parent = $1 RETURNING 1), "
     "changed AS (SELECT $1 AS counted WHERE EXISTS (SELECT 1 FROM gone)), "
     ZTDB_PG_COUNT_REMOVAL("counted", "$2", "SELECT count(*) FROM gone")
     ZTDB_PG_TELL("'X'", "$2", "SELECT max(count) FROM bumped WHERE writer > 0", "0", "0", "''")
     " SELECT (SELECT count(*) FROM gone), (SELECT parent FROM bumped LIMIT 1), "
     "(SELECT max(count) FROM bumped WHERE writer > 0)" ZTDB_PG_TOLD,
     2, {INT8_OID, INT8_OID}},
    // TABLE_NAMES
    {"SELECT name FROM ztdb.items WHERE parent IS NULL AND type = 'ZtDbPgTable' "
     "ORDER BY position",
     0, {}},
    // SCHEMA_EXISTS: the counters are there with the columns of the item each writer changed
    // last and of the entries, the counts per block with their triggers, and the followers.
    {"SELECT to_regclass('ztdb.items') IS NOT NULL, (SELECT count(*) = 2 FROM pg_attribute "
     "WHERE attrelid = to_regclass('ztdb.changes') AND attname IN ('item', 'entries') AND "
     "NOT attisdropped), (SELECT count(*) = 3 FROM pg_trigger WHERE tgrelid = "
     "to_regclass('ztdb.items') AND tgname IN ('blocks_added', 'blocks_removed', "
     "'blocks_moved')), to_regclass('ztdb.watchers') IS NOT NULL",
     0, {}},
    // TOP_IDS, TOP_NAMES, COUNT_TOP, FIND_TOP
    {"SELECT id FROM ztdb.items WHERE parent IS NULL ORDER BY position", 0, {}},
    {"SELECT id, name FROM ztdb.items WHERE parent IS NULL ORDER BY position", 0, {}},
    {"SELECT count(*) FROM ztdb.items WHERE parent IS NULL", 0, {}},
    {"SELECT id FROM ztdb.items WHERE parent IS NULL AND name = $1 ORDER BY position LIMIT 1",
     1, {BYTEA_OID}},
    // INSERT_TABLE: two clients creating the same table at once: the unique index keeps one
    // row, and the one that loses finds it.
    {"WITH made AS (INSERT INTO ztdb.items(parent, name, type) VALUES (NULL, $1, "
     "'ZtDbPgTable') ON CONFLICT (md5(name)) WHERE parent IS NULL AND type = 'ZtDbPgTable' "
     "DO NOTHING RETURNING id), changed AS (SELECT id AS counted FROM made), "
     ZTDB_PG_COUNT("counted", "$2", "0")
     " SELECT (SELECT id FROM made), (SELECT parent FROM bumped), (SELECT count FROM bumped) "
     "WHERE EXISTS (SELECT 1 FROM made)",
     2, {BYTEA_OID, INT8_OID}},
    // TABLE_VERSION: the counter of the table's own row (raised by earlier versions of the
    // module) plus the changes each writer counted.
    {"SELECT i.version + coalesce((SELECT sum(c.count) FROM ztdb.changes c "
     "WHERE c.parent = i.id AND c.writer > 0), 0)::bigint FROM ztdb.items i WHERE i.id = $1",
     1, {INT8_OID}},
    // TABLE_VERSION_BEFORE_CHANGES: a schema made by an earlier version, before its first
    // write here adds the counters.
    {"SELECT version FROM ztdb.items WHERE id = $1", 1, {INT8_OID}},
    // TRANSACTION_ID: null when the transaction has written nothing.
    {"SELECT pg_current_xact_id_if_assigned()::text", 0, {}},
    // LOAD_TABLE: a table found by name with its version and its children, in one snapshot:
    // a row per child in their order, or one with a null child for an empty table.
    // The table's version and removals are read once, in its own row (OFFSET 0 keeps the
    // planner from reading them again for every child).
    {"SELECT t.id, t.version, i.id, i.position, t.removals "
     "FROM (SELECT z.id, z.version + coalesce((SELECT sum(c.count) FROM ztdb.changes c "
     "WHERE c.parent = z.id AND c.writer > 0), 0)::bigint AS version, "
     ZTDB_PG_REMOVALS_OF("z.id") "::bigint AS removals FROM ztdb.items z "
     "WHERE z.parent IS NULL AND z.type = 'ZtDbPgTable' AND md5(z.name) = md5($1) AND "
     "z.name = $1 OFFSET 0) t "
     "LEFT JOIN ztdb.items i ON i.parent = t.id ORDER BY i.position",
     1, {BYTEA_OID}},
    // LOAD_TABLE_BEFORE_CHANGES: the same over a schema made by an earlier version.
    {"SELECT t.id, t.version, i.id FROM (SELECT id, version FROM ztdb.items "
     "WHERE parent IS NULL AND type = 'ZtDbPgTable' AND md5(name) = md5($1) AND name = $1) t "
     "LEFT JOIN ztdb.items i ON i.parent = t.id ORDER BY i.position",
     1, {BYTEA_OID}},
    // FIND_TABLE_VERSION: a table found by name with its version and prefix, in one snapshot.
    {"SELECT t.id, t.version + coalesce((SELECT sum(c.count) FROM ztdb.changes c "
     "WHERE c.parent = t.id AND c.writer > 0), 0)::bigint, "
     ZTDB_PG_REMOVALS_OF("t.id") "::bigint, " ZTDB_PG_COUNT_OF("t.id") ", "
     ZTDB_PG_MARKS_OF("t.id")
     " FROM ztdb.items t WHERE t.parent IS NULL AND t.type = 'ZtDbPgTable' "
     "AND md5(t.name) = md5($1) AND t.name = $1",
     1, {BYTEA_OID}},
    // FIND_TABLE_VERSION_BEFORE_CHANGES: the same over a schema made by an earlier version.
    {"SELECT id, version FROM ztdb.items WHERE parent IS NULL AND type = 'ZtDbPgTable' "
     "AND md5(name) = md5($1) AND name = $1",
     1, {BYTEA_OID}},
    // CHILD_RANK: an item's index among its parent's children: whether it is one of them,
    // and how many come before it.
    {"SELECT EXISTS (SELECT 1 FROM ztdb.items WHERE id = $2 AND parent = $1), "
     ZTDB_PG_BEFORE("$1", "(SELECT position FROM ztdb.items WHERE id = $2 AND parent = $1)"),
     2, {INT8_OID, INT8_OID}},
    // PREFIX_READ: what moves a table's entries (ZtDbSqlDriver::Prefix): its removals, its
    // entries and its marks, of one snapshot.
    {"SELECT " ZTDB_PG_REMOVALS_OF("$1") "::bigint, " ZTDB_PG_COUNT_OF("$1") ", "
     ZTDB_PG_MARKS_OF("$1"),
     1, {INT8_OID}},
    // PREFIX_HOLDS: how far the prefix of removals $2 and marks $3, $4 still holds, with the
    // prefix now, of one snapshot.
    {"SELECT " ZTDB_PG_STABLE("$1", "$2", "$3", "$4") ", " ZTDB_PG_REMOVALS_OF("$1")
     "::bigint, " ZTDB_PG_COUNT_OF("$1") ", " ZTDB_PG_MARKS_OF("$1"),
     4, {INT8_OID, INT8_OID, INT8_ARRAY_OID, INT8_ARRAY_OID}},
    // TABLE_STATE: a table's version ($1); when it is not $2, how far the prefix of
    // removals $3 and marks $4, $5 still holds and the prefix now, of the same snapshot.
    {"SELECT s.version, "
     "CASE WHEN s.version <> $2 THEN " ZTDB_PG_STABLE("$1", "$3", "$4", "$5") " END, "
     "CASE WHEN s.version <> $2 THEN " ZTDB_PG_REMOVALS_OF("$1") " END::bigint, "
     "CASE WHEN s.version <> $2 THEN " ZTDB_PG_COUNT_OF("$1") " END, "
     "CASE WHEN s.version <> $2 THEN " ZTDB_PG_MARKS_OF("$1") " END "
     "FROM (SELECT " ZTDB_PG_VERSION_OF("$1") "::bigint AS version) s "
     "WHERE s.version IS NOT NULL",
     5, {INT8_OID, INT8_OID, INT8_OID, INT8_ARRAY_OID, INT8_ARRAY_OID}},
    // READ_TABLE_ITEM: a table item by its id ($1), with its name, version and children, in
    // one snapshot, as the load by name does.
    {"SELECT t.id, t.version, i.id, i.position, t.removals, t.name "
     "FROM (SELECT z.id, z.version + coalesce((SELECT sum(c.count) FROM ztdb.changes c "
     "WHERE c.parent = z.id AND c.writer > 0), 0)::bigint AS version, "
     ZTDB_PG_REMOVALS_OF("z.id") "::bigint AS removals, z.name FROM ztdb.items z "
     "WHERE z.id = $1 AND z.parent IS NULL AND z.type = 'ZtDbPgTable' OFFSET 0) t "
     "LEFT JOIN ztdb.items i ON i.parent = t.id ORDER BY i.position",
     1, {INT8_OID}},
    // READ_TABLE_ITEM_VERSION: a table item by its id ($1), with its name, version and
    // prefix, in one snapshot.
    {"SELECT t.id, t.version + coalesce((SELECT sum(c.count) FROM ztdb.changes c "
     "WHERE c.parent = t.id AND c.writer > 0), 0)::bigint, "
     ZTDB_PG_REMOVALS_OF("t.id") "::bigint, " ZTDB_PG_COUNT_OF("t.id") ", "
     ZTDB_PG_MARKS_OF("t.id") ", t.name "
     "FROM ztdb.items t WHERE t.id = $1 AND t.parent IS NULL AND t.type = 'ZtDbPgTable'",
     1, {INT8_OID}},
    // CHILD_AT: the child at index $2: the block that holds it found by the running sum of
    // the counts, then the child at its offset there; or the children before it stepped
    // over.
    {ZTDB_PG_EITHER(
         "SELECT id FROM ztdb.items WHERE parent = $1 ORDER BY position LIMIT 1 OFFSET $2",
         "WITH b AS (SELECT block, sum(count) AS count FROM ztdb.blocks WHERE parent = $1 "
         "GROUP BY block), r AS (SELECT block, count, sum(count) OVER (ORDER BY block) AS "
         "upto FROM b), f AS (SELECT block, upto - count AS before FROM r WHERE upto > $2 "
         "ORDER BY block LIMIT 1) SELECT i.id FROM ztdb.items i WHERE i.parent = $1 AND "
         // A value of its own, so that the scan of the position index starts at the block
         // (joined, it was a filter over every entry before it).
         "i.position >= (SELECT block << 12 FROM f) ORDER BY i.position LIMIT 1 OFFSET "
         "coalesce((SELECT ($2 - before)::int8 FROM f), 0)"),
     2, {INT8_OID, INT8_OID}},
    // CHILD_INDEX: the first child named $2 and its index, found through the name index.
    {"SELECT f.id, " ZTDB_PG_BEFORE("$1", "f.position") " FROM (SELECT id, position FROM "
     "ztdb.items WHERE parent = $1 AND name = $2 ORDER BY position LIMIT 1) f",
     2, {INT8_OID, BYTEA_OID}},
    // COUNT_ENTRIES: a table's entries, from the counts per block where the schema has them.
    {"SELECT " ZTDB_PG_COUNT_OF("$1"), 1, {INT8_OID}},
};
#undef ZTDB_PG_TOLD
#undef ZTDB_PG_TOLD_NAME
#undef ZTDB_PG_EITHER
#undef ZTDB_PG_AFTER
#undef ZTDB_PG_BEFORE
#undef ZTDB_PG_CHANGE_TYPES
#undef ZTDB_PG_CHANGE_ANSWER
#undef ZTDB_PG_COUNT_REMOVAL
#undef ZTDB_PG_COUNT
#undef ZTDB_PG_CHECK
#undef ZTDB_PG_STABLE
#undef ZTDB_PG_MARKS_OF
#undef ZTDB_PG_COUNT_OF
#undef ZTDB_PG_REMOVALS_OF
#undef ZTDB_PG_VERSION_OF
// clang-format on
// One text per statement.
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

namespace {

// A statement's text with its counts spelled out, from the counts per block or by counting.
std::string expanded(const char* text, bool blocks) {
    std::string out;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at != '\x01') {
            out += *at;
            continue;
        }
        const char kind = at[1];
        const char* end = std::strchr(at, '\x02');
        const char* split = std::strchr(at, '\x03');
        const bool two = split != nullptr && split < end;
        const std::string first(at + 2, two ? split : end);
        const std::string second = two ? std::string(split + 1, end) : std::string();
        const std::string p = first;
        const std::string q = "(" + second + ")";
        if (kind == 'X') {
            out += blocks ? second : first;
        } else if (kind == 'C') {
            out += blocks ? "(SELECT coalesce(sum(zb.count), 0)::int8 FROM ztdb.blocks zb WHERE "
                            "zb.parent = " +
                                p + ")"
                          : "(SELECT count(*) FROM ztdb.items zi WHERE zi.parent = " + p + ")";
        } else if (kind == 'B') {
            out += blocks ? "(coalesce((SELECT sum(zb.count) FROM ztdb.blocks zb WHERE zb.parent "
                            "= " +
                                p + " AND zb.block < " + q +
                                " >> 12), 0)::int8 + (SELECT count(*) FROM ztdb.items zi WHERE "
                                "zi.parent = " +
                                p + " AND zi.position >= (" + q +
                                " >> 12) << 12 AND zi.position < " + q + "))"
                          : "(SELECT count(*) FROM ztdb.items zi WHERE zi.parent = " + p +
                                " AND zi.position < " + q + ")";
        } else {
            out += blocks ? "(coalesce((SELECT sum(zb.count) FROM ztdb.blocks zb WHERE zb.parent "
                            "= " +
                                p + " AND zb.block > " + q +
                                " >> 12), 0)::int8 + (SELECT count(*) FROM ztdb.items zi WHERE "
                                "zi.parent = " +
                                p + " AND zi.position > " + q + " AND zi.position < ((" + q +
                                " >> 12) + 1) << 12))"
                          : "(SELECT count(*) FROM ztdb.items zi WHERE zi.parent = " + p +
                                " AND zi.position > " + q + ")";
        }
        at = end;
    }
    return out;
}

struct Variants {
    std::string sql[2][STATEMENT_COUNT];
    std::string name[2][STATEMENT_COUNT];
    bool differs[STATEMENT_COUNT] = {};
    Variants() {
        for (int i = 0; i < STATEMENT_COUNT; ++i) {
            sql[0][i] = expanded(statement_texts[i].sql, false);
            sql[1][i] = expanded(statement_texts[i].sql, true);
            differs[i] = sql[0][i] != sql[1][i];
            name[0][i] = "ztdb_" + std::to_string(i);
            name[1][i] = differs[i] ? name[0][i] + "b" : name[0][i];
        }
    }
};

const Variants& variants() {
    static const Variants made;
    return made;
}

} // namespace

const std::string& statement_sql(int statement, bool blocks) {
    return variants().sql[blocks ? 1 : 0][statement];
}

const std::string& statement_name(int statement, bool blocks) {
    return variants().name[blocks ? 1 : 0][statement];
}

std::size_t statement_slot(int statement, bool blocks) {
    return static_cast<std::size_t>(statement) +
           (blocks && variants().differs[statement] ? STATEMENT_COUNT : 0);
}

ZtResult::CodeID code_of(const char* sqlstate) {
    const ZtDbSqlNativeCode* row =
        sqlstate != nullptr ? ztdb_sql_find_code(native_codes, sqlstate) : nullptr;
    return row != nullptr ? row->code : ZtResult::FAILED;
}

// Made by the first write. The advisory lock keeps two clients from making it at once.
// The counts of each table's entries per block of 4096 positions, on a row per writing session
// (the server's process number: two sessions at work never share one, so appends by many
// clients meet on no row), summed; statement triggers add what a statement inserted or
// deleted, whoever sends it, and a row trigger follows an entry moved to another place. A
// table's deletion takes its counts with it.
#define ZTDB_PG_BLOCKS                                                                             \
    "CREATE TABLE IF NOT EXISTS ztdb.blocks(parent bigint NOT NULL, block bigint NOT NULL, "       \
    "writer integer NOT NULL, count bigint NOT NULL, PRIMARY KEY (parent, block, writer));"        \
    "CREATE OR REPLACE FUNCTION ztdb.count_added() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN " \
    "INSERT INTO ztdb.blocks AS b(parent, block, writer, count) SELECT parent, position >> 12, "   \
    "pg_backend_pid(), count(*) FROM added WHERE parent IS NOT NULL GROUP BY parent, position "    \
    ">> 12 ON CONFLICT (parent, block, writer) DO UPDATE SET count = b.count + EXCLUDED.count; "   \
    "RETURN NULL; END $f$;"                                                                        \
    "CREATE OR REPLACE FUNCTION ztdb.count_removed() RETURNS trigger LANGUAGE plpgsql AS $f$ "     \
    "BEGIN INSERT INTO ztdb.blocks AS b(parent, block, writer, count) SELECT parent, position "    \
    ">> 12, pg_backend_pid(), -count(*) FROM removed WHERE parent IS NOT NULL GROUP BY parent, "   \
    "position >> 12 ON CONFLICT (parent, block, writer) DO UPDATE SET count = b.count + "          \
    "EXCLUDED.count; DELETE FROM ztdb.blocks WHERE parent IN (SELECT id FROM removed WHERE "       \
    "parent IS NULL); RETURN NULL; END $f$;"                                                       \
    "CREATE OR REPLACE FUNCTION ztdb.count_moved() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN " \
    "INSERT INTO ztdb.blocks AS b(parent, block, writer, count) SELECT p, k, pg_backend_pid(), n " \
    "FROM (VALUES (OLD.parent, OLD.position >> 12, -1), (NEW.parent, NEW.position >> 12, 1)) AS "  \
    "m(p, k, n) WHERE p IS NOT NULL ON CONFLICT (parent, block, writer) DO UPDATE SET count = "    \
    "b.count + EXCLUDED.count; RETURN NULL; END $f$;"                                              \
    "CREATE OR REPLACE TRIGGER blocks_added AFTER INSERT ON ztdb.items REFERENCING NEW TABLE AS "  \
    "added FOR EACH STATEMENT EXECUTE FUNCTION ztdb.count_added();"                                \
    "CREATE OR REPLACE TRIGGER blocks_removed AFTER DELETE ON ztdb.items REFERENCING OLD TABLE "   \
    "AS "                                                                                          \
    "removed FOR EACH STATEMENT EXECUTE FUNCTION ztdb.count_removed();"                            \
    "CREATE OR REPLACE TRIGGER blocks_moved AFTER UPDATE OF parent, position ON ztdb.items FOR "   \
    "EACH ROW WHEN (OLD.parent IS DISTINCT FROM NEW.parent OR OLD.position IS DISTINCT FROM "      \
    "NEW.position) EXECUTE FUNCTION ztdb.count_moved();"
#define ZTDB_PG_BLOCKS_THERE                                                                       \
    "EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = 'ztdb.items'::regclass AND tgname = "        \
    "'blocks_moved')"

// Each statement of a transaction that reads committed rows sees those committed before it:
// once the lock keeps writers out, the count is of every entry there is.
const char* const kBlocksSql =
    "BEGIN ISOLATION LEVEL READ COMMITTED;"
    "DO $$ BEGIN IF NOT " ZTDB_PG_BLOCKS_THERE " THEN "
    "LOCK TABLE ztdb.items IN SHARE ROW EXCLUSIVE MODE; "
    "IF NOT " ZTDB_PG_BLOCKS_THERE " THEN " ZTDB_PG_BLOCKS
    "DELETE FROM ztdb.blocks; INSERT INTO ztdb.blocks(parent, block, writer, count) SELECT "
    "parent, position >> 12, 0, count(*) FROM ztdb.items WHERE parent IS NOT NULL GROUP BY "
    "parent, position >> 12; END IF; END IF; END $$;"
    "COMMIT";

const char* const kSchemaSql =
    "SELECT pg_advisory_xact_lock(7012934001);"
    // A schema this statement makes has no entries yet: its counts start empty.
    "SELECT set_config('ztdb.fresh', (to_regclass('ztdb.items') IS NULL)::text, true);"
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
    " item bigint NULL,"
    " entries bigint NOT NULL DEFAULT 0,"
    " PRIMARY KEY (parent, writer));"
    // The item each writer's last change made or changed, by which an append whose answer
    // was lost is found after reconnecting. Added only where it is missing: the change of the
    // table's definition waits for every client writing it.
    // The check reads the catalog as it is now, whatever the transaction's snapshot.
    "DO $$ BEGIN PERFORM has_column_privilege('ztdb.changes', 'item', 'SELECT'); "
    "EXCEPTION WHEN undefined_column THEN ALTER TABLE ztdb.changes ADD COLUMN item bigint; "
    "END $$;"
    // The clients following each table, whose changes are then told on its channel: the
    // server process and its start tell one gone without saying so.
    "CREATE TABLE IF NOT EXISTS ztdb.watchers("
    " parent bigint NOT NULL REFERENCES ztdb.items(id) ON DELETE CASCADE,"
    " watcher bigint NOT NULL,"
    " pid integer NOT NULL,"
    " started timestamptz NULL,"
    " PRIMARY KEY (parent, watcher));"
    // The entries each writer's changes made and removed; those a table had before go on
    // the row of writer 0, counted once here.
    "DO $$ BEGIN PERFORM has_column_privilege('ztdb.changes', 'entries', 'SELECT'); "
    "EXCEPTION WHEN undefined_column THEN "
    "ALTER TABLE ztdb.changes ADD COLUMN entries bigint NOT NULL DEFAULT 0; "
    "INSERT INTO ztdb.changes(parent, writer, count, entries) SELECT parent, 0, 0, count(*) "
    "FROM ztdb.items WHERE parent IS NOT NULL GROUP BY parent ON CONFLICT (parent, writer) "
    "DO UPDATE SET entries = EXCLUDED.entries; END $$;"
    // A table of a schema that had no counters counts its entries once, on writer 0's row.
    "INSERT INTO ztdb.changes(parent, writer, count, entries) SELECT t.id, 0, 0, "
    "(SELECT count(*) FROM ztdb.items c WHERE c.parent = t.id) FROM ztdb.items t WHERE "
    "t.parent IS NULL AND NOT EXISTS (SELECT 1 FROM ztdb.changes e WHERE e.parent = t.id);"
    "DO $$ BEGIN IF current_setting('ztdb.fresh', true) = 'true' THEN " ZTDB_PG_BLOCKS
    " END IF; END $$;"
    // Its last answer: whether the schema has the counts now.
    "SELECT " ZTDB_PG_BLOCKS_THERE;
#undef ZTDB_PG_BLOCKS_THERE
#undef ZTDB_PG_BLOCKS

// After a cut connection: this writer's count on the table's row ($1 the table, $2 the
// writer), whether the session that sent the change ($3 its process, $4 when it started) is
// still at work on the server, so that its outcome may still change, and the item its last
// change made or changed.
const char* const kTokenSql =
    "SELECT (SELECT count FROM ztdb.changes WHERE parent = $1::int8 AND writer = $2::int8), "
    "EXISTS (SELECT 1 FROM pg_stat_activity WHERE pid = $3::int AND backend_start::text = $4 "
    "AND state <> 'idle'), (SELECT item FROM ztdb.changes WHERE parent = $1::int8 AND writer = "
    "$2::int8)";
// The session's own start, which tells it from a later session of the same process number.
const char* const kSessionStartSql =
    "SELECT backend_start::text FROM pg_stat_activity WHERE pid = pg_backend_pid()";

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
// entry's place in the call; one statement then makes every item in that order and counts
// the change once, on the writer's ($3) own row.
const char* const kStagingSql =
    "CREATE TEMP TABLE IF NOT EXISTS ztdb_staging(n bigint, name bytea, payload bytea) "
    "ON COMMIT DROP; TRUNCATE ztdb_staging; "
    "COPY ztdb_staging(n, name, payload) FROM STDIN (FORMAT binary)";
// Its followers are told of the whole append at once ('B').
const char* const kInsertStagedSql =
    "WITH made AS (INSERT INTO ztdb.items(parent, name, type, payload) "
    "SELECT $1, name, $2, payload FROM ztdb_staging ORDER BY n RETURNING id, position), "
    "bumped AS (INSERT INTO ztdb.changes(parent, writer, count, entries) SELECT $1, $3, 1, "
    "(SELECT count(*) FROM made) WHERE $1 IS NOT NULL AND EXISTS (SELECT 1 FROM made) ON "
    "CONFLICT (parent, writer) DO UPDATE SET count = ztdb.changes.count + 1, entries = "
    "ztdb.changes.entries + EXCLUDED.entries RETURNING parent, count), "
    "changed AS (SELECT parent AS counted FROM bumped)" ZTDB_PG_TELL(
        "'B'", "$3", "SELECT count FROM bumped", "0", "0",
        "''") " SELECT id, (SELECT parent FROM bumped), (SELECT count FROM bumped), "
              "(SELECT count(*) FROM told) FROM made ORDER BY position";
#undef ZTDB_PG_TELL

Int8::Int8(std::int64_t value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<char>(bits & 0xff);
        bits >>= 8;
    }
}

Int8Array::Int8Array(const std::vector<std::int64_t>& values) {
    // An array's binary form: its dimensions, whether it holds nulls, its element type, each
    // dimension's length and lower bound, then each element's length and bytes.
    const auto put = [this](std::uint64_t value, int size) {
        for (int i = size - 1; i >= 0; --i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    put(values.empty() ? 0 : 1, 4);
    put(0, 4);
    put(INT8_OID, 4);
    if (!values.empty()) {
        put(values.size(), 4);
        put(1, 4);
    }
    for (std::int64_t value : values) {
        put(8, 4);
        put(static_cast<std::uint64_t>(value), 8);
    }
}

namespace {

std::vector<std::int64_t> positions_of(const ZtDbSqlDriver::Prefix& prefix) {
    std::vector<std::int64_t> positions;
    for (const ZtDbSqlDriver::Prefix::Mark& mark : prefix.marks) {
        positions.push_back(mark.position);
    }
    return positions;
}

std::vector<std::int64_t> counts_of(const ZtDbSqlDriver::Prefix& prefix) {
    std::vector<std::int64_t> counts;
    for (const ZtDbSqlDriver::Prefix::Mark& mark : prefix.marks) {
        counts.push_back(static_cast<std::int64_t>(mark.count));
    }
    return counts;
}

} // namespace

MarkValues::MarkValues(const ZtDbSqlDriver::Prefix& prefix)
    : positions(positions_of(prefix)), counts(counts_of(prefix)) {}

std::uint64_t stable_of(std::int64_t answered, const ZtDbSqlDriver::Prefix& prefix) {
    if (answered < 0) {
        return 0;
    }
    const auto stable = static_cast<std::uint64_t>(answered);
    return stable >= prefix.entries() ? ZtDbSqlDriver::Prefix::kAll : stable;
}

void prefix_of(const Reply& reply, int column, ZtDbSqlDriver::Prefix& prefix) {
    prefix = ZtDbSqlDriver::Prefix();
    prefix.known = true;
    prefix.removals = reply.int8(0, column);
    // The server sends the marks' positions alone (the last 64, then 128, 256, 512 and 1024
    // back); Prefix::mark() reads the position `back` entries from the last at back - 1.
    std::vector<std::int64_t> positions;
    std::size_t back = 1;
    for (std::int64_t position : reply.int8_array(0, column + 2)) {
        positions.resize(back, position);
        back = back < 64 ? back + 1 : back * 2;
    }
    prefix.mark(positions, static_cast<std::uint64_t>(reply.int8(0, column + 1)));
}

std::vector<std::int64_t> int8_array_of(const char* bytes, int length) {
    std::vector<std::int64_t> values;
    const auto get = [&](int at, int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    if (length < 12 || get(0, 4) != 1) {
        return values; // no dimension: empty
    }
    if (length < 20) {
        return values;
    }
    const std::uint64_t count = get(12, 4);
    int at = 20;
    for (std::uint64_t i = 0; i < count && at + 4 <= length; ++i) {
        const auto size = static_cast<int>(get(at, 4));
        at += 4;
        if (size != 8 || at + 8 > length) {
            break; // a null or another type: nothing more is read
        }
        values.push_back(static_cast<std::int64_t>(get(at, 8)));
        at += 8;
    }
    return values;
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
