#include "ztdbsqliteobj_i.h"

#include <ztdbregistry_i.h>
#include <ztdbsqlentry_i.h>
#include <ztdbsqltable_i.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

// Every statement the object runs, prepared once when the database opens. Names and
// payloads only ever reach SQLite as bound parameters.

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
};
constexpr std::size_t kStatementTexts = sizeof(statement_sql) / sizeof(statement_sql[0]);

// The module's own names, so that its tables sit beside other programs' in one file.
const char* const kItemTable = "ztdb_items";
// The name that files written by earlier versions use; such a file is renamed to the
// current layout by its first write.
const char* const kLegacyItemTable = "items";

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

const char* const migrate_sql = "ALTER TABLE items RENAME TO ztdb_items;"
                                "DROP INDEX IF EXISTS items_by_parent;";

std::string statement_text(int statement, const char* table) {
    std::string text = statement_sql[statement];
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, table);
    }
    return text;
}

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

bool path_exists(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0;
}

// Whether the file's header asks for a write-ahead log (its read and write versions are 2).
bool is_wal_file(const char* path) {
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
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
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
    Use(const ZtDbSqliteObj& db, int statement)
        : statement_(db.statements_[static_cast<std::size_t>(statement)]) {}
    ~Use() {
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

ZtDbSqliteObj::ZtDbSqliteObj() : ZtDbSqlObj(class_name_, "ztdbsqlite") {}

ZtDbSqliteObj::~ZtDbSqliteObj() {
    close();
}

ZtResult ZtDbSqliteObj::fail_sqlite(int rc, const char* doing) const {
    std::string message = doing;
    message += ": ";
    const char* reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    message += reason != nullptr && *reason != '\0' ? reason : sqlite3_errstr(rc);
    // SQLite ends a transaction by itself after some failures (a full disk, for one), which
    // may also undo the creation of the module's tables.
    if (db_ != nullptr && sqlite3_get_autocommit(db_) != 0 && transaction_depth() > 0) {
        forget_levels();
        refresh_layout();
    }
    ZtResult::CodeID code = code_of(rc);
    // A full disk met where SQLite reports an input/output error (the write-ahead log's
    // index, say) is a full disk all the same.
    if ((rc & 0xff) == SQLITE_IOERR && db_ != nullptr && sqlite3_system_errno(db_) == ENOSPC) {
        code = ZtResult::FULL;
        message += std::string(" (") + std::strerror(ENOSPC) + ")";
    }
    return fail(code == ZtResult::OK ? ZtResult::FAILED : code, message, std::to_string(rc));
}

ZtResult ZtDbSqliteObj::check_open() const {
    return is_open() ? succeed() : fail(ZtResult::FAILED, "the database is not open");
}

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
            const std::string missing = path_;
            close();
            return fail(ZtResult::NOT_FOUND, "no database file " + missing);
        }
        // Nothing is created until the first change: a mistyped path leaves no file.
        pending_file_ = true;
        set_db_key(std::make_unique<ZtDbSqlDBKey>(path));
        return succeed();
    }
    ZtResult result = connect(mode == READ_ONLY ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (result.ok() && in_memory_) {
        result = create_schema();
    }
    if (!result.ok()) {
        const std::string message = last_error().c_str();
        close();
        return fail(result.code(), message);
    }
    set_db_key(std::make_unique<ZtDbSqlDBKey>(path, !in_memory_));
    return succeed();
}

ZtResult ZtDbSqliteObj::open_location(const std::string& location, const OpenOptions& options) {
    const OpenMode mode = options.read_only ? READ_ONLY : options.no_create ? READ_WRITE : CREATE;
    // Interactive users and scripts alike would rather wait a little for another connection
    // than be refused at once; opening reads the file, so it waits too.
    const ZtResult result = set_busy_timeout(options.busy_timeout_ms);
    return result.ok() ? open(location.c_str(), mode) : result;
}

void ZtDbSqliteObj::interrupt() noexcept {
    // sqlite3_interrupt only sets a flag that the running statement reads.
    if (sqlite3* handle = db_) {
        sqlite3_interrupt(handle);
    }
}

