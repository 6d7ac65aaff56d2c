/*
 * Stores a tree of named, typed text items in one SQLite table and hands them out through keys,
 * lists and iterators. open connects at once to an existing file, while a missing file in CREATE
 * mode is only noted as pending and gets made by the first insert, through prepare_to_write.
 * refresh_layout finds which item table the file has and prepares the statements for it; an empty
 * statement set means there is no such table, so listings come back empty and lookups report not
 * found. transaction_depth_ counts nested levels, the first being a SQLite transaction and the
 * deeper ones savepoints.
 */
#include "ztdbsqliteobj_i.h"

#include "ztdbsqliteentry_i.h"
#include "ztdbsqliteiterator_i.h"
#include "ztdbsqlitetable_i.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

// Every statement the object runs, prepared once when the database opens. Names and
// payloads only ever reach SQLite as bound parameters.
enum ZtDbSqliteObj::Statement : int {
    // The enumerators index both statement_sql and statements_, so their order has to match the
    // order of the texts below. STATEMENT_COUNT stays last, because it gives the size of the
    // prepared set.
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
    BEGIN_WRITE,
    BEGIN_READ,
    COMMIT,
    ROLLBACK,
    SAVEPOINT,
    RELEASE,
    ROLLBACK_TO,
    STATEMENT_COUNT
};

namespace {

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
    "SELECT id FROM @ WHERE parent IS ?1 AND name = ?2 ORDER BY position, id LIMIT 1",
    "SELECT id FROM @ WHERE parent IS NULL AND type = ?2 AND name = ?1 "
    "ORDER BY position, id LIMIT 1",
    "SELECT id, name FROM @ WHERE parent IS ?1 ORDER BY position, id",
    "SELECT id FROM @ WHERE name = ?1",
    "DELETE FROM @ WHERE parent = ?1",
    "SELECT name FROM @ WHERE parent IS NULL AND type = ?1 ORDER BY position, id",
    // Taking the write lock at the start keeps a transaction from failing half-way
    // because another connection wrote in between.
    "BEGIN IMMEDIATE",
    "BEGIN DEFERRED",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT ztdb_level",
    "RELEASE ztdb_level",
    "ROLLBACK TO ztdb_level",
};
// Notices a missing or surplus text, but not two that have changed places. A new statement needs
// an enumerator and a text at the same position, and this number raised with them.
static_assert(sizeof(statement_sql) / sizeof(statement_sql[0]) == 20, "one text per statement");

// The module's own names, so that its tables sit beside other programs' in one file.
const char* const kItemTable = "ztdb_items";
// The name that files written by earlier versions use; such a file is renamed to the
// current layout by its first write.
const char* const kLegacyItemTable = "items";

// IF NOT EXISTS lets one script serve a new file, a file just migrated and one that lacks only an
// index. The cascade on parent works only while foreign_keys is on, which connect sets for each
// connection. Nothing makes names unique, neither among siblings nor among tables.
const char* const schema_sql =
    "CREATE TABLE IF NOT EXISTS ztdb_items("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER NULL REFERENCES ztdb_items(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " type TEXT NOT NULL,"
    " payload TEXT NOT NULL DEFAULT '',"
    " position INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ztdb_items_by_parent ON ztdb_items(parent, position);"
    "CREATE INDEX IF NOT EXISTS ztdb_items_by_name ON ztdb_items(name);";

// Runs before schema_sql, so that CREATE TABLE IF NOT EXISTS finds the renamed table with its rows
// instead of making an empty one beside it. A rename carries the table's indexes along, so the old
// parent index is dropped and schema_sql builds the one with the new name.
const char* const migrate_sql = "ALTER TABLE items RENAME TO ztdb_items;"
                                "DROP INDEX IF EXISTS items_by_parent;";

// Replaces each "@" of a template with the table name; INSERT_ITEM, for one, has two. The search
// resumes at the spot just replaced, so the loop ends only because neither table name contains an
// "@" itself.
std::string statement_text(int statement, const char* table) {
    std::string text = statement_sql[statement];
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, table);
    }
    return text;
}

// Translates a SQLite result in two passes. The extended codes that mean something else than their
// family come first: by its low byte alone, SQLITE_IOERR_NOMEM would read as IO_ERROR and a
// foreign key violation as FAILED.
ZtResult::CodeID code_of(int rc) {
    switch (rc) {
    case SQLITE_IOERR_NOMEM:
        return ZtResult::NO_MEMORY;
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        return ZtResult::NOT_FOUND;
    default:
        break;
    }
    // The low byte holds the primary code, so an extended code joins its family:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_OK:
        return ZtResult::OK;
    case SQLITE_BUSY:
        return ZtResult::BUSY;
    case SQLITE_LOCKED:
        return ZtResult::LOCKED;
    case SQLITE_READONLY:
        return ZtResult::READ_ONLY;
    case SQLITE_FULL:
        return ZtResult::FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ZtResult::CORRUPT;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        return ZtResult::IO_ERROR;
    case SQLITE_NOMEM:
        return ZtResult::NO_MEMORY;
    case SQLITE_NOTFOUND:
        return ZtResult::NOT_FOUND;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
        return ZtResult::INVALID_ARGUMENT;
    default:
        return ZtResult::FAILED;
    }
}

// The byte count is asked for after the text, because fetching the text may convert the value and
// change its length. Using that count keeps zero bytes inside the value; a NULL column gives an
// empty string.
std::string column_text(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// The length of -1 makes SQLite measure the text itself, so the bound value ends at the first zero
// byte.
int bind_text(sqlite3_stmt* statement, int index, const char* text) {
    // The text outlives the step, so SQLite need not copy it.
    return sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC);
}

// A null parent stands for the top level. Binding NULL works because the queries say "parent IS
// ?1", which holds for two NULLs where "=" would not. The statement must have the parent as its
// first parameter.
int bind_parent(sqlite3_stmt* statement, const ZtDbSqliteItemKey* parent) {
    return parent == nullptr ? sqlite3_bind_null(statement, 1)
                             : sqlite3_bind_int64(statement, 1, parent->id());
}

std::string id_text(std::int64_t id) {
    return "#" + std::to_string(id);
}

// Whatever makes stat fail counts as absent, a folder that may not be searched as well as a
// missing file. A directory counts as present.
bool path_exists(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0;
}

// Whether the file's header asks for a write-ahead log (its read and write versions are 2).
bool is_wal_file(const char* path) {
    // Twenty bytes reach just past offsets 18 and 19, where the header keeps the two versions. A
    // shorter file, an empty one included, counts as having no log.
    unsigned char header[20] = {};
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    return got == sizeof header && header[18] == 2 && header[19] == 2;
}

// A URI naming `path`, with the characters a URI gives meaning to escaped.
std::string file_uri(const std::string& path, const char* query) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        // With the query "immutable=1", the path "a?b#.db" becomes "file:a%3Fb%23.db?immutable=1".
        // Without the escapes SQLite would end the path at the "?". Reading the bytes as unsigned
        // keeps those above 0x7f from turning negative, so each prints as exactly two digits.
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
            // Room for the percent sign, two hex digits and the closing zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?" + query;
}

} // namespace

