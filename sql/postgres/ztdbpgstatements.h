/// @file
/// The PostgreSQL driver's statements: their texts and parameter types, each prepared once
/// per connection when first used (or sent whole behind a pooler in transaction mode); the
/// schema the first write makes; the server's error codes as the library's; the bulk
/// append's staging statements and COPY rows; and the helpers that bind an int8 and read a
/// reply. Names, payloads and ids only ever reach the server as bound parameters. Internal
/// to the library.
#ifndef ZTDBPGSTATEMENTS_H
#define ZTDBPGSTATEMENTS_H

#include <libpq-fe.h>
#include <ztdbsqldriver_i.h>
#include <ztresult_i.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ztdb_internal::pg {

/// The driver's statements, numbered as their texts (statement_text()); one bit each in the
/// driver's record of what this connection prepared.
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
    SCHEMA_EXISTS,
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
    CHILD_RANK,
    PREFIX_READ,
    PREFIX_HOLDS,
    TABLE_STATE,
    READ_TABLE_ITEM,
    READ_TABLE_ITEM_VERSION,
    CHILD_AT,
    CHILD_INDEX,
    COUNT_ENTRIES,
    STATEMENT_COUNT
};

/// Parameter types, as the server numbers them.
constexpr unsigned int INT8_OID = 20;
constexpr unsigned int TEXT_OID = 25;
constexpr unsigned int BYTEA_OID = 17;
constexpr unsigned int INT8_ARRAY_OID = 1016;

/// One statement's text with its parameters' count and types.
struct StatementText {
    const char* sql;        ///< the text
    int n_params;           ///< how many parameters it takes
    unsigned int types[12]; ///< their types
};
/// The text of `statement`, its counts marked (see statement_sql()).
const StatementText& statement_text(int statement);
/// The text of `statement` as it is sent: its counts of a table's entries (all of them,
/// those before a position, those after it) read from the counts per block of positions
/// where `blocks` (the schema keeps them), else counted on the position index.
const std::string& statement_sql(int statement, bool blocks);
/// The name `statement` is prepared under on a connection, one per text.
const std::string& statement_name(int statement, bool blocks);
/// The statement's place in the record of what a connection prepared: one per text, below
/// kPreparedSlots.
std::size_t statement_slot(int statement, bool blocks);
/// How many texts a connection may prepare.
constexpr std::size_t kPreparedSlots = 2 * STATEMENT_COUNT;

/// After a cut connection: this writer's count on a table's row of counters, and whether the
/// session that sent the change is still at work (see its definition).
extern const char* const kTokenSql;
/// The session's own start (pg_stat_activity.backend_start as text).
extern const char* const kSessionStartSql;
/// Makes the module's schema, tables and indexes where they are not; the first write runs it.
/// A schema it makes keeps the counts per block of positions from the start.
extern const char* const kSchemaSql;
/// Gives a schema without them the counts of every table's entries per block of 4096
/// positions, each writing session's on rows of its own (summed, as the change counters
/// are), counted from the entries there are while no one writes them, and the triggers that
/// keep them whoever writes; nothing where they are there. Its own transaction.
extern const char* const kBlocksSql;
/// Makes the session's staging table of a bulk append and starts the COPY into it.
extern const char* const kStagingSql;
/// Makes the staged entries items of parameter 1, of type parameter 2, in their order.
extern const char* const kInsertStagedSql;
/// The header of COPY's binary form.
extern const char kCopyHeader[];
/// The length of kCopyHeader.
extern const std::size_t kCopyHeaderBytes;

/// The server's SQLSTATE `sqlstate` as the library's code; FAILED for others and for null.
ZtResult::CodeID code_of(const char* sqlstate);
/// Whether the server's answer shows that a named statement did not stay with this
/// connection (see the definition).
bool statement_not_kept(const PGresult* result);
/// libpq's `message` on one line, without the line end.
std::string trimmed(const char* message);

/// `value` as `bytes` bytes, most significant first, appended to `out` (COPY's binary form).
void put_int(std::string& out, std::uint64_t value, int bytes);
/// One COPY field: its length, then its bytes.
void put_field(std::string& out, const char* bytes, std::size_t length);

/// An int8 parameter in the binary wire format: eight bytes, most significant first.
struct Int8 {
    /// The bytes of `value`.
    explicit Int8(std::int64_t value);
    char bytes[8]; ///< the value as sent
};
/// The int8 whose binary form is the eight bytes at `bytes`.
std::int64_t int8_of(const char* bytes);
/// An int8[] parameter in the binary wire format.
struct Int8Array {
    explicit Int8Array(const std::vector<std::int64_t>& values);
    std::string bytes; ///< the value as sent
    int size() const { return static_cast<int>(bytes.size()); }
};
/// The elements of the binary int8[] of `length` bytes at `bytes`; none for an empty array,
/// and those before the first null.
std::vector<std::int64_t> int8_array_of(const char* bytes, int length);

/// One reply of the server, cleared however the primitive ends.
struct Reply {
    Reply() = default;
    ~Reply() { PQclear(result); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    /// The rows it holds.
    int rows() const { return PQntuples(result); }
    /// The columns of its rows.
    int columns() const { return PQnfields(result); }
    /// Whether the value at `row`, `column` is null.
    bool is_null(int row, int column) const { return PQgetisnull(result, row, column) != 0; }
    /// The int8 at `row`, `column` (0 when it is not eight bytes).
    std::int64_t int8(int row, int column) const {
        return PQgetlength(result, row, column) == 8 ? int8_of(PQgetvalue(result, row, column)) : 0;
    }
    /// The boolean at `row`, `column` (false when null).
    bool boolean(int row, int column) const {
        return !is_null(row, column) && PQgetlength(result, row, column) == 1 &&
               PQgetvalue(result, row, column)[0] != 0;
    }
    /// The int8[] at `row`, `column` (none when null).
    std::vector<std::int64_t> int8_array(int row, int column) const {
        return is_null(row, column) ? std::vector<std::int64_t>()
                                    : int8_array_of(PQgetvalue(result, row, column),
                                                    PQgetlength(result, row, column));
    }
    /// The bytes at `row`, `column`.
    std::string bytes(int row, int column) const {
        return std::string(PQgetvalue(result, row, column),
                           static_cast<std::size_t>(PQgetlength(result, row, column)));
    }

    PGresult* result = nullptr; ///< the reply itself, owned
};

/// The marks of a table's prefix (ZtDbSqlDriver::Prefix) as two int8[] parameters.
struct MarkValues {
    explicit MarkValues(const ZtDbSqlDriver::Prefix& prefix);
    Int8Array positions; ///< the marks' positions
    Int8Array counts;    ///< the entries up to each
};
/// How far `prefix` holds by what a statement answered of it: the entries up to its last
/// mark that holds, or -1 when the removals moved (see ZtDbSqlDriver::Prefix).
std::uint64_t stable_of(std::int64_t answered, const ZtDbSqlDriver::Prefix& prefix);
/// The prefix a statement answered in three columns from `column` on (the removals, the
/// entries, the marks' positions from the last back), known.
void prefix_of(const Reply& reply, int column, ZtDbSqlDriver::Prefix& prefix);

} // namespace ztdb_internal::pg

#endif