ZtResult ZtDbSqliteObj::reclaim_space(std::string& report) {
    if (db_ == nullptr || in_memory_) {
        report =
            db_ != nullptr ? "an in-memory database has no file to shrink" : "there is no file yet";
        return succeed();
    }
    if (transaction_depth() > 0) {
        report = "the space cannot be given back inside a transaction";
        return fail(ZtResult::FAILED, report);
    }
    struct stat before {};
    ::stat(path_.c_str(), &before);
    // VACUUM rewrites the file without its free pages; a file kept in a write-ahead log
    // shrinks once the log is written back, which follows at once.
    int rc = sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        const ZtResult result = fail_sqlite(rc, "cannot reclaim space");
        report = last_error().c_str();
        return result;
    }
    struct stat after {};
    ::stat(path_.c_str(), &after);
    report = "the file went from " + std::to_string(before.st_size) + " to " +
             std::to_string(after.st_size) + " bytes";
    return succeed();
}

bool ZtDbSqliteObj::has_feature(Feature feature) const {
    return feature == Feature::INTEGRITY_CHECK || feature == Feature::WHOLESALE_DELETE ||
           ZtDbSqlObj::has_feature(feature);
}

ZtResult ZtDbSqliteObj::connect(int flags) {
    const char* file = path_.c_str();
    std::string name = path_;
    // A reader of a file kept in a write-ahead log would make the log's side files, which
    // it cannot remove again and which a later writer of another user may not open; with
    // no log in use, the file is read as it stands and nothing is made beside it.
    if (read_only_ && !in_memory_ && is_wal_file(file) && !path_exists((path_ + "-wal").c_str())) {
        name = file_uri(path_, "immutable=1");
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
        std::string message = "cannot open " + path_ + ": " +
                              (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        // SQLite may leave an earlier call's errno behind ("/" is refused before any open):
        // only a path that is not there is a missing file.
        const bool missing = error == ENOENT && !path_exists(file);
        if ((rc & 0xff) == SQLITE_CANTOPEN && missing) {
            return fail(ZtResult::NOT_FOUND, "no database file " + path_);
        }
        if (error != 0 && (error != ENOENT || missing)) {
            message += std::string(" (") + std::strerror(error) + ")";
        }
        const ZtResult::CodeID code = code_of(rc);
        return fail(code == ZtResult::OK ? ZtResult::FAILED : code, message);
    }
    db_ = db;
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
        const unsigned char* legacy = sqlite3_column_text(query, 1);
        if (sqlite3_column_int(query, 0) > 0) {
            layout = Layout::CURRENT;
        } else if (legacy != nullptr && std::strcmp(reinterpret_cast<const char*>(legacy),
                                                    "id,parent,name,type,payload,position") == 0) {
            layout = Layout::LEGACY;
        }
        rc = SQLITE_OK;
    }
    sqlite3_finalize(query);
    if (rc != SQLITE_OK) {
        return fail_sqlite(rc, "cannot read the database's tables");
    }
    if (layout == layout_ && (layout == Layout::NONE || !statements_.empty())) {
        return succeed();
    }
    finalize_statements();
    layout_ = layout;
    if (layout == Layout::NONE) {
        return succeed();
    }
    const char* table = layout == Layout::CURRENT ? kItemTable : kLegacyItemTable;
    static_assert(kStatementTexts == STATEMENT_COUNT, "one text per statement");
    statements_.assign(STATEMENT_COUNT, nullptr);
    for (int i = 0; i < STATEMENT_COUNT; ++i) {
        rc =
            sqlite3_prepare_v3(db_, statement_text(i, table).c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                               &statements_[static_cast<std::size_t>(i)], nullptr);
        if (rc != SQLITE_OK) {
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
    statements_.clear();
}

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
        result = connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (result.ok()) {
            // A file of the module's own making keeps its changes in a write-ahead log.
            const int rc =
                sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr,
                             nullptr, nullptr);
            result = rc == SQLITE_OK ? succeed() : fail_sqlite(rc, "cannot set up the database");
        }
        if (!result.ok()) {
            const std::string message = last_error().c_str();
            if (db_ != nullptr) {
                sqlite3_close_v2(db_);
                db_ = nullptr;
            }
            finalize_statements();
            return fail(result.code(), message);
        }
        pending_file_ = false;
        result = create_schema();
        // Only another connection's commit moves the data version from here on.
        version_base_ = query_number("PRAGMA data_version", 0);
        // Transactions begun before the file existed start now, after its tables, so
        // that a rollback keeps the file whole.
        for (int level = 0; result.ok() && level < transaction_depth(); ++level) {
            result = run_step(level == 0 ? Step::BEGIN : Step::SAVEPOINT);
        }
        return result;
    }
    return layout_ == Layout::CURRENT ? succeed() : create_schema();
}