// Hands out one prepared statement and puts it back (reset, bindings cleared) however the
// service ends.
class ZtDbSqliteObj::Use {
public:
    // Takes the slot without looking whether it is filled, so a caller first makes sure the
    // statements are prepared, through check_items or prepare_to_write. There is one prepared
    // statement per enumerator, so two live Use objects of the same kind would disturb each other.
    Use(const ZtDbSqliteObj& db, Statement statement) : statement_(db.statements_[statement]) {}
    ~Use() {
        // The reset ends the statement's read or write; a SELECT left in mid-row would keep its
        // read lock. Bound texts are not copied, so the bindings are dropped before the strings
        // they point to can go away.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    sqlite3_stmt* operator*() const noexcept { return statement_; }

private:
    sqlite3_stmt* statement_;
};

const ZtString ZtDbSqliteObj::class_name_("ZtDbSqliteObj");

ZtDbSqliteObj::ZtDbSqliteObj() = default;

ZtDbSqliteObj::~ZtDbSqliteObj() {
    close();
}

const ZtString& ZtDbSqliteObj::class_name() const {
    return class_name_;
}

const ZtString* ZtDbSqliteObj::type() const {
    return &class_name_;
}

const char* ZtDbSqliteObj::module_name() const {
    return "ztdbsqlite";
}

bool ZtDbSqliteObj::isA(const ZtString* type) const {
    return type == &class_name_ || ZtDbObj::isA(type);
}

// Const methods report through here too, so even a read changes last_error_.
ZtResult ZtDbSqliteObj::fail(ZtResult::CodeID code, const std::string& message) const {
    last_error_ = message.c_str();
    return ZtResult(code);
}

// Call this right after the failing call: sqlite3_errmsg describes the connection's latest error,
// and another SQLite call in between could replace it. Without a connection the text comes from rc
// alone.
ZtResult ZtDbSqliteObj::fail_sqlite(int rc, const char* doing) const {
    std::string message = doing;
    message += ": ";
    const char* reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    message += reason != nullptr && *reason != '\0' ? reason : sqlite3_errstr(rc);
    // SQLite ends a transaction by itself after some failures (a full disk, for one), which
    // may also undo the creation of the module's tables.
    if (db_ != nullptr && sqlite3_get_autocommit(db_) != 0 && transaction_depth_ > 0) {
        // Cleared before the layout is read, because refresh_layout can fail and come back here; a
        // depth of 0 then skips this branch instead of recursing.
        transaction_depth_ = 0;
        refresh_layout();
    }
    ZtResult::CodeID code = code_of(rc);
    // A full disk met where SQLite reports an input/output error (the write-ahead log's
    // index, say) is a full disk all the same.
    if ((rc & 0xff) == SQLITE_IOERR && db_ != nullptr && sqlite3_system_errno(db_) == ENOSPC) {
        code = ZtResult::FULL;
        message += std::string(" (") + std::strerror(ENOSPC) + ")";
    }
    // A caller that passes SQLITE_OK still gets a failure, so an error path cannot end in a
    // successful result.
    return fail(code == ZtResult::OK ? ZtResult::FAILED : code, message);
}

// Success wipes the previous error text. Cleanup that runs further operations after a failure
// therefore has to save last_error_ first and put it back afterwards.
ZtResult ZtDbSqliteObj::succeed() const {
    last_error_ = "";
    return ZtResult();
}

ZtResult ZtDbSqliteObj::check_open() const {
    return is_open() ? succeed() : fail(ZtResult::FAILED, "the database is not open");
}

// Sets `id` only on success. The key's class is checked, but not whether the row exists or whether
// the key was made for this database: a key carries nothing but its id, and the statement run next
// finds out whether there is such a row.
ZtResult ZtDbSqliteObj::check_key(const ZtDbItemKey* key, std::int64_t& id) const {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    const ZtDbSqliteItemKey* sqlite_key = ZtDbSqliteItemKey::cast(key);
    if (sqlite_key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT,
                    key == nullptr ? "no item key given" : "the key is not a ZtDbSqliteItemKey");
    }
    id = sqlite_key->id();
    return result;
}

// Tells three states apart: a pending file is NOT_FOUND, an open database without an item table is
// a success with `present` false, and `present` true means that the statements are prepared.
// Callers test `present` before they create a Use. On failure it keeps the value it came with.
ZtResult ZtDbSqliteObj::check_items(bool& present) const {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (pending_file_) {
        return fail(ZtResult::NOT_FOUND, "no database file " + path_);
    }
    present = !statements_.empty();
    return result;
}

