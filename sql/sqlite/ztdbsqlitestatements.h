/// @file
/// The SQLite driver's statements: their texts over the item table of either layout, the
/// module's schema, SQLite's result codes as the library's, and the helpers that bind and
/// read them. Names and payloads only ever reach SQLite as bound parameters. Internal to the
/// library.
#ifndef ZTDBSQLITESTATEMENTS_H
#define ZTDBSQLITESTATEMENTS_H

#include <ztdbsqlitemkey_i.h>
#include <ztresult_i.h>

#include <string>

struct sqlite3_stmt;

namespace ztdb_internal::sqlite {

/// The driver's statements, each prepared once per layout when the file has the module's
/// table.
enum Statement : int {
    SELECT_ITEM,
    SET_NAME,
    SET_PAYLOAD,
    DELETE_ITEM,
    INSERT_ITEM,
    CHILD_IDS,
    COUNT_CHILDREN,
    FIND_CHILD,
    FIND_TABLE,
    CHILD_NAMES,
    IDS_BY_NAME,
    DELETE_CHILDREN,
    TABLE_NAMES,
    FIRST_CHILD_NAMED,
    CHILDREN_BEFORE,
    CHILD_AT,
    ITEM_PLACE,
    // Over the counts per block of positions, prepared only where the file has them
    // (kBlocksSql).
    BLOCK_COUNT,
    BLOCK_BEFORE,
    BLOCK_AT,
    STATEMENT_COUNT
};
/// The first statement over the counts per block of positions.
constexpr int kFirstBlockStatement = BLOCK_COUNT;
/// How many positions a block holds, as a shift: 4096, so that a table of ten million
/// entries has some 2,500 blocks to sum and a block's entries are one short indexed scan.
constexpr int kBlockBits = 12;

/// The item table of the current layout: the module's own names, so that its tables sit
/// beside other programs' in one file.
extern const char* const kItemTable;
/// The item table of files written by earlier versions; such a file is renamed to the
/// current layout by its first write.
extern const char* const kLegacyItemTable;
/// Makes the module's tables and indexes where they are not.
extern const char* const kSchemaSql;
/// Makes the table of the removals counted on each table where it is not.
extern const char* const kRemovalsSql;
/// Counts one removal of an entry of table ?1.
extern const char* const kCountRemovalSql;
/// What moves the entries of table ?1 (its removals, its last position, its entries); "@"
/// stands for the item table.
extern const char* const kPrefixSql;
/// Whether the prefix ?2, ?3, ?4 still holds for table ?1, with its prefix now.
extern const char* const kPrefixHoldsSql;
/// What moves the entries of table ?1, with its entries summed from the counts per block.
extern const char* const kBlockPrefixSql;
/// kPrefixHoldsSql with the entries up to ?3 summed from the counts per block.
extern const char* const kBlockPrefixHoldsSql;
/// Makes the counts per block of positions of every table's entries, fills them from the
/// entries there are, and the triggers that keep them with every insert, deletion and move
/// of an entry, whoever writes the file. Run inside a write transaction.
extern const char* const kBlocksSql;
/// The triggers of kBlocksSql alone, for putting them back (see kDropBlockTriggersSql).
extern const char* const kBlockTriggersSql;
/// Takes the triggers away, for emptying the item table at once; the counts are made again
/// from the rows after it (kRefillBlocksSql).
extern const char* const kDropBlockTriggersSql;
/// Counts every table's entries per block again, from nothing.
extern const char* const kRefillBlocksSql;
/// Whether the file has the counts and their triggers.
extern const char* const kBlocksReadySql;
/// Renames the tables of an earlier version's layout to the current one.
extern const char* const kMigrateSql;

/// @name The log of changes of followed tables
/// While a table has a row in ztdb_watchers (a follower, in any process), every change of it
/// adds a row to ztdb_feed in the change's own transaction: a follower reads the rows after
/// the last it read, in commit order (the log's numbers), once the file tells it that
/// another connection wrote. The log keeps its last rows only (kFeedKept).
/// @{
/// Makes the two tables where they are not.
extern const char* const kFeedTablesSql;
/// Whether table ?1 has a follower.
extern const char* const kWatchedSql;
/// Logs the append of item ?1 by writer ?2; "@" stands for the item table.
extern const char* const kLogAppendSql;
/// Logs a change of kind ?3 ('R', 'P', 'D', 'E') of item ?1 by writer ?2 when its table has
/// a follower: a rename after it, the others before (with the position the item had).
extern const char* const kLogChangeSql;
/// Logs the emptying of table ?1 by writer ?2 when it has a follower.
extern const char* const kLogEmptiedSql;
/// How many rows the log keeps: a follower further behind reads its table again.
constexpr long long kFeedKept = 8192;
/// Removes the rows more than kFeedKept before row ?1.
extern const char* const kPruneFeedSql;
/// @}

/// The text of `statement` over the item table `table`.
std::string statement_text(int statement, const char* table);
/// SQLite's result code `rc` (extended or primary) as the library's; FAILED for others.
ZtResult::CodeID code_of(int rc);
/// Column `column` of the current row as bytes; empty for NULL.
std::string column_text(sqlite3_stmt* statement, int column);
/// Binds `text` (outliving the step, so not copied) to parameter `index`.
int bind_text(sqlite3_stmt* statement, int index, const char* text);
/// Binds the parent's id, or NULL for the top items, to parameter 1.
int bind_parent(sqlite3_stmt* statement, const ZtDbSqlItemKey* parent);

} // namespace ztdb_internal::sqlite

#endif