void ZtDbSqliteObj::close() {
    finalize_statements();
    sqlite3_finalize(data_version_);
    data_version_ = nullptr;
    if (db_ != nullptr) {
        // Rolls back an open transaction.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    set_db_key(nullptr);
    path_.clear();
    read_only_ = false;
    pending_file_ = false;
    in_memory_ = false;
    layout_ = Layout::NONE;
    version_base_ = 0;
    forget_levels();
}

ZtResult ZtDbSqliteObj::set_busy_timeout(int milliseconds) {
    if (milliseconds < 0) {
        return fail(ZtResult::INVALID_ARGUMENT, "a busy timeout cannot be negative");
    }
    busy_timeout_ms_ = milliseconds;
    const int rc = db_ != nullptr ? sqlite3_busy_timeout(db_, milliseconds) : SQLITE_OK;
    return rc == SQLITE_OK ? succeed() : fail_sqlite(rc, "cannot set the busy timeout");
}

bool ZtDbSqliteObj::is_read_only() const {
    if (pending_file_) {
        return read_only_;
    }
    return db_ == nullptr || read_only_ || sqlite3_db_readonly(db_, "main") == 1;
}

ZtResult ZtDbSqliteObj::flush_committed() {
    if (read_only_ || pending_file_) {
        return succeed();
    }
    const int rc =
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // A database without a log (in memory) has nothing to checkpoint.
    return rc == SQLITE_OK || rc == SQLITE_MISUSE ? succeed() : fail_sqlite(rc, "cannot flush");
}

ZtResult ZtDbSqliteObj::fetch_item(std::int64_t id, Item& item) const {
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
    if (rc == SQLITE_DONE) {
        return fail(ZtResult::NOT_FOUND, "no item " + id_text(id));
    }
    if (rc != SQLITE_ROW) {
        return fail_sqlite(rc, ("cannot read item " + id_text(id)).c_str());
    }
    item.name = column_text(*use, 0);
    item.type = column_text(*use, 1);
    item.payload = column_text(*use, 2);
    item.has_parent = sqlite3_column_type(*use, 3) != SQLITE_NULL;
    item.parent = sqlite3_column_int64(*use, 3);
    return succeed();
}

const char* ZtDbSqliteObj::entry_tag() const {
    return "ZtDbSqliteEntry";
}

const char* ZtDbSqliteObj::table_tag() const {
    return "ZtDbSqliteTable";
}

ZtResult ZtDbSqliteObj::change_item(Change change, std::int64_t id, const ZtString* text) {
    static const Statement statements[] = {SET_NAME, SET_PAYLOAD, DELETE_ITEM};
    static const char* const doing[] = {"cannot rename", "cannot replace", "cannot delete"};
    const auto which = static_cast<std::size_t>(change);
    const Statement statement = statements[which];
    std::string what = std::string(doing[which]) + " item " + id_text(id);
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
    if (sqlite3_changes(db_) == 0) {
        return fail(ZtResult::NOT_FOUND, what + ": no such item");
    }
    return succeed();
}

ZtResult ZtDbSqliteObj::insert_item(const ZtDbSqlItemKey* parent, const char* name,
                                    const char* type, const char* payload, std::int64_t& id) {
    ZtResult result = prepare_to_write();
    if (!result.ok()) {
        return result;
    }
    Use use(*this, INSERT_ITEM);
    int rc = bind_parent(*use, parent);
    if (rc == SQLITE_OK) {
        rc = bind_text(*use, 2, name);
    }
    if (rc == SQLITE_OK) {
        rc = bind_text(*use, 3, type);
    }
    if (rc == SQLITE_OK) {
        rc = bind_text(*use, 4, payload);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(*use);
    }
    if (rc != SQLITE_DONE) {
        if (rc == SQLITE_CONSTRAINT_FOREIGNKEY && parent != nullptr) {
            return fail(ZtResult::NOT_FOUND,
                        "cannot append: no table item " + id_text(parent->id()));
        }
        return fail_sqlite(rc, "cannot append");
    }
    id = sqlite3_last_insert_rowid(db_);
    return succeed();
}

ZtResult ZtDbSqliteObj::run_step(Step step) {
    if (pending_file_) {
        // Nothing to hold yet: the levels begin in SQLite when the first change makes
        // the file, and a transaction that changes nothing leaves no file.
        return succeed();
    }
    // Taking the write lock at the start keeps a transaction from failing half-way
    // because another connection wrote in between; a reader takes no lock it cannot have.
    const char* begin = read_only_ ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE";
    const char* sql = step == Step::BEGIN ? begin : step_sql(step);
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? succeed() : fail_sqlite(rc, step_doing(step));
}

bool ZtDbSqliteObj::transaction_gone() const {
    return db_ == nullptr || sqlite3_get_autocommit(db_) != 0;
}

void ZtDbSqliteObj::level_ended(bool committed) {
    // A rollback may have undone the creation of the module's tables.
    if (!committed && !pending_file_) {
        refresh_layout();
    }
}

ZtResult ZtDbSqliteObj::table_version(const ZtDbItemKey* table_key, std::int64_t& version) const {
    (void)table_key; // another connection's commit moves the version of the whole file
    version = 0;
    ZtResult result = check_open();
    if (!result.ok() || db_ == nullptr) {
        return result; // no file yet: nothing for another client to have changed
    }
    // Asked before and after every change of a tool's: prepared once per connection.
    int rc = data_version_ != nullptr
                 ? SQLITE_OK
                 : sqlite3_prepare_v3(db_, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT,
                                      &data_version_, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(data_version_);
    }
    if (rc == SQLITE_ROW) {
        version = sqlite3_column_int64(data_version_, 0) - version_base_;
    }
    if (data_version_ != nullptr) {
        sqlite3_reset(data_version_);
    }
    return rc == SQLITE_ROW ? succeed() : fail_sqlite(rc, "cannot read the data version");
}

ZtResult ZtDbSqliteObj::list_children(const ZtDbSqlItemKey* parent, const ChildNameVisitor& visit,
                                      bool with_names) const {
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok() || !present) {
        return result;
    }
    // Without names the parent index covers the query.
    Use use(*this, with_names ? CHILD_NAMES : CHILD_IDS);
    bind_parent(*use, parent);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*use)) == SQLITE_ROW) {
        const unsigned char* text = with_names ? sqlite3_column_text(*use, 1) : nullptr;
        const auto bytes =
            with_names ? static_cast<std::size_t>(sqlite3_column_bytes(*use, 1)) : std::size_t{0};
        if (!visit(sqlite3_column_int64(*use, 0),
                   text != nullptr ? reinterpret_cast<const char*>(text) : "", bytes)) {
            return succeed();
        }
    }
    return rc == SQLITE_DONE ? succeed() : fail_sqlite(rc, "cannot list the items");
}