// Whatever was open is closed before the new path is looked at, so a failed open leaves the object
// closed rather than on its old file. A file without the item table still opens; it gets the table
// with its first insert if it may be written.
ZtResult ZtDbSqliteObj::open(const ZtString& path, OpenMode mode) {
    close();
    const char* file = path.c_str();
    if (*file == '\0') {
        return fail(ZtResult::INVALID_ARGUMENT, "no database path given");
    }
    path_ = file;
    in_memory_ = std::strcmp(file, ":memory:") == 0;
    read_only_ = mode == READ_ONLY;
    if (!in_memory_ && !path_exists(file)) {
        if (mode != CREATE) {
            // Copied because close clears path_, which the message still needs.
            const std::string missing = path_;
            close();
            return fail(ZtResult::NOT_FOUND, "no database file " + missing);
        }
        // Nothing is created until the first change: a mistyped path leaves no file.
        pending_file_ = true;
        db_key_ = std::make_unique<ZtDbSqliteDBKey>(path);
        return succeed();
    }
    // SQLITE_OPEN_CREATE is left out even in CREATE mode, so a file that vanishes after the check
    // above is reported as missing and not quietly made anew.
    ZtResult result = connect(mode == READ_ONLY ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (result.ok() && in_memory_) {
        result = create_schema();
    }
    if (!result.ok()) {
        const ZtString message = last_error_;
        close();
        last_error_ = message;
        return result;
    }
    db_key_ = std::make_unique<ZtDbSqliteDBKey>(path);
    return succeed();
}

// Opens path_ and readies the connection, reading the layout last. Once db_ is set, a failure
// leaves the connection in place, and both callers, open and prepare_to_write, close it. The busy
// timeout is set before the first read, so that this read already waits for a lock.
ZtResult ZtDbSqliteObj::connect(int flags) {
    const char* file = path_.c_str();
    std::string name = path_;
    // A reader of a file kept in a write-ahead log would make the log's side files, which
    // it cannot remove again and which a later writer of another user may not open; with
    // no log in use, the file is read as it stands and nothing is made beside it.
    if (read_only_ && !in_memory_ && is_wal_file(file) && !path_exists((path_ + "-wal").c_str())) {
        // immutable=1 has SQLite treat the file as one that does not change, so it takes no locks
        // and looks for no log. SQLITE_OPEN_URI makes it read the name as a URI instead of a plain
        // file name.
        name = file_uri(path_, "immutable=1");
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The system error and the message belong to the handle, so both are taken before it is
        // closed.
        const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
        std::string message = "cannot open " + path_ + ": " +
                              (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // A failed open usually still returns a handle that has to be closed; closing a null one
        // does nothing.
        sqlite3_close_v2(db);
        // SQLite may leave an earlier call's errno behind ("/" is refused before any open):
        // only a path that is not there is a missing file.
        const bool missing = error == ENOENT && !path_exists(file);
        if ((rc & 0xff) == SQLITE_CANTOPEN && missing) {
            return fail(ZtResult::NOT_FOUND, "no database file " + path_);
        }
        // ENOENT is left over from something else when the path is there, so it stays out of the
        // message; other system errors are added.
        if (error != 0 && (error != ENOENT || missing)) {
            message += std::string(" (") + std::strerror(error) + ")";
        }
        const ZtResult::CodeID code = code_of(rc);
        return fail(code == ZtResult::OK ? ZtResult::FAILED : code, message);
    }
    db_ = db;
    // Without extended codes a foreign key violation would arrive as a plain SQLITE_CONSTRAINT,
    // and neither code_of nor append_object could recognize a missing parent.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_timeout_ms_);
    // SQLite quietly opens a file it may not write read-only; say so instead.
    if (!read_only_ && sqlite3_db_readonly(db_, "main") == 1) {
        return fail(ZtResult::READ_ONLY, "the database file " + path_ + " is read-only");
    }
    // Reading the header first tells a damaged file or one that is no database apart.
    int step = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    if (step == SQLITE_OK) {
        // A setting of this connection only; the file keeps none of it.
        step = sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    }
    if (step == SQLITE_OK && !read_only_ && !in_memory_ && is_wal_file(file)) {
        // With a write-ahead log, normal syncing keeps one commit per entry cheap while a
        // crash still leaves the file consistent; other journals keep full syncing.
        step = sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    }
    if (step != SQLITE_OK) {
        return fail_sqlite(step, "cannot read the database");
    }
    return refresh_layout();
}

// Brings layout_ and the prepared statements in line with the tables the file really has. It runs
// after connecting, after creating the schema and after a rollback, since each of these can change
// which item table exists.
ZtResult ZtDbSqliteObj::refresh_layout() const {
    sqlite3_stmt* query = nullptr;
    // The table of the current layout, or else an earlier version's table with exactly
    // the module's columns; another program's table of that name is left alone.
    int rc = sqlite3_prepare_v2(
        db_,
        "SELECT (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = "
        "'ztdb_items'), (SELECT group_concat(name, ',') FROM pragma_table_info('items'))",
        -1, &query, nullptr);
    Layout layout = Layout::NONE;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(query);
    }
    if (rc == SQLITE_ROW) {
        // group_concat over no rows is NULL, so a file without an "items" table gives a null
        // pointer here.
        const unsigned char* legacy = sqlite3_column_text(query, 1);
        if (sqlite3_column_int(query, 0) > 0) {
            layout = Layout::CURRENT;
        } else if (legacy != nullptr && std::strcmp(reinterpret_cast<const char*>(legacy),
                                                    "id,parent,name,type,payload,position") == 0) {
            layout = Layout::LEGACY;
        }
        // The one row is all that is wanted. Turning SQLITE_ROW into SQLITE_OK lets the single
        // test below catch a failed prepare and a failed step alike.
        rc = SQLITE_OK;
    }
    sqlite3_finalize(query);
    if (rc != SQLITE_OK) {
        return fail_sqlite(rc, "cannot read the database's tables");
    }
    // With the same layout and the statements in place there is nothing to redo: statements made
    // by sqlite3_prepare_v3 recompile themselves after other schema changes.
    if (layout == layout_ && (layout == Layout::NONE || !statements_.empty())) {
        return succeed();
    }
    finalize_statements();
    layout_ = layout;
    if (layout == Layout::NONE) {
        return succeed();
    }
    const char* table = layout == Layout::CURRENT ? kItemTable : kLegacyItemTable;
    // Filled with nulls up front, so that a failure half-way leaves slots which
    // finalize_statements can pass on; sqlite3_finalize ignores null.
    statements_.assign(STATEMENT_COUNT, nullptr);
    for (int i = 0; i < STATEMENT_COUNT; ++i) {
        rc =
            sqlite3_prepare_v3(db_, statement_text(i, table).c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                               &statements_[static_cast<std::size_t>(i)], nullptr);
        if (rc != SQLITE_OK) {
            // The error is recorded before the statements are finalized, while it is still the
            // connection's latest one.
            const ZtResult failed = fail_sqlite(rc, "the file's item table is not this module's");
            finalize_statements();
            layout_ = Layout::NONE;
            return failed;
        }
    }
    return succeed();
}

void ZtDbSqliteObj::finalize_statements() const {
    for (sqlite3_stmt* statement : statements_) {
        sqlite3_finalize(statement);
    }
    // Emptying the vector matters as much as finalizing its members: check_items takes an empty
    // one to mean that there is no item table.
    statements_.clear();
}

// A table of the older layout is renamed first, then schema_sql adds whatever is missing. The
// closing refresh_layout moves layout_ on to CURRENT and prepares the statements, which the
// caller's insert uses straight away.
ZtResult ZtDbSqliteObj::create_schema() {
    const char* sql = layout_ == Layout::LEGACY ? migrate_sql : "";
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db_, schema_sql, nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        return fail_sqlite(rc, "cannot create the item table");
    }
    return refresh_layout();
}

// Gets the file ready for an insert: it creates a pending file, migrates an older table or adds
// the missing one. It may replace the whole set of prepared statements, so callers create their
// Use after it, not before.
ZtResult ZtDbSqliteObj::prepare_to_write() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (layout_ == Layout::CURRENT) {
        return succeed(); // SQLite itself refuses a change on a read-only connection
    }
    if (read_only_) {
        return fail(ZtResult::READ_ONLY,
                    "attempt to write a readonly database: " + path_ + " is open read-only");
    }
    if (pending_file_) {
        // The one place that lets SQLite create a file.
        result = connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // The journal mode cannot change inside a transaction, so it is set before the levels
        // already counted are begun below.
        if (result.ok()) {
            // A file of the module's own making keeps its changes in a write-ahead log.
            const int rc =
                sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr,
                             nullptr, nullptr);
            result = rc == SQLITE_OK ? succeed() : fail_sqlite(rc, "cannot set up the database");
        }
        if (!result.ok()) {
            const ZtString message = last_error_;
            // Only the connection is dropped. pending_file_ and path_ stay as they are, so a later
            // insert can try again; close would have forgotten them.
            if (db_ != nullptr) {
                sqlite3_close_v2(db_);
                db_ = nullptr;
            }
            finalize_statements();
            last_error_ = message;
            return result;
        }
        pending_file_ = false;
        result = create_schema();
        // Transactions begun before the file existed start now, after its tables, so
        // that a rollback keeps the file whole.
        for (int level = 0; result.ok() && level < transaction_depth_; ++level) {
            // With a depth of 3, this runs BEGIN IMMEDIATE once and then SAVEPOINT twice, so
            // SQLite holds as many levels as transaction_depth_ says.
            result = run_simple(level == 0 ? BEGIN_WRITE : SAVEPOINT, "cannot begin a transaction");
        }
        return result;
    }
    // Reached by a file that is open for writing but has no item table, or an older one. Inside a
    // transaction the change of tables is part of it, which is why a rollback reads the layout
    // again.
    return layout_ == Layout::CURRENT ? succeed() : create_schema();
}

