#include "ztdbsqlitestatements.h"

#include <ztdbsqlerror_i.h>

#include <sqlite3.h>

#include <cstddef>
#include <string>

// The block of a position is the position shifted right by this (kBlockBits).
#define ZTDB_BLOCK_BITS "12"

namespace ztdb_internal::sqlite {

namespace {

static_assert(kBlockBits == 12, "ZTDB_BLOCK_BITS spells kBlockBits");

// "@" stands for the name of the item table, which differs between the current layout and
// the one of files written before the module's tables had names of their own.
const char* const statement_sql[] = {
    "SELECT name, type, payload, parent FROM @ WHERE id = ?1",
    "UPDATE @ SET name = ?2 WHERE id = ?1",
    "UPDATE @ SET payload = ?2 WHERE id = ?1",
    "DELETE FROM @ WHERE id = ?1",
    // The new item goes after its last sibling; the position index makes this one seek.
    "INSERT INTO @(parent, name, type, payload, position) VALUES (?1, ?2, ?3, ?4, "
    "(SELECT COALESCE(MAX(position), -1) + 1 FROM @ WHERE parent IS ?1))",
    "SELECT id FROM @ WHERE parent IS ?1 ORDER BY position, id",
    "SELECT COUNT(*) FROM @ WHERE parent IS ?1",
    // Through the name index (see FIRST_CHILD_NAMED).
    "SELECT id FROM @ WHERE +parent IS ?1 AND name = ?2 ORDER BY position, id LIMIT 1",
    "SELECT id FROM @ WHERE parent IS NULL AND type = ?2 AND name = ?1 "
    "ORDER BY position, id LIMIT 1",
    "SELECT id, name FROM @ WHERE parent IS ?1 ORDER BY position, id",
    // The name index alone covers it; items of other parents are left to the caller.
    "SELECT id FROM @ WHERE name = ?1",
    "DELETE FROM @ WHERE parent = ?1",
    "SELECT name FROM @ WHERE parent IS NULL AND type = ?1 ORDER BY position, id",
    // The driver's own, from QUERY_COUNT on. A child's index: found through the name index
    // (the unary plus keeps the planner off the parent index, which would walk the
    // siblings in order up to the name), then the siblings before it counted on the
    // parent index alone.
    "SELECT id, position FROM @ WHERE +parent IS ?1 AND name = ?2 ORDER BY position, id LIMIT 1",
    "SELECT (SELECT COUNT(*) FROM @ WHERE parent IS ?1 AND position < ?2) + "
    "(SELECT COUNT(*) FROM @ WHERE parent IS ?1 AND position = ?2 AND id < ?3)",
    // The child at an index, counting those before it: where there are no counts per block.
    "SELECT id FROM @ WHERE parent IS ?1 ORDER BY position, id LIMIT 1 OFFSET ?2",
    "SELECT parent, position FROM @ WHERE id = ?1",
    // Over the counts per block: the children, those before a place (the blocks before its
    // block summed, then the children of its block before it), and the child at an index
    // (its block found by the running sum, then the offset into that block).
    "SELECT coalesce(sum(count), 0) FROM ztdb_blocks WHERE parent = ?1",
    "SELECT coalesce((SELECT sum(count) FROM ztdb_blocks WHERE parent = ?1 AND block < (?2 "
    ">> " ZTDB_BLOCK_BITS ")), 0) + (SELECT count(*) FROM @ WHERE parent = ?1 AND position >= "
    "((?2 >> " ZTDB_BLOCK_BITS ") << " ZTDB_BLOCK_BITS ") AND position < ?2) + "
    "(SELECT count(*) FROM @ WHERE parent = ?1 AND position = ?2 AND id < ?3)",
    "WITH b AS (SELECT block, count, sum(count) OVER (ORDER BY block) AS upto FROM ztdb_blocks "
    "WHERE parent = ?1), f AS (SELECT block, upto - count AS before FROM b WHERE upto > ?2 "
    "ORDER BY block LIMIT 1) SELECT id FROM @, f WHERE parent = ?1 AND position >= (f.block "
    "<< " ZTDB_BLOCK_BITS ") ORDER BY position, id LIMIT 1 "
    "OFFSET coalesce((SELECT ?2 - before FROM f), 0)",
};
constexpr std::size_t kStatementTexts = sizeof(statement_sql) / sizeof(statement_sql[0]);
static_assert(kStatementTexts == STATEMENT_COUNT, "one text per statement");

// SQLite's result codes as the library's: extended codes first, then primary ones; one
// line per code of the library.
// clang-format off
const ZtDbSqlNativeCode native_codes[] = {
    {"266", ZtResult::NO_MEMORY}, {"787", ZtResult::NOT_FOUND}, // IOERR_NOMEM, CONSTRAINT_FOREIGNKEY
    {"0", ZtResult::OK}, {"5", ZtResult::BUSY}, {"6", ZtResult::LOCKED}, // OK, BUSY, LOCKED
    {"8", ZtResult::READ_ONLY}, {"13", ZtResult::FULL},                  // READONLY, FULL
    {"11", ZtResult::CORRUPT}, {"26", ZtResult::CORRUPT},                // CORRUPT, NOTADB
    {"10", ZtResult::IO_ERROR}, {"14", ZtResult::IO_ERROR},              // IOERR, CANTOPEN
    {"7", ZtResult::NO_MEMORY}, {"12", ZtResult::NOT_FOUND},             // NOMEM, NOTFOUND
    {"18", ZtResult::INVALID_ARGUMENT}, {"25", ZtResult::INVALID_ARGUMENT},
    {"20", ZtResult::INVALID_ARGUMENT},                                  // TOOBIG, RANGE, MISMATCH
};
// clang-format on

} // namespace

const char* const kItemTable = "ztdb_items";
const char* const kLegacyItemTable = "items";

// The followers of each table and the log of the changes of followed tables: made with the
// file, and in a file made before them by the first change of each connection.
#define ZTDB_SQLITE_FEED_TABLES                                                                    \
    "CREATE TABLE IF NOT EXISTS ztdb_watchers(parent INTEGER NOT NULL, watcher INTEGER NOT "       \
    "NULL, pid INTEGER NOT NULL, PRIMARY KEY (parent, watcher));"                                  \
    "CREATE TABLE IF NOT EXISTS ztdb_feed(seq INTEGER PRIMARY KEY, parent INTEGER NOT NULL, "      \
    "writer INTEGER NOT NULL, kind TEXT NOT NULL, item INTEGER NOT NULL, position INTEGER NOT "    \
    "NULL, name TEXT);"

const char* const kSchemaSql =
    "CREATE TABLE IF NOT EXISTS ztdb_items("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER NULL REFERENCES ztdb_items(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " type TEXT NOT NULL,"
    " payload TEXT NOT NULL DEFAULT '',"
    " position INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ztdb_items_by_parent ON ztdb_items(parent, position);"
    "CREATE INDEX IF NOT EXISTS ztdb_items_by_name ON ztdb_items(name);"
    "CREATE TABLE IF NOT EXISTS ztdb_removals(parent INTEGER PRIMARY KEY, count INTEGER NOT "
    "NULL);" ZTDB_SQLITE_FEED_TABLES;

// The removals counted on each table, by which a view tells a change that moved entries from
// one that did not (ZtDbSqlDriver::Prefix). A file made before it gets it with its first
// change.
const char* const kRemovalsSql =
    "CREATE TABLE IF NOT EXISTS ztdb_removals(parent INTEGER PRIMARY KEY, count INTEGER NOT NULL)";
const char* const kCountRemovalSql = "INSERT INTO ztdb_removals(parent, count) VALUES (?1, 1) "
                                     "ON CONFLICT(parent) DO UPDATE SET count = count + 1";
const char* const kPrefixSql =
    "SELECT coalesce((SELECT count FROM ztdb_removals WHERE parent = ?1), 0), "
    "coalesce((SELECT max(position) FROM @ WHERE parent = ?1), 0), "
    "(SELECT count(*) FROM @ WHERE parent = ?1)";
const char* const kPrefixHoldsSql =
    "SELECT r.count = ?2 AND (SELECT count(*) FROM @ WHERE parent = ?1 AND position <= ?3) = ?4, "
    "r.count, coalesce((SELECT max(position) FROM @ WHERE parent = ?1), 0), "
    "(SELECT count(*) FROM @ WHERE parent = ?1) "
    "FROM (SELECT coalesce((SELECT count FROM ztdb_removals WHERE parent = ?1), 0) AS count) r";

const char* const kFeedTablesSql = ZTDB_SQLITE_FEED_TABLES;
const char* const kWatchedSql = "SELECT EXISTS (SELECT 1 FROM ztdb_watchers WHERE parent = ?1)";
const char* const kLogAppendSql =
    "INSERT INTO ztdb_feed(parent, writer, kind, item, position, name) SELECT parent, ?2, 'A', "
    "id, position, name FROM @ WHERE id = ?1";
// A table item's own rename is the table renamed ('T'), logged for its own followers.
const char* const kLogChangeSql =
    "INSERT INTO ztdb_feed(parent, writer, kind, item, position, name) SELECT coalesce(i.parent, "
    "i.id), ?2, CASE WHEN i.parent IS NULL THEN 'T' ELSE ?3 END, i.id, i.position, CASE WHEN ?3 "
    "= 'R' THEN i.name END FROM @ i WHERE i.id = ?1 AND EXISTS (SELECT 1 FROM ztdb_watchers w "
    "WHERE w.parent = coalesce(i.parent, i.id))";
const char* const kLogEmptiedSql =
    "INSERT INTO ztdb_feed(parent, writer, kind, item, position) SELECT ?1, ?2, 'X', 0, 0 WHERE "
    "EXISTS (SELECT 1 FROM ztdb_watchers WHERE parent = ?1)";
const char* const kPruneFeedSql = "DELETE FROM ztdb_feed WHERE seq <= ?1 - 8192";
const char* const kBlockPrefixSql =
    "SELECT coalesce((SELECT count FROM ztdb_removals WHERE parent = ?1), 0), "
    "coalesce((SELECT max(position) FROM @ WHERE parent = ?1), 0), "
    "(SELECT coalesce(sum(count), 0) FROM ztdb_blocks WHERE parent = ?1)";
const char* const kBlockPrefixHoldsSql =
    "SELECT r.count = ?2 AND coalesce((SELECT sum(count) FROM ztdb_blocks WHERE parent = ?1 AND "
    "block < (?3 >> " ZTDB_BLOCK_BITS ")), 0) + (SELECT count(*) FROM @ WHERE parent = ?1 AND "
    "position >= ((?3 >> " ZTDB_BLOCK_BITS ") << " ZTDB_BLOCK_BITS ") AND position <= ?3) = ?4, "
    "r.count, coalesce((SELECT max(position) FROM @ WHERE parent = ?1), 0), "
    "(SELECT coalesce(sum(count), 0) FROM ztdb_blocks WHERE parent = ?1) "
    "FROM (SELECT coalesce((SELECT count FROM ztdb_removals WHERE parent = ?1), 0) AS count) r";

// One row per table and block of 4096 positions, with the entries there: a rank is the
// blocks before summed and one short scan of the position index. The triggers keep it
// whatever program writes the file; a count may fall to 0 and stay.
#define ZTDB_BLOCK_TRIGGERS                                                                        \
    "CREATE TRIGGER IF NOT EXISTS ztdb_blocks_added AFTER INSERT ON ztdb_items "                   \
    "WHEN new.parent IS NOT NULL BEGIN INSERT INTO ztdb_blocks(parent, block, count) VALUES "      \
    "(new.parent, new.position >> " ZTDB_BLOCK_BITS ", 1) ON CONFLICT(parent, block) DO UPDATE "   \
    "SET count = count + 1; END;"                                                                  \
    "CREATE TRIGGER IF NOT EXISTS ztdb_blocks_removed AFTER DELETE ON ztdb_items BEGIN "           \
    "UPDATE ztdb_blocks SET count = count - 1 WHERE parent = old.parent AND block = "              \
    "old.position >> " ZTDB_BLOCK_BITS "; DELETE FROM ztdb_blocks WHERE parent = old.id; END;"     \
    "CREATE TRIGGER IF NOT EXISTS ztdb_blocks_moved AFTER UPDATE OF parent, position ON "          \
    "ztdb_items BEGIN UPDATE ztdb_blocks SET count = count - 1 WHERE parent = old.parent AND "     \
    "block = old.position >> " ZTDB_BLOCK_BITS "; INSERT INTO ztdb_blocks(parent, block, count) "  \
    "SELECT new.parent, new.position >> " ZTDB_BLOCK_BITS ", 1 WHERE new.parent IS NOT NULL "      \
    "ON CONFLICT(parent, block) DO UPDATE SET count = count + 1; END;"
#define ZTDB_BLOCK_FILL                                                                            \
    "INSERT INTO ztdb_blocks(parent, block, count) SELECT parent, position >> " ZTDB_BLOCK_BITS    \
    ", count(*) FROM ztdb_items WHERE parent IS NOT NULL GROUP BY parent, position "               \
    ">> " ZTDB_BLOCK_BITS ";"

const char* const kBlocksSql =
    "CREATE TABLE IF NOT EXISTS ztdb_blocks(parent INTEGER NOT NULL, block INTEGER NOT NULL, "
    "count INTEGER NOT NULL, PRIMARY KEY (parent, block)) WITHOUT ROWID;"
    "DELETE FROM ztdb_blocks;" ZTDB_BLOCK_FILL ZTDB_BLOCK_TRIGGERS;
const char* const kBlockTriggersSql = ZTDB_BLOCK_TRIGGERS;
const char* const kDropBlockTriggersSql = "DROP TRIGGER IF EXISTS ztdb_blocks_added;"
                                          "DROP TRIGGER IF EXISTS ztdb_blocks_removed;"
                                          "DROP TRIGGER IF EXISTS ztdb_blocks_moved;";
const char* const kRefillBlocksSql = "DELETE FROM ztdb_blocks;" ZTDB_BLOCK_FILL;
const char* const kBlocksReadySql =
    "SELECT (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'ztdb_blocks') + "
    "(SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'ztdb_items' AND "
    "name IN ('ztdb_blocks_added', 'ztdb_blocks_removed', 'ztdb_blocks_moved')) = 4";
#undef ZTDB_BLOCK_FILL
#undef ZTDB_BLOCK_TRIGGERS

const char* const kMigrateSql = "ALTER TABLE items RENAME TO ztdb_items;"
                                "DROP INDEX IF EXISTS items_by_parent;";

std::string statement_text(int statement, const char* table) {
    std::string text = statement_sql[statement];
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, table);
    }
    return text;
}

ZtResult::CodeID code_of(int rc) {
    const ZtDbSqlNativeCode* row = ztdb_sql_find_code(native_codes, std::to_string(rc));
    if (row == nullptr) {
        row = ztdb_sql_find_code(native_codes, std::to_string(rc & 0xff));
    }
    return row != nullptr ? row->code : ZtResult::FAILED;
}

std::string column_text(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

int bind_text(sqlite3_stmt* statement, int index, const char* text) {
    // The text outlives the step, so SQLite need not copy it.
    return sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC);
}

int bind_parent(sqlite3_stmt* statement, const ZtDbSqlItemKey* parent) {
    return parent == nullptr ? sqlite3_bind_null(statement, 1)
                             : sqlite3_bind_int64(statement, 1, parent->id());
}

} // namespace ztdb_internal::sqlite