ZtResult ZtDbSqliteObj::count_children(const ZtDbSqlItemKey* parent, std::uint64_t& count) const {
    count = 0;
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok() || !present) {
        return result;
    }
    Use use(*this, COUNT_CHILDREN);
    bind_parent(*use, parent);
    const int rc = sqlite3_step(*use);
    if (rc != SQLITE_ROW) {
        return fail_sqlite(rc, "cannot count the items");
    }
    count = static_cast<std::uint64_t>(sqlite3_column_int64(*use, 0));
    return succeed();
}

ZtResult ZtDbSqliteObj::find_child(const ZtDbSqlItemKey* parent, const ZtString& name,
                                   std::int64_t& id) const {
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok()) {
        return result;
    }
    const std::string missing = std::string("no item named \"") + name.c_str() + "\"";
    if (!present) {
        return fail(ZtResult::NOT_FOUND, missing);
    }
    Use use(*this, FIND_CHILD);
    bind_parent(*use, parent);
    bind_text(*use, 2, name.c_str());
    const int rc = sqlite3_step(*use);
    if (rc == SQLITE_DONE) {
        return fail(ZtResult::NOT_FOUND, missing);
    }
    if (rc != SQLITE_ROW) {
        return fail_sqlite(rc, "cannot look up a name");
    }
    id = sqlite3_column_int64(*use, 0);
    return succeed();
}