void ZtDbSqliteObj::close() {
    // Statements go before the connection: sqlite3_close_v2 keeps a connection alive behind the
    // scenes until its last statement is finalized.
    finalize_statements();
    if (db_ != nullptr) {
        // Rolls back an open transaction.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    db_key_.reset();
    path_.clear();
    read_only_ = false;
    pending_file_ = false;
    in_memory_ = false;
    layout_ = Layout::NONE;
    // busy_timeout_ms_, last_error_ and parent_keys_ are not reset: the timeout applies to the
    // next connection, the last error can still be read, and pointers handed out by parent_key
    // stay valid.
    transaction_depth_ = 0;
}

// Works with no database open as well: the value is kept, and connect applies it to each new
// connection. Zero means not waiting at all.
ZtResult ZtDbSqliteObj::set_busy_timeout(int milliseconds) {
    if (milliseconds < 0) {
        return fail(ZtResult::INVALID_ARGUMENT, "a busy timeout cannot be negative");
    }
    busy_timeout_ms_ = milliseconds;
    const int rc = db_ != nullptr ? sqlite3_busy_timeout(db_, milliseconds) : SQLITE_OK;
    return rc == SQLITE_OK ? succeed() : fail_sqlite(rc, "cannot set the busy timeout");
}

// The key belongs to this object and goes away with close or the next open. It is null while no
// database is open, but already there for a pending file.
const ZtDbDBKey* ZtDbSqliteObj::get_db_key() const {
    return db_key_.get();
}

// A pending file is looked at first, because it has no connection yet and would otherwise count as
// read-only, which is the answer when nothing is open.
bool ZtDbSqliteObj::is_read_only() const {
    if (pending_file_) {
        return read_only_;
    }
    return db_ == nullptr || read_only_ || sqlite3_db_readonly(db_, "main") == 1;
}

// Copies the write-ahead log into the database file as far as that goes without waiting. A passive
// checkpoint leaves out what other connections still hold back, so success does not promise an
// empty log.
ZtResult ZtDbSqliteObj::flush() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ > 0) {
        return fail(ZtResult::FAILED, "cannot flush inside a transaction: commit it first");
    }
    // A read-only connection has no changes of its own to move, and a pending file has no content
    // yet.
    if (read_only_ || pending_file_) {
        return succeed();
    }
    const int rc =
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // A database without a log (in memory) has nothing to checkpoint.
    return rc == SQLITE_OK || rc == SQLITE_MISUSE ? succeed() : fail_sqlite(rc, "cannot flush");
}

// Reads one row and fills in the outputs the caller asked for; a null pointer skips that column.
// Outputs are written only on success. An item at the top level gives a `parent` of 0, as SQLite
// reads a NULL integer as 0, so has_parent is what tells whether the number means anything.
ZtResult ZtDbSqliteObj::read_item(std::int64_t id, std::string* name, std::string* type,
                                  std::string* payload, std::int64_t* parent,
                                  bool* has_parent) const {
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok()) {
        return result;
    }
    if (!present) {
        return fail(ZtResult::NOT_FOUND, "no item " + id_text(id));
    }
    Use use(*this, SELECT_ITEM);
    sqlite3_bind_int64(*use, 1, id);
    const int rc = sqlite3_step(*use);
    // The id is the primary key, so one step settles it: either the row comes or there is none.
    if (rc == SQLITE_DONE) {
        return fail(ZtResult::NOT_FOUND, "no item " + id_text(id));
    }
    if (rc != SQLITE_ROW) {
        return fail_sqlite(rc, ("cannot read item " + id_text(id)).c_str());
    }
    if (name != nullptr) {
        *name = column_text(*use, 0);
    }
    if (type != nullptr) {
        *type = column_text(*use, 1);
    }
    if (payload != nullptr) {
        *payload = column_text(*use, 2);
    }
    if (has_parent != nullptr) {
        *has_parent = sqlite3_column_type(*use, 3) != SQLITE_NULL;
    }
    if (parent != nullptr) {
        *parent = sqlite3_column_int64(*use, 3);
    }
    return succeed();
}

// Turns the stored type name into the matching class's identity pointer, so that callers can
// compare by address. Null means either a failure or a type name that is neither of the two known
// here; in the second case last_error_ is empty, because the row itself was read.
const ZtString* ZtDbSqliteObj::get_type_id(const ZtDbItemKey* key) const {
    std::int64_t id = 0;
    std::string type;
    if (!check_key(key, id).ok() ||
        !read_item(id, nullptr, &type, nullptr, nullptr, nullptr).ok()) {
        return nullptr;
    }
    if (type == ZtDbSqliteEntry::type_id()->c_str()) {
        return ZtDbSqliteEntry::type_id();
    }
    if (type == ZtDbSqliteTable::type_id()->c_str()) {
        return ZtDbSqliteTable::type_id();
    }
    return nullptr;
}

bool ZtDbSqliteObj::same_type(const ZtDbItemKey* key, const ZtString* type) const {
    // A null `type` is refused first: get_type_id answers null on failure, and the two would
    // compare equal.
    return type != nullptr && get_type_id(key) == type;
}

void ZtDbSqliteObj::get_name(const ZtDbItemKey* key, ZtString& name) const {
    name = get_name(key);
}

ZtString ZtDbSqliteObj::get_name(const ZtDbItemKey* key) const {
    ZtString name;
    (void)name_of(key, name); // a failure leaves the name empty, as the base answers
    return name;
}

// Gives the reason for a failure, which get_name drops. `name` is emptied on failure instead of
// keeping its old text.
ZtResult ZtDbSqliteObj::name_of(const ZtDbItemKey* key, ZtString& name) const {
    std::int64_t id = 0;
    std::string text;
    ZtResult result = check_key(key, id);
    if (result.ok()) {
        result = read_item(id, &text, nullptr, nullptr, nullptr, nullptr);
    }
    name = result.ok() ? ZtString(text.c_str()) : ZtString();
    return result;
}

ZtResult ZtDbSqliteObj::set_name(const ZtDbItemKey* key, const char* name) {
    return set_name(key, ZtString(name));
}

// Does not look for duplicates: siblings may end up with the same name, and find_key then returns
// the first of them.
ZtResult ZtDbSqliteObj::set_name(const ZtDbItemKey* key, const ZtString& name) {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    return result.ok() ? run_change(SET_NAME, "cannot rename", id, &name) : result;
}

// The returned key belongs to parent_keys_ and must not be deleted, unlike the one from find_key.
// Null means a failure or an item at the top level; last_error_ is empty in the second case.
ZtDbItemKey* ZtDbSqliteObj::parent_key(const ZtDbItemKey* key) const {
    std::int64_t id = 0;
    std::int64_t parent = 0;
    bool has_parent = false;
    if (!check_key(key, id).ok() ||
        !read_item(id, nullptr, nullptr, nullptr, &parent, &has_parent).ok() || !has_parent) {
        return nullptr;
    }
    // The first request for a parent adds an empty slot, which is then filled. One key is kept per
    // parent id, so all children of item 5 get the same pointer.
    std::unique_ptr<ZtDbSqliteItemKey>& kept = parent_keys_[parent];
    if (!kept) {
        kept = std::make_unique<ZtDbSqliteItemKey>(parent);
    }
    return kept.get();
}

// On success the caller owns the new object; on failure `object` is left as it was. The stored
// type is not consulted, so the key of a table item also yields an entry with that item's name and
// payload.
ZtResult ZtDbSqliteObj::get_object(const ZtDbItemKey* key, ZtObject*& object) const {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    if (!result.ok()) {
        return result;
    }
    std::string name;
    std::string payload;
    result = read_item(id, &name, nullptr, &payload, nullptr, nullptr);
    if (result.ok()) {
        object = new ZtDbSqliteEntry(ZtString(name.c_str()), ZtString(payload.c_str()));
    }
    return result;
}

// The shared path of rename, replace and delete. The statement must take the id as ?1 and, if
// `text` is given, the text as ?2. It works on whichever item table the file has and does not
// migrate an older one. Messages come out as "cannot rename item #7: no such item".
ZtResult ZtDbSqliteObj::run_change(Statement statement, const char* doing, std::int64_t id,
                                   const ZtString* text) {
    std::string what = std::string(doing) + " item " + id_text(id);
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok()) {
        return result;
    }
    if (!present) {
        return fail(ZtResult::NOT_FOUND, what + ": no such item");
    }
    Use use(*this, statement);
    sqlite3_bind_int64(*use, 1, id);
    if (text != nullptr) {
        const int rc = bind_text(*use, 2, text->c_str());
        if (rc != SQLITE_OK) {
            return fail_sqlite(rc, what.c_str());
        }
    }
    const int rc = sqlite3_step(*use);
    if (rc != SQLITE_DONE) {
        return fail_sqlite(rc, what.c_str());
    }
    // To SQLite an UPDATE or DELETE that matches no row is a success, so only the count shows that
    // the item was missing. Writing the same text again still counts as a change, and rows removed
    // by a cascade do not count.
    if (sqlite3_changes(db_) == 0) {
        return fail(ZtResult::NOT_FOUND, what + ": no such item");
    }
    return succeed();
}

// In the current layout the items below the deleted one go with it, through the cascade on parent.
ZtResult ZtDbSqliteObj::delete_object(const ZtDbItemKey* key) {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    return result.ok() ? run_change(DELETE_ITEM, "cannot delete", id, nullptr) : result;
}

// Only the payload is stored; the entry's own name is ignored and the item keeps the one it has.
ZtResult ZtDbSqliteObj::replace_object(const ZtDbItemKey* key, const ZtObject& object) {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    if (!result.ok()) {
        return result;
    }
    const ZtDbSqliteEntry* entry = ZtDbSqliteEntry::cast(object);
    if (entry == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, std::string("cannot store a ") +
                                                    object.class_name().c_str() +
                                                    ", only a ZtDbSqliteEntry");
    }
    return run_change(SET_PAYLOAD, "cannot replace", id, &entry->payload());
}

// A null table_key appends at the top level. Object and key are checked before prepare_to_write,
// so a refused call creates no file. On success the caller owns new_key; on failure it is left as
// it was.
ZtResult ZtDbSqliteObj::append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                                      ZtDbItemKey* table_key) {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    const ZtDbSqliteEntry* entry = ZtDbSqliteEntry::cast(object);
    if (entry == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, std::string("cannot store a ") +
                                                    object.class_name().c_str() +
                                                    ", only a ZtDbSqliteEntry");
    }
    const ZtDbSqliteItemKey* parent = ZtDbSqliteItemKey::cast(table_key);
    // cast gives null for a null key as well as for one of another class, and only the second is
    // an error.
    if (table_key != nullptr && parent == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "the table key is not a ZtDbSqliteItemKey");
    }
    result = prepare_to_write();
    if (!result.ok()) {
        return result;
    }
    // The statement works out the position itself: with siblings at 0, 1 and 2 the new item gets
    // 3, and a first child gets -1 + 1 = 0.
    Use use(*this, INSERT_ITEM);
    int rc = bind_parent(*use, parent);
    if (rc == SQLITE_OK) {
        rc = bind_text(*use, 2, entry->name().c_str());
    }
    if (rc == SQLITE_OK) {
        rc = bind_text(*use, 3, ZtDbSqliteEntry::type_id()->c_str());
    }
    if (rc == SQLITE_OK) {
        rc = bind_text(*use, 4, entry->payload().c_str());
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(*use);
    }
    if (rc != SQLITE_DONE) {
        // With a parent given, this violation means that the parent's row does not exist, which a
        // message naming that item says more clearly than SQLite's own.
        if (rc == SQLITE_CONSTRAINT_FOREIGNKEY && parent != nullptr) {
            return fail(ZtResult::NOT_FOUND,
                        "cannot append: no table item " + id_text(parent->id()));
        }
        return fail_sqlite(rc, "cannot append");
    }
    // An INTEGER PRIMARY KEY is the rowid itself, so this is the new item's id. It has to be read
    // before anything else inserts on this connection.
    new_key = new ZtDbSqliteItemKey(sqlite3_last_insert_rowid(db_));
    return succeed();
}

// Needs a live connection, so the transaction methods deal with a pending file before they call
// this.
ZtResult ZtDbSqliteObj::run_simple(Statement statement, const char* doing) {
    // Transaction statements name no table, so they run whatever the file's layout.
    const int rc = sqlite3_exec(db_, statement_sql[statement], nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? succeed() : fail_sqlite(rc, doing);
}

ZtResult ZtDbSqliteObj::begin_transaction() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (pending_file_) {
        // Nothing to hold yet: the levels begin in SQLite when the first change makes
        // the file, and a transaction that changes nothing leaves no file.
        ++transaction_depth_;
        return succeed();
    }
    if (transaction_depth_ == 0) {
        // A read-only connection cannot take the write lock that BEGIN IMMEDIATE asks for, so it
        // begins a deferred transaction.
        result = run_simple(read_only_ ? BEGIN_READ : BEGIN_WRITE, "cannot begin a transaction");
    } else {
        // Deeper levels all use the same savepoint name. SQLite resolves a name to the innermost
        // savepoint that has it, so RELEASE and ROLLBACK TO act on the current level.
        result = run_simple(SAVEPOINT, "cannot begin a nested transaction");
    }
    // Counted only once SQLite has accepted the level, so that a later commit or rollback finds a
    // matching one.
    if (result.ok()) {
        ++transaction_depth_;
    }
    return result;
}