ZtResult ZtDbSqliteObj::child_index(const ZtDbSqlItemKey* parent, const ZtString& name, bool& found,
                                    std::uint64_t& index) const {
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok() || !present) {
        return result;
    }
    std::int64_t id = 0;
    std::int64_t position = 0;
    {
        Use use(*this, FIRST_CHILD_NAMED);
        bind_parent(*use, parent);
        bind_text(*use, 2, name.c_str());
        const int rc = sqlite3_step(*use);
        if (rc == SQLITE_DONE) {
            return succeed();
        }
        if (rc != SQLITE_ROW) {
            return fail_sqlite(rc, "cannot look up a name");
        }
        id = sqlite3_column_int64(*use, 0);
        position = sqlite3_column_int64(*use, 1);
    }
    Use use(*this, CHILDREN_BEFORE);
    bind_parent(*use, parent);
    sqlite3_bind_int64(*use, 2, position);
    sqlite3_bind_int64(*use, 3, id);
    const int rc = sqlite3_step(*use);
    if (rc != SQLITE_ROW) {
        return fail_sqlite(rc, "cannot count the items");
    }
    found = true;
    index = static_cast<std::uint64_t>(sqlite3_column_int64(*use, 0));
    return succeed();
}

ZtResult ZtDbSqliteObj::find_named(const ZtDbSqlItemKey* parent, const ZtString& name,
                                   std::vector<std::int64_t>& ids) const {
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok() || !present) {
        return result;
    }
    (void)parent; // the caller keeps those of its parent: a lookup by parent walks them all
    Use use(*this, IDS_BY_NAME);
    bind_text(*use, 1, name.c_str());
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*use)) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(*use, 0));
    }
    return rc == SQLITE_DONE ? succeed() : fail_sqlite(rc, "cannot look up a name");
}

ZtResult ZtDbSqliteObj::find_table_item(const ZtString& name, std::int64_t& id) const {
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok() || !present) {
        return result.ok() ? ZtResult(ZtResult::NOT_FOUND) : result;
    }
    Use use(*this, FIND_TABLE);
    bind_text(*use, 1, name.c_str());
    bind_text(*use, 2, table_tag());
    const int rc = sqlite3_step(*use);
    if (rc == SQLITE_ROW) {
        id = sqlite3_column_int64(*use, 0);
        return succeed();
    }
    return rc == SQLITE_DONE ? ZtResult(ZtResult::NOT_FOUND)
                             : fail_sqlite(rc, "cannot look up the table");
}

ZtResult ZtDbSqliteObj::insert_table_item(const ZtString& name, std::int64_t& id, bool& made) {
    made = false;
    const ZtResult result = insert_item(nullptr, name.c_str(), table_tag(), "", id);
    if (!result.ok()) {
        return fail(result.code(), std::string("cannot create the table \"") + name.c_str() +
                                       "\": " + last_error().c_str());
    }
    made = true;
    return result;
}

ZtResult ZtDbSqliteObj::list_tables(std::vector<std::string>& names) const {
    bool present = false;
    ZtResult result = check_items(present);
    if (!result.ok() || !present) {
        return result; // NOT_FOUND for no file; none for no module tables in it
    }
    Use use(*this, TABLE_NAMES);
    bind_text(*use, 1, table_tag());
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*use)) == SQLITE_ROW) {
        names.push_back(column_text(*use, 0));
    }
    return rc == SQLITE_DONE ? succeed() : fail_sqlite(rc, "cannot list the tables");
}