// Only the commit of level 1 makes changes permanent; an inner level merely releases its
// savepoint, and its changes still vanish if an outer level rolls back. After a failure the level
// stays open for another try or a rollback, unless fail_sqlite found that SQLite had already ended
// the transaction.
ZtResult ZtDbSqliteObj::commit_transaction() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ == 0) {
        return fail(ZtResult::FAILED, "cannot commit: no transaction is open");
    }
    // The file still does not exist, so nothing was changed and leaving the level is mere
    // counting.
    if (pending_file_) {
        --transaction_depth_;
        return succeed();
    }
    result = run_simple(transaction_depth_ == 1 ? COMMIT : RELEASE, "cannot commit");
    if (result.ok()) {
        --transaction_depth_;
    }
    return result;
}

ZtResult ZtDbSqliteObj::rollback_transaction() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ == 0) {
        return fail(ZtResult::FAILED, "cannot roll back: no transaction is open");
    }
    if (pending_file_) {
        --transaction_depth_;
        return succeed();
    }
    if (transaction_depth_ == 1) {
        result = run_simple(ROLLBACK, "cannot roll back");
        // SQLite ends the transaction even when the rollback reports an error.
        if (result.ok() || sqlite3_get_autocommit(db_) != 0) {
            transaction_depth_ = 0;
        }
    } else {
        // ROLLBACK TO undoes the changes but leaves the savepoint itself open. The RELEASE after
        // it takes the level away, and only then may the depth go down.
        result = run_simple(ROLLBACK_TO, "cannot roll back");
        if (result.ok()) {
            result = run_simple(RELEASE, "cannot roll back");
        }
        if (result.ok()) {
            --transaction_depth_;
        }
    }
    // The rollback may have undone the creation of the module's tables. A failed rollback
    // is reported with its own message, not with the one of the layout read after it.
    if (!result.ok()) {
        const ZtString reason = last_error_;
        refresh_layout();
        last_error_ = reason;
        return result;
    }
    return refresh_layout();
}

// Meant for cleaning up after a failed step: once the rollback has succeeded, the error text of
// that step is put back, while a failed rollback leaves its own. The returned result is that of
// the rollback, not of the step before it.
ZtResult ZtDbSqliteObj::undo_transaction() {
    if (transaction_depth_ == 0) {
        return succeed();
    }
    const ZtString reason = last_error_;
    const ZtResult result = rollback_transaction();
    if (result.ok()) {
        last_error_ = reason;
    }
    return result;
}

ZtResult ZtDbSqliteObj::refuse(ZtResult::CodeID code, const std::string& message) {
    return fail(code, message);
}

ZtResult ZtDbSqliteObj::child_ids(const ZtDbItemKey* parent, std::vector<std::int64_t>& ids) const {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    const ZtDbSqliteItemKey* parent_key = ZtDbSqliteItemKey::cast(parent);
    if (parent != nullptr && parent_key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "the key is not a ZtDbSqliteItemKey");
    }
    // Collected apart and swapped in only when the listing is complete, so an error half-way
    // leaves `ids` as it was instead of partly filled.
    std::vector<std::int64_t> found;
    bool present = false;
    result = check_items(present);
    if (!result.ok() || !present) {
        // No item table means no children, which is a success with an empty list. A pending file
        // also empties `ids`, but reports NOT_FOUND.
        ids.clear();
        return result;
    }
    Use use(*this, CHILD_IDS);
    bind_parent(*use, parent_key);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*use)) == SQLITE_ROW) {
        found.push_back(sqlite3_column_int64(*use, 0));
    }
    if (rc != SQLITE_DONE) {
        return fail_sqlite(rc, "cannot list the items");
    }
    ids.swap(found);
    return succeed();
}

// The ids are read in full before the iterator is made, so it starts from a fixed list and no
// statement stays open between its steps. The caller owns the iterator; null means that the
// children could not be listed, with the reason in last_error_.
ZtDbIterator* ZtDbSqliteObj::create_iterator(const ZtDbItemKey* parent,
                                             const ZtDbFilter* filter) const {
    std::vector<std::int64_t> ids;
    if (!child_ids(parent, ids).ok()) {
        return nullptr;
    }
    auto* iterator = new ZtDbSqliteIterator(*this, parent, std::move(ids));
    iterator->set_filter(filter);
    return iterator;
}

// Zero can mean a failure as well as no children; last_error_ is empty only in the second case. A
// parent id without a row simply counts 0.
std::uint64_t ZtDbSqliteObj::n_children(const ZtDbItemKey* parent) const {
    bool present = false;
    if (!check_items(present).ok() || !present) {
        return 0;
    }
    const ZtDbSqliteItemKey* parent_key = ZtDbSqliteItemKey::cast(parent);
    if (parent != nullptr && parent_key == nullptr) {
        fail(ZtResult::INVALID_ARGUMENT, "the key is not a ZtDbSqliteItemKey");
        return 0;
    }
    Use use(*this, COUNT_CHILDREN);
    bind_parent(*use, parent_key);
    const int rc = sqlite3_step(*use);
    if (rc != SQLITE_ROW) {
        fail_sqlite(rc, "cannot count the items");
        return 0;
    }
    succeed();
    return static_cast<std::uint64_t>(sqlite3_column_int64(*use, 0));
}

// Returns a new key that the caller owns, or null with the reason in last_error_. Of several
// siblings with the same name, the one with the lowest position wins, then the lowest id. A null
// parent searches the top level, tables included.
ZtDbItemKey* ZtDbSqliteObj::find_key(const ZtDbItemKey* parent, const ZtString& name) const {
    bool present = false;
    if (!check_items(present).ok()) {
        return nullptr;
    }
    if (!present) {
        fail(ZtResult::NOT_FOUND, std::string("no item named \"") + name.c_str() + "\"");
        return nullptr;
    }
    const ZtDbSqliteItemKey* parent_key = ZtDbSqliteItemKey::cast(parent);
    if (parent != nullptr && parent_key == nullptr) {
        fail(ZtResult::INVALID_ARGUMENT, "the key is not a ZtDbSqliteItemKey");
        return nullptr;
    }
    Use use(*this, FIND_CHILD);
    bind_parent(*use, parent_key);
    bind_text(*use, 2, name.c_str());
    const int rc = sqlite3_step(*use);
    if (rc == SQLITE_DONE) {
        fail(ZtResult::NOT_FOUND, std::string("no item named \"") + name.c_str() + "\"");
        return nullptr;
    }
    if (rc != SQLITE_ROW) {
        fail_sqlite(rc, "cannot look up a name");
        return nullptr;
    }
    succeed();
    return new ZtDbSqliteItemKey(sqlite3_column_int64(*use, 0));
}

// table_key is null after every outcome but success, when the caller owns it. Only a top-level
// item with the table type matches, so an entry of the same name at that level is passed over.
ZtResult ZtDbSqliteObj::find_table(const ZtString& name, ZtDbItemKey*& table_key) const {
    table_key = nullptr;
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok()) {
        return result;
    }
    const std::string missing = std::string("no table \"") + name.c_str() + "\" in " + path_;
    if (!present) {
        return fail(ZtResult::NOT_FOUND, missing);
    }
    Use use(*this, FIND_TABLE);
    // In this statement ?1 is the name and ?2 the type; no parent is bound, as the query asks for
    // NULL itself.
    bind_text(*use, 1, name.c_str());
    bind_text(*use, 2, ZtDbSqliteTable::type_id()->c_str());
    const int rc = sqlite3_step(*use);
    if (rc == SQLITE_ROW) {
        table_key = new ZtDbSqliteItemKey(sqlite3_column_int64(*use, 0));
        return succeed();
    }
    if (rc != SQLITE_DONE) {
        return fail_sqlite(rc, "cannot look up the table");
    }
    return fail(ZtResult::NOT_FOUND, missing);
}

ZtResult ZtDbSqliteObj::find_or_create_table(const ZtString& name, ZtDbItemKey*& table_key) {
    ZtResult result = find_table(name, table_key);
    // NOT_FOUND covers a table that is not there, a database without an item table and a file not
    // made yet, and each of them leads on to creating the table. Success and other errors go back
    // as they are.
    if (result.code() != ZtResult::NOT_FOUND) {
        return result;
    }
    result = prepare_to_write();
    if (!result.ok()) {
        return result;
    }
    Use use(*this, INSERT_ITEM);
    // A table is an ordinary row at the top level, told from an entry by its type alone.
    sqlite3_bind_null(*use, 1);
    bind_text(*use, 2, name.c_str());
    bind_text(*use, 3, ZtDbSqliteTable::type_id()->c_str());
    bind_text(*use, 4, "");
    const int rc = sqlite3_step(*use);
    if (rc != SQLITE_DONE) {
        return fail_sqlite(
            rc, (std::string("cannot create the table \"") + name.c_str() + "\"").c_str());
    }
    table_key = new ZtDbSqliteItemKey(sqlite3_last_insert_rowid(db_));
    return succeed();
}

// Fills `names` in sibling order as the rows come, so after a failed step it holds the names read
// up to then.
ZtResult ZtDbSqliteObj::table_names(std::vector<std::string>& names) const {
    names.clear();
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok() || !present) {
        return result;
    }
    Use use(*this, TABLE_NAMES);
    bind_text(*use, 1, ZtDbSqliteTable::type_id()->c_str());
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*use)) == SQLITE_ROW) {
        names.push_back(column_text(*use, 0));
    }
    return rc == SQLITE_DONE ? succeed() : fail_sqlite(rc, "cannot list the tables");
}

// Passes each child's id and name to `visit` in sibling order without building a list. The text
// belongs to SQLite and lasts only for that one call. `visit` must not start another
// for_each_child_name on this object, since both would drive the same prepared statement.
ZtResult ZtDbSqliteObj::for_each_child_name(const ZtDbItemKey* parent,
                                            const ChildNameVisitor& visit) const {
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok() || !present) {
        return result;
    }
    const ZtDbSqliteItemKey* parent_key = ZtDbSqliteItemKey::cast(parent);
    if (parent != nullptr && parent_key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "the key is not a ZtDbSqliteItemKey");
    }
    Use use(*this, CHILD_NAMES);
    bind_parent(*use, parent_key);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*use)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(*use, 1);
        const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(*use, 1));
        if (!visit(sqlite3_column_int64(*use, 0),
                   text != nullptr ? reinterpret_cast<const char*>(text) : "", bytes)) {
            // Stopping at the visitor's request counts as success; the Use resets the half-read
            // statement.
            return succeed();
        }
    }
    return rc == SQLITE_DONE ? succeed() : fail_sqlite(rc, "cannot read the items' names");
}

// Searches the whole item table, whatever an item's parent or type. The query sets no order, so
// callers cannot rely on one.
ZtResult ZtDbSqliteObj::ids_named(const ZtString& name, std::vector<std::int64_t>& ids) const {
    ids.clear();
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok() || !present) {
        return result;
    }
    Use use(*this, IDS_BY_NAME);
    bind_text(*use, 1, name.c_str());
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*use)) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(*use, 0));
    }
    return rc == SQLITE_DONE ? succeed() : fail_sqlite(rc, "cannot look up a name");
}

ZtResult ZtDbSqliteObj::run_sql(const std::string& sql, std::int64_t id) const {
    sqlite3_stmt* statement = nullptr;
    int rc = SQLITE_OK;
    const char* rest = sql.c_str();
    // Each statement of `sql` in turn, with ?1 bound to `id` where it appears.
    while (rc == SQLITE_OK && *rest != '\0') {
        // One statement is compiled at a time and `rest` moves on past it. A later statement may
        // therefore name a table that an earlier one has just created, as the script in
        // empty_wholesale does.
        rc = sqlite3_prepare_v2(db_, rest, -1, &statement, &rest);
        // A null statement without an error is what SQLite gives for trailing blanks or a comment,
        // so the script is at its end.
        if (rc != SQLITE_OK || statement == nullptr) {
            break;
        }
        if (sqlite3_bind_parameter_count(statement) > 0) {
            sqlite3_bind_int64(statement, 1, id);
        }
        // Rows are discarded; each statement only has to run to its end to take full effect.
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return rc == SQLITE_OK ? succeed() : fail_sqlite(rc, "cannot delete the entries");
}

std::int64_t ZtDbSqliteObj::query_number(const char* sql, std::int64_t id) const {
    sqlite3_stmt* statement = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK) {
        if (sqlite3_bind_parameter_count(statement) > 0) {
            sqlite3_bind_int64(statement, 1, id);
        }
        if (sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
    }
    sqlite3_finalize(statement);
    return value;
}

// Compares the stored children with `expected` in sibling order and stops at the first difference:
// with 4, 5, 6 expected and rows 4 and 6, it stops at the second row. False with an OK `result`
// means that the lists differ; false with a failed one means that the rows could not be read.
bool ZtDbSqliteObj::children_are(std::int64_t parent, const std::vector<std::int64_t>& expected,
                                 ZtResult& result) const {
    Use use(*this, CHILD_IDS);
    sqlite3_bind_int64(*use, 1, parent);
    std::size_t next = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*use)) == SQLITE_ROW) {
        if (next >= expected.size() || expected[next] != sqlite3_column_int64(*use, 0)) {
            result = succeed();
            return false;
        }
        ++next;
    }
    result = rc == SQLITE_DONE ? succeed() : fail_sqlite(rc, "cannot list the items");
    // Missing rows at the end show up only here: with 4, 5, 6 expected and rows 4 and 5, `next`
    // stops at 2 instead of 3.
    return result.ok() && next == expected.size();
}