ZtResult ZtDbSqliteObj::run_sql(const std::string& sql, std::int64_t id) const {
    sqlite3_stmt* statement = nullptr;
    int rc = SQLITE_OK;
    const char* rest = sql.c_str();
    // Each statement of `sql` in turn, with ?1 bound to `id` where it appears.
    while (rc == SQLITE_OK && *rest != '\0') {
        rc = sqlite3_prepare_v2(db_, rest, -1, &statement, &rest);
        if (rc != SQLITE_OK || statement == nullptr) {
            break;
        }
        if (sqlite3_bind_parameter_count(statement) > 0) {
            sqlite3_bind_int64(statement, 1, id);
        }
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

ZtResult ZtDbSqliteObj::delete_children(const ZtDbItemKey* parent,
                                        const std::vector<std::int64_t>& expected, bool& in_step,
                                        std::uint64_t& deleted) {
    // Outside a transaction the rows can go by emptying the item table wholesale, which
    // frees its pages instead of rewriting each: foreign keys are set aside for that
    // (possible only outside a transaction), and the rows of other tables are put back.
    if (transaction_depth() > 0 || layout_ != Layout::CURRENT || read_only_ || db_ == nullptr ||
        !wholesale_allowed(expected.size())) {
        return ZtDbSqlObj::delete_children(parent, expected, in_step, deleted);
    }
    wholesale_ =
        sqlite3_exec(db_, "PRAGMA foreign_keys = OFF", nullptr, nullptr, nullptr) == SQLITE_OK;
    const ZtResult result = ZtDbSqlObj::delete_children(parent, expected, in_step, deleted);
    if (wholesale_) {
        wholesale_ = false;
        const ZtDbSqlError reason = last_failure();
        sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        if (!reason.result.ok()) {
            fail(reason.result.code(), reason.message, reason.native);
        }
    }
    return result;
}

bool ZtDbSqliteObj::wholesale_allowed(std::size_t doomed) const {
    // Triggers must see each row, and an item below an entry must go with it. The rows
    // put back cost as much as the rows deleted one by one would: worth it only when most
    // rows go.
    const std::int64_t rows = query_number("SELECT count(*) FROM ztdb_items", 0);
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

ZtResult ZtDbSqliteObj::empty_wholesale(std::int64_t parent) {
    // Freed pages go to the free list unwritten; cells on pages still in use are
    // overwritten as before. Writing over every freed page would cost a rewrite of the
    // whole table.
    const std::int64_t secure = query_number("PRAGMA secure_delete", 0);
    query_number("PRAGMA secure_delete = FAST", 0);
    const ZtResult result = run_sql("CREATE TEMP TABLE ztdb_kept AS"
                                    " SELECT * FROM main.ztdb_items WHERE parent IS NULL"
                                    " UNION ALL SELECT * FROM main.ztdb_items WHERE parent < ?1"
                                    " UNION ALL SELECT * FROM main.ztdb_items WHERE parent > ?1;"
                                    "DELETE FROM main.ztdb_items;"
                                    "INSERT INTO main.ztdb_items SELECT * FROM temp.ztdb_kept;"
                                    "DROP TABLE temp.ztdb_kept;",
                                    parent);
    if (secure >= 0) {
        query_number(("PRAGMA secure_delete = " + std::to_string(secure)).c_str(), 0);
    }
    return result;
}

ZtResult ZtDbSqliteObj::delete_child_rows(std::int64_t parent) {
    if (wholesale_) {
        return empty_wholesale(parent);
    }
    Use use(*this, DELETE_CHILDREN);
    sqlite3_bind_int64(*use, 1, parent);
    const int rc = sqlite3_step(*use);
    return rc == SQLITE_DONE ? succeed() : fail_sqlite(rc, "cannot delete the entries");
}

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
            if (line != "ok") {
                problems.push_back(std::move(line));
            }
        }
    }
    sqlite3_finalize(check);
    if (rc != SQLITE_DONE) {
        return fail_sqlite(rc, "cannot check the database");
    }
    if (!problems.empty()) {
        return fail(ZtResult::CORRUPT, "the database is damaged: " + problems.front());
    }
    return succeed();
}