// Deletes the children of `parent` only if they are still exactly `expected`. The comparison and
// the deletion share one transaction, so no other connection can change the rows in between. A
// mismatch is a success with in_step false and nothing deleted. `deleted` counts direct children,
// not items further down.
ZtResult ZtDbSqliteObj::delete_children(const ZtDbItemKey* parent,
                                        const std::vector<std::int64_t>& expected, bool& in_step,
                                        std::uint64_t& deleted) {
    deleted = 0;
    in_step = false;
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok() || !present) {
        return result;
    }
    const ZtDbSqliteItemKey* parent_key = ZtDbSqliteItemKey::cast(parent);
    // Listing takes a null parent as the top level, but here it is refused, so a missing key
    // cannot clear away the tables themselves.
    if (parent_key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "no parent item key given");
    }
    const std::int64_t id = parent_key->id();
    // Outside a transaction the rows can go by emptying the item table wholesale, which
    // frees its pages instead of rewriting each: foreign keys are set aside for that
    // (possible only outside a transaction), and the rows of other tables are put back.
    // Triggers, which must see each row, and items below entries keep the plain path.
    bool wholesale = transaction_depth_ == 0 && layout_ == Layout::CURRENT && !read_only_;
    // Runs at most twice: a second round starts only after `wholesale` has been turned off, and
    // nothing turns it on again.
    for (;;) {
        if (wholesale && sqlite3_exec(db_, "PRAGMA foreign_keys = OFF", nullptr, nullptr,
                                      nullptr) != SQLITE_OK) {
            wholesale = false;
        }
        result = begin_transaction();
        if (!result.ok()) {
            break;
        }
        in_step = children_are(id, expected, result);
        // Asked only inside the transaction, so the row counts behind the answer still hold when
        // the deletion runs.
        if (in_step && wholesale && !wholesale_allowed(expected.size())) {
            // Foreign keys must cascade: start again with them on.
            rollback_transaction();
            sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
            wholesale = false;
            continue;
        }
        if (in_step) {
            result = wholesale ? empty_wholesale(id) : delete_each_child(id);
            deleted = expected.size();
        }
        // A mismatch arrives here with an OK result and commits a transaction that changed
        // nothing, which closes the level.
        if (result.ok()) {
            result = commit_transaction();
        }
        if (!result.ok()) {
            undo_transaction();
            deleted = 0;
        }
        break;
    }
    // Each way out of the loop with `wholesale` still set passes here, a failed begin included,
    // because later deletions on this connection rely on the cascade.
    if (wholesale) {
        const ZtString reason = last_error_;
        sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        last_error_ = reason;
    }
    return result;
}

// The last query compares the row total with the top-level rows plus their direct children. Two
// tables with eight entries make 10 of 10; one more item below an entry makes 11 against 10, and
// the plain path is kept.
bool ZtDbSqliteObj::wholesale_allowed(std::size_t doomed) const {
    // Triggers must see each row, and an item below an entry must go with it. The rows
    // put back cost as much as the rows deleted one by one would: worth it only when most
    // rows go.
    const std::int64_t rows = query_number("SELECT count(*) FROM ztdb_items", 0);
    // With 100 rows in the table, 50 doomed ones are enough, as 100 <= 2 * 50, but 49 are not. A
    // count of -1, from a failed query, also means no.
    return rows >= 0 &&
           static_cast<std::uint64_t>(rows) <= 2 * static_cast<std::uint64_t>(doomed) &&
           query_number("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND "
                        "tbl_name = 'ztdb_items'",
                        0) == 0 &&
           query_number("SELECT (SELECT count(*) FROM ztdb_items) = "
                        "(SELECT count(*) FROM ztdb_items WHERE parent IS NULL) + "
                        "(SELECT count(*) FROM ztdb_items WHERE parent IN "
                        "(SELECT id FROM ztdb_items WHERE parent IS NULL))",
                        0) == 1;
}

// Empties the item table and puts back all but the children of `parent`. The caller holds a
// transaction, so that a failure between the two steps can be undone, and has foreign keys off, so
// that the DELETE need not visit each row.
ZtResult ZtDbSqliteObj::empty_wholesale(std::int64_t parent) {
    // Freed pages go to the free list unwritten; cells on pages still in use are
    // overwritten as before. Writing over every freed page would cost a rewrite of the
    // whole table.
    const std::int64_t secure = query_number("PRAGMA secure_delete", 0);
    query_number("PRAGMA secure_delete = FAST", 0);
    // With parent 3, rows whose parent is NULL, 1 or 5 are kept and those with 3 are not. NULL
    // needs a part of its own, because neither "<" nor ">" holds for it. SELECT * carries ids and
    // positions along, so existing keys still name the same items.
    const ZtResult result = run_sql("CREATE TEMP TABLE ztdb_kept AS"
                                    " SELECT * FROM main.ztdb_items WHERE parent IS NULL"
                                    " UNION ALL SELECT * FROM main.ztdb_items WHERE parent < ?1"
                                    " UNION ALL SELECT * FROM main.ztdb_items WHERE parent > ?1;"
                                    "DELETE FROM main.ztdb_items;"
                                    "INSERT INTO main.ztdb_items SELECT * FROM temp.ztdb_kept;"
                                    "DROP TABLE temp.ztdb_kept;",
                                    parent);
    // Put back after a failure too, since the setting belongs to the connection and a rollback
    // does not restore it. A value of -1 means that the old setting could not be read, so there is
    // nothing to put back.
    if (secure >= 0) {
        const ZtString reason = last_error_;
        query_number(("PRAGMA secure_delete = " + std::to_string(secure)).c_str(), 0);
        last_error_ = reason;
    }
    return result;
}

// One statement removes all the direct children, and while foreign keys are on, the cascade takes
// the items below them.
ZtResult ZtDbSqliteObj::delete_each_child(std::int64_t parent) {
    Use use(*this, DELETE_CHILDREN);
    sqlite3_bind_int64(*use, 1, parent);
    const int rc = sqlite3_step(*use);
    return rc == SQLITE_DONE ? succeed() : fail_sqlite(rc, "cannot delete the entries");
}

// Runs SQLite's own check over the whole database, so damage in another program's tables is
// reported as well. `present` is not consulted: a database without an item table is checked all
// the same, while a pending file is NOT_FOUND.
ZtResult ZtDbSqliteObj::check_integrity(std::vector<std::string>& problems) const {
    problems.clear();
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok()) {
        return result;
    }
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &check, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(check)) == SQLITE_ROW) {
            std::string line = column_text(check, 0);
            // An undamaged database answers with the single row "ok"; other rows each describe a
            // problem.
            if (line != "ok") {
                problems.push_back(std::move(line));
            }
        }
    }
    sqlite3_finalize(check);
    if (rc != SQLITE_DONE) {
        return fail_sqlite(rc, "cannot check the database");
    }
    // The message quotes only the first problem; the full list stays in `problems` for the caller.
    if (!problems.empty()) {
        return fail(ZtResult::CORRUPT, "the database is damaged: " + problems.front());
    }
    return succeed();
}
