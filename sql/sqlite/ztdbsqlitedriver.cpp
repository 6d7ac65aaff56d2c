#include "ztdbsqlitedriver_i.h"

#include "ztdbsqlitestatements.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>

// Every statement the driver runs is prepared once when the database opens (see
// ztdbsqlitestatements.h).

using namespace ztdb_internal::sqlite;

namespace {

bool path_exists(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0;
}

// Whether the file's header asks for a write-ahead log (its read and write versions are 2).
// Read through SQLite's own file layer, never with a descriptor of ours: closing any
// descriptor of a file drops every POSIX lock the process holds on it, and another
// connection of this process may hold the shared lock that keeps other processes from
// deleting the write-ahead log under it. SQLite keeps a descriptor open while its locks
// are held.
bool is_wal_file(const char* path) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr) {
        return false;
    }
    const std::size_t words =
        (static_cast<std::size_t>(vfs->szOsFile) + sizeof(std::max_align_t) - 1) /
        sizeof(std::max_align_t);
    const std::unique_ptr<std::max_align_t[]> space(new std::max_align_t[words]);
    auto* file = reinterpret_cast<sqlite3_file*>(space.get());
    file->pMethods = nullptr;
    int flags = 0;
    const int opened =
        vfs->xOpen(vfs, path, file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &flags);
    unsigned char header[20] = {};
    const int read = opened == SQLITE_OK && file->pMethods != nullptr
                         ? file->pMethods->xRead(file, header, sizeof header, 0)
                         : SQLITE_CANTOPEN;
    if (file->pMethods != nullptr) {
        file->pMethods->xClose(file);
    }
    return read == SQLITE_OK && header[18] == 2 && header[19] == 2;
}

// Whether the connection keeps its file in a write-ahead log: asked of the connection, since
// the file itself is not to be opened again (see is_wal_file()).
bool in_wal_mode(sqlite3* db) {
    sqlite3_stmt* query = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
        const unsigned char* mode = sqlite3_column_text(query, 0);
        wal = mode != nullptr && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
    }
    sqlite3_finalize(query);
    return wal;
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
class ZtDbSqliteDriver::Use {
public:
    Use(const ZtDbSqliteDriver& db, int statement)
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

ZtDbSqliteDriver::ZtDbSqliteDriver() {
    // This connection's number in the log of changes, by which its own are told apart.
    std::random_device random;
    writer_ = static_cast<std::int64_t>(((static_cast<std::uint64_t>(random()) << 32) ^ random()) &
                                        0x7fffffffffffffffULL);
}

ZtDbSqliteDriver::~ZtDbSqliteDriver() {
    close();
}

ZtDbSqlStatus ZtDbSqliteDriver::fail_sqlite(int rc, const char* doing) {
    std::string message = doing;
    message += ": ";
    const char* reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    message += reason != nullptr && *reason != '\0' ? reason : sqlite3_errstr(rc);
    // SQLite ends a transaction by itself after some failures (a full disk, for one), which
    // may also undo the creation of the module's tables.
    Level level = Level::KEPT;
    if (db_ != nullptr && sqlite3_get_autocommit(db_) != 0 && depth_ > 0) {
        level = Level::ENDED;
        depth_ = 0;
        refresh_layout();
    }
    ZtResult::CodeID code = code_of(rc);
    // A full disk met where SQLite reports an input/output error (the write-ahead log's
    // index, say) is a full disk all the same.
    if ((rc & 0xff) == SQLITE_IOERR && db_ != nullptr && sqlite3_system_errno(db_) == ENOSPC) {
        code = ZtResult::FULL;
        message += std::string(" (") + std::strerror(ENOSPC) + ")";
    }
    return ZtDbSqlStatus::failure(code, message, std::to_string(rc), level);
}

ZtDbSqlStatus ZtDbSqliteDriver::check_open() {
    return is_open() ? ZtDbSqlStatus()
                     : ZtDbSqlStatus::failure(ZtResult::FAILED, "the database is not open");
}

ZtDbSqlStatus ZtDbSqliteDriver::check_items(bool& present) {
    ZtDbSqlStatus result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (pending_file_) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "no database file " + path_);
    }
    present = !statements_.empty();
    return result;
}

ZtDbSqlStatus ZtDbSqliteDriver::open_file(const ZtString& path, OpenMode mode) {
    close();
    const char* file = path.c_str();
    if (*file == '\0') {
        return ZtDbSqlStatus::failure(ZtResult::INVALID_ARGUMENT, "no database path given");
    }
    path_ = file;
    in_memory_ = std::strcmp(file, ":memory:") == 0;
    read_only_ = mode == ZtDbSqliteObj::READ_ONLY;
    if (!in_memory_ && !path_exists(file)) {
        if (mode != ZtDbSqliteObj::CREATE) {
            const std::string missing = path_;
            close();
            return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "no database file " + missing);
        }
        // Nothing is created until the first change: a mistyped path leaves no file.
        pending_file_ = true;
        return ZtDbSqlStatus();
    }
    ZtDbSqlStatus result =
        connect(mode == ZtDbSqliteObj::READ_ONLY ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (result.ok() && in_memory_) {
        result = create_schema();
    }
    if (!result.ok()) {
        close();
        return ZtDbSqlStatus::failure(result.code(), result.message());
    }
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::open(const std::string& location, const ZtDbOpenOptions& options) {
    const OpenMode mode = options.read_only   ? ZtDbSqliteObj::READ_ONLY
                          : options.no_create ? ZtDbSqliteObj::READ_WRITE
                                              : ZtDbSqliteObj::CREATE;
    // Interactive users and scripts alike would rather wait a little for another connection
    // than be refused at once; opening reads the file, so it waits too.
    const ZtDbSqlStatus result = set_busy_timeout(options.busy_timeout_ms);
    return result.ok() ? open_file(location.c_str(), mode) : result;
}

void ZtDbSqliteDriver::interrupt() noexcept {
    // sqlite3_interrupt only sets a flag that the running statement reads.
    if (sqlite3* handle = db_) {
        sqlite3_interrupt(handle);
    }
}

ZtDbSqlStatus ZtDbSqliteDriver::reclaim_space(std::string& report) {
    if (db_ == nullptr || in_memory_) {
        report =
            db_ != nullptr ? "an in-memory database has no file to shrink" : "there is no file yet";
        return ZtDbSqlStatus();
    }
    if (depth_ > 0) {
        report = "the space cannot be given back inside a transaction";
        return ZtDbSqlStatus::failure(ZtResult::FAILED, report);
    }
    struct stat before {};
    ::stat(path_.c_str(), &before);
    // VACUUM rewrites the file without its free pages; a file kept in a write-ahead log
    // shrinks once the log is written back, which follows at once.
    // The copy VACUUM makes goes through a file, not memory.
    sqlite3_exec(db_, "PRAGMA temp_store = FILE", nullptr, nullptr, nullptr);
    int rc = sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        const ZtDbSqlStatus result = fail_sqlite(rc, "cannot reclaim space");
        report = result.message();
        return result;
    }
    struct stat after {};
    ::stat(path_.c_str(), &after);
    report = "the file went from " + std::to_string(before.st_size) + " to " +
             std::to_string(after.st_size) + " bytes";
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::connect(int flags) {
    const char* file = path_.c_str();
    std::string name = path_;
    // A reader of a file kept in a write-ahead log would make the log's side files, which
    // it cannot remove again and which a later writer of another user may not open; with
    // no log in use, the file is read as it stands and nothing is made beside it.
    immutable_ = false;
    if (read_only_ && !in_memory_ && !live_ && is_wal_file(file) &&
        !path_exists((path_ + "-wal").c_str())) {
        name = file_uri(path_, "immutable=1");
        flags |= SQLITE_OPEN_URI;
        immutable_ = true;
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
            return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "no database file " + path_);
        }
        if (error != 0 && (error != ENOENT || missing)) {
            message += std::string(" (") + std::strerror(error) + ")";
        }
        const ZtResult::CodeID code = code_of(rc);
        return ZtDbSqlStatus::failure(code == ZtResult::OK ? ZtResult::FAILED : code, message);
    }
    db_ = db;
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_timeout_ms_);
    // SQLite quietly opens a file it may not write read-only; say so instead.
    if (!read_only_ && sqlite3_db_readonly(db_, "main") == 1) {
        return ZtDbSqlStatus::failure(ZtResult::READ_ONLY,
                                      "the database file " + path_ + " is read-only");
    }
    // Reading the header first tells a damaged file or one that is no database apart.
    int step = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    if (step == SQLITE_OK) {
        // Settings of this connection only; the file keeps none of them. A statement whose
        // triggers also write (the counts per block) keeps a journal of the pages it changes
        // for its own undo: kept in memory, it costs no file write per statement.
        step = sqlite3_exec(db_, "PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY", nullptr,
                            nullptr, nullptr);
    }
    if (step == SQLITE_OK && !read_only_ && !in_memory_ && in_wal_mode(db_)) {
        // With a write-ahead log, normal syncing keeps one commit per entry cheap while a
        // crash still leaves the file consistent; other journals keep full syncing.
        step = sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    }
    if (step != SQLITE_OK) {
        return fail_sqlite(step, "cannot read the database");
    }
    return refresh_layout();
}

ZtDbSqlStatus ZtDbSqliteDriver::refresh_layout() {
    sqlite3_stmt* query = nullptr;
    // The table of the current layout, or else an earlier version's table with exactly
    // the module's columns; another program's table of that name is left alone.
    int rc = sqlite3_prepare_v2(
        db_,
        "SELECT (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = "
        "'ztdb_items'), (SELECT group_concat(name, ',') FROM pragma_table_info('items')), "
        "(SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'ztdb_removals'), "
        "(SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'ztdb_blocks') + "
        "(SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'ztdb_items' "
        "AND name IN ('ztdb_blocks_added', 'ztdb_blocks_removed', 'ztdb_blocks_moved')), "
        "(SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'ztdb_feed')",
        -1, &query, nullptr);
    Layout layout = Layout::NONE;
    bool blocks = false;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(query);
    }
    if (rc == SQLITE_ROW) {
        removals_ready_ = sqlite3_column_int(query, 2) > 0;
        blocks = sqlite3_column_int(query, 3) == 4;
        feed_tables_ = sqlite3_column_int(query, 4) > 0;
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
    // The counts per block are read only where the triggers keep them (a file of the current
    // layout that a writer of this version has had).
    blocks = blocks && layout == Layout::CURRENT;
    if (layout == layout_ && blocks == blocks_ready_ &&
        (layout == Layout::NONE || !statements_.empty())) {
        return ZtDbSqlStatus();
    }
    finalize_statements();
    layout_ = layout;
    blocks_ready_ = blocks;
    if (layout == Layout::NONE) {
        return ZtDbSqlStatus();
    }
    const char* table = layout == Layout::CURRENT ? kItemTable : kLegacyItemTable;
    statements_.assign(STATEMENT_COUNT, nullptr);
    const int prepared = blocks ? STATEMENT_COUNT : kFirstBlockStatement;
    for (int i = 0; i < prepared; ++i) {
        rc =
            sqlite3_prepare_v3(db_, statement_text(i, table).c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                               &statements_[static_cast<std::size_t>(i)], nullptr);
        if (rc != SQLITE_OK) {
            const ZtDbSqlStatus failed =
                fail_sqlite(rc, "the file's item table is not this module's");
            finalize_statements();
            layout_ = Layout::NONE;
            blocks_ready_ = false;
            return failed;
        }
    }
    return ZtDbSqlStatus();
}

void ZtDbSqliteDriver::finalize_statements() {
    for (sqlite3_stmt* statement : statements_) {
        sqlite3_finalize(statement);
    }
    statements_.clear();
    sqlite3_finalize(log_append_); // over the item table of the layout that goes
    log_append_ = nullptr;
}

ZtDbSqlStatus ZtDbSqliteDriver::create_schema() {
    const char* sql = layout_ == Layout::LEGACY ? kMigrateSql : "";
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db_, kSchemaSql, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db_, kBlocksSql, nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        return fail_sqlite(rc, "cannot create the item table");
    }
    return refresh_layout();
}

ZtDbSqlStatus ZtDbSqliteDriver::ensure_blocks() {
    if (blocks_ready_ || read_only_ || layout_ != Layout::CURRENT || db_ == nullptr) {
        return ZtDbSqlStatus();
    }
    // A file made before the counts per block gets them with its first change, counted from
    // its entries in the change's transaction (one of its own outside the caller's), so that
    // nobody writes between the count and the triggers.
    const bool own = sqlite3_get_autocommit(db_) != 0;
    int rc = own ? sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) : SQLITE_OK;
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db_, kBlocksSql, nullptr, nullptr, nullptr);
    }
    if (own && rc == SQLITE_OK) {
        rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        const ZtDbSqlStatus failed = fail_sqlite(rc, "cannot count the entries per block");
        if (own && sqlite3_get_autocommit(db_) == 0) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return failed;
    }
    return refresh_layout(); // a rollback of the caller's level reads the schema again
}

ZtDbSqlStatus ZtDbSqliteDriver::prepare_to_write() {
    ZtDbSqlStatus result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (layout_ == Layout::CURRENT) {
        // SQLite itself refuses a change on a read-only connection.
        return ensure_blocks();
    }
    if (read_only_) {
        return ZtDbSqlStatus::failure(ZtResult::READ_ONLY,
                                      "attempt to write a readonly database: " + path_ +
                                          " is open read-only");
    }
    if (pending_file_) {
        result = connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (result.ok()) {
            // A file of the module's own making keeps its changes in a write-ahead log.
            const int rc =
                sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr,
                             nullptr, nullptr);
            result =
                rc == SQLITE_OK ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot set up the database");
        }
        if (!result.ok()) {
            const std::string message = result.message();
            if (db_ != nullptr) {
                sqlite3_close_v2(db_);
                db_ = nullptr;
            }
            finalize_statements();
            return ZtDbSqlStatus::failure(result.code(), message);
        }
        pending_file_ = false;
        result = create_schema();
        // Only another connection's commit moves the data version from here on.
        version_base_ = query_number("PRAGMA data_version", 0);
        // Transactions begun before the file existed start now, after its tables, so
        // that a rollback keeps the file whole.
        for (int level = 0; result.ok() && level < depth_; ++level) {
            result = exec_step(level == 0 ? Step::BEGIN : Step::SAVEPOINT);
        }
        return result;
    }
    return layout_ == Layout::CURRENT ? ensure_blocks() : create_schema();
}

void ZtDbSqliteDriver::close() {
    unwatch();
    finalize_statements();
    sqlite3_finalize(data_version_);
    data_version_ = nullptr;
    if (db_ != nullptr) {
        // Rolls back an open transaction.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    path_.clear();
    read_only_ = false;
    live_ = false;
    immutable_ = false;
    pending_file_ = false;
    in_memory_ = false;
    layout_ = Layout::NONE;
    version_base_ = 0;
    depth_ = 0;
    appended_ = 0;
    next_look_ = kFirstBulkLook;
    name_index_dropped_ = false;
}

ZtDbSqlStatus ZtDbSqliteDriver::set_busy_timeout(int milliseconds) {
    if (milliseconds < 0) {
        return ZtDbSqlStatus::failure(ZtResult::INVALID_ARGUMENT,
                                      "a busy timeout cannot be negative");
    }
    busy_timeout_ms_ = milliseconds;
    const int rc = db_ != nullptr ? sqlite3_busy_timeout(db_, milliseconds) : SQLITE_OK;
    return rc == SQLITE_OK ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot set the busy timeout");
}

bool ZtDbSqliteDriver::is_read_only() const {
    if (pending_file_) {
        return read_only_;
    }
    return db_ == nullptr || read_only_ || sqlite3_db_readonly(db_, "main") == 1;
}

ZtDbSqlStatus ZtDbSqliteDriver::flush_committed() {
    if (read_only_ || pending_file_) {
        return ZtDbSqlStatus();
    }
    const int rc =
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // A database without a log (in memory) has nothing to checkpoint.
    return rc == SQLITE_OK || rc == SQLITE_MISUSE ? ZtDbSqlStatus()
                                                  : fail_sqlite(rc, "cannot flush");
}

ZtDbSqlStatus ZtDbSqliteDriver::fetch_item(std::int64_t id, Item& item) {
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok()) {
        return result;
    }
    if (!present) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "no item " + ZtDbSqlDriver::id_text(id));
    }
    Use use(*this, SELECT_ITEM);
    sqlite3_bind_int64(*use, 1, id);
    const int rc = sqlite3_step(*use);
    if (rc == SQLITE_DONE) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "no item " + ZtDbSqlDriver::id_text(id));
    }
    if (rc != SQLITE_ROW) {
        return fail_sqlite(rc, ("cannot read item " + ZtDbSqlDriver::id_text(id)).c_str());
    }
    item.name = column_text(*use, 0);
    item.type = column_text(*use, 1);
    item.payload = column_text(*use, 2);
    item.has_parent = sqlite3_column_type(*use, 3) != SQLITE_NULL;
    item.parent = sqlite3_column_int64(*use, 3);
    return ZtDbSqlStatus();
}

const char* ZtDbSqliteDriver::entry_tag() const {
    return "ZtDbSqliteEntry";
}

const char* ZtDbSqliteDriver::table_tag() const {
    return "ZtDbSqliteTable";
}

ZtDbSqlStatus ZtDbSqliteDriver::change_item(Change change, std::int64_t id, const ZtString* text) {
    static const Statement statements[] = {SET_NAME, SET_PAYLOAD, DELETE_ITEM};
    static const char* const doing[] = {"cannot rename", "cannot replace", "cannot delete"};
    const auto which = static_cast<std::size_t>(change);
    const Statement statement = statements[which];
    std::string what = std::string(doing[which]) + " item " + ZtDbSqlDriver::id_text(id);
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok()) {
        return result;
    }
    if (!present) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, what + ": no such item");
    }
    // A file made before the counts per block gets them with its first change of any kind.
    if (!(result = ensure_blocks()).ok()) {
        return result;
    }
    // A removal is counted on its table, so that another client's view can tell it from
    // a change that moved no entry.
    std::int64_t parent = 0;
    if (change == Change::DELETE) {
        Item item;
        result = fetch_item(id, item);
        if (!result.ok()) {
            return result.code() == ZtResult::NOT_FOUND
                       ? ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, what + ": no such item")
                       : result;
        }
        parent = item.has_parent ? item.parent : 0;
        if (parent != 0 && !(result = ensure_removals()).ok()) {
            return result;
        }
    }
    // Its followers learn of it from the log, a removal with where it was.
    static const char* const kinds[] = {"R", "P", nullptr};
    const char* kind = change == Change::DELETE ? (removal_keeps_slot_ ? "D" : "E") : kinds[which];
    removal_keeps_slot_ = false;
    if (change == Change::DELETE && !(result = log_change(id, kind)).ok()) {
        return result;
    }
    {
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
            return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, what + ": no such item");
        }
    }
    if (change != Change::DELETE && !(result = log_change(id, kind)).ok()) {
        return result;
    }
    return parent != 0 ? count_removal(parent) : ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::ensure_removals() {
    if (removals_ready_ || read_only_) {
        return ZtDbSqlStatus();
    }
    const int rc = sqlite3_exec(db_, kRemovalsSql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return fail_sqlite(rc, "cannot make the table of removals");
    }
    removals_ready_ = true; // a rollback of this level reads the schema again
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::count_removal(std::int64_t parent) {
    if (!removals_ready_) {
        return ZtDbSqlStatus();
    }
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, kCountRemovalSql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(statement, 1, parent);
        rc = sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot count the removal");
}

ZtDbSqlStatus ZtDbSqliteDriver::read_prefix(const ZtDbSqlItemKey* table, Prefix& prefix) {
    prefix = Prefix();
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok() || !present || !removals_ready_ || table == nullptr) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    sqlite3_stmt* statement = nullptr;
    std::string text = blocks_ready_ ? kBlockPrefixSql : kPrefixSql;
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, layout_ == Layout::CURRENT ? kItemTable : kLegacyItemTable);
    }
    int rc = sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(statement, 1, table->id());
        rc = sqlite3_step(statement);
    }
    if (rc == SQLITE_ROW) {
        // One writer at a time, each appending after the last: no append lands before
        // another, and the last entry's mark is enough.
        prefix.known = true;
        prefix.removals = sqlite3_column_int64(statement, 0);
        const auto count = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 2));
        prefix.mark({sqlite3_column_int64(statement, 1)}, count);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_ROW ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot read the table's removals");
}

ZtDbSqlStatus ZtDbSqliteDriver::prefix_holds(const ZtDbSqlItemKey* table, const Prefix& prefix,
                                             std::uint64_t& stable, Prefix& now) {
    stable = 0;
    now = Prefix();
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok() || !present || !removals_ready_ || !prefix.known || table == nullptr) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    const Prefix::Mark last = prefix.marks.empty() ? Prefix::Mark() : prefix.marks.front();
    std::string text = blocks_ready_ ? kBlockPrefixHoldsSql : kPrefixHoldsSql;
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, layout_ == Layout::CURRENT ? kItemTable : kLegacyItemTable);
    }
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(statement, 1, table->id());
        sqlite3_bind_int64(statement, 2, prefix.removals);
        sqlite3_bind_int64(statement, 3, last.position);
        sqlite3_bind_int64(statement, 4, static_cast<std::int64_t>(last.count));
        rc = sqlite3_step(statement);
    }
    if (rc == SQLITE_ROW) {
        stable = sqlite3_column_int(statement, 0) != 0 ? Prefix::kAll : 0;
        now.known = true;
        now.removals = sqlite3_column_int64(statement, 1);
        const auto count = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 3));
        now.mark({sqlite3_column_int64(statement, 2)}, count);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_ROW ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot read the table's removals");
}

ZtDbSqlStatus ZtDbSqliteDriver::insert_item(const ZtDbSqlItemKey* parent, const char* name,
                                            const char* type, const char* payload,
                                            std::int64_t& id) {
    ZtDbSqlStatus result = prepare_to_write();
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
            return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND,
                                          "cannot append: no table item " +
                                              ZtDbSqlDriver::id_text(parent->id()));
        }
        return fail_sqlite(rc, "cannot append");
    }
    id = sqlite3_last_insert_rowid(db_);
    if (parent == nullptr) {
        return ZtDbSqlStatus();
    }
    const ZtDbSqlStatus logged = log_append(parent->id(), id);
    if (logged.ok() && depth_ > 0 && ++appended_ >= next_look_) {
        return consider_bulk();
    }
    return logged;
}

ZtDbSqlStatus ZtDbSqliteDriver::consider_bulk() {
    // Names in no order land all over the name index, and once it outgrows the page cache
    // every insert reads and writes a page of it: a transaction that appends at least as
    // many entries as the file held before builds the index once at its end instead, sorted,
    // in the same transaction (see restore_name_index()).
    next_look_ *= 2;
    if (name_index_dropped_ || layout_ != Layout::CURRENT) {
        return ZtDbSqlStatus();
    }
    const std::int64_t rows = query_number("SELECT count(*) FROM ztdb_items", 0);
    if (rows < 0 || static_cast<std::uint64_t>(rows) > 2 * appended_) {
        return ZtDbSqlStatus();
    }
    const int rc =
        sqlite3_exec(db_, "DROP INDEX IF EXISTS ztdb_items_by_name", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return fail_sqlite(rc, "cannot append");
    }
    name_index_dropped_ = true;
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::restore_name_index() {
    if (!name_index_dropped_) {
        return ZtDbSqlStatus();
    }
    // Sorted through files, not memory, so that building it holds no copy of the names;
    // where the setting cannot change now (a temporary table of this connection's in this
    // transaction), in memory.
    sqlite3_exec(db_, "PRAGMA temp_store = FILE", nullptr, nullptr, nullptr);
    const int rc =
        sqlite3_exec(db_, "CREATE INDEX IF NOT EXISTS ztdb_items_by_name ON ztdb_items(name)",
                     nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return fail_sqlite(rc, "cannot index the names");
    }
    name_index_dropped_ = false;
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::run_step(Step step) {
    const ZtDbSqlStatus result = exec_step(step);
    if (result.ok() && (step == Step::BEGIN || step == Step::SAVEPOINT)) {
        ++depth_;
    }
    return result;
}

ZtDbSqlStatus ZtDbSqliteDriver::exec_step(Step step) {
    if (pending_file_) {
        // Nothing to hold yet: the levels begin in SQLite when the first change makes
        // the file, and a transaction that changes nothing leaves no file.
        return ZtDbSqlStatus();
    }
    // Taking the write lock at the start keeps a transaction from failing half-way
    // because another connection wrote in between; a reader takes no lock it cannot have.
    if (step == Step::COMMIT) {
        // The name index a large load set aside is whole again before anything commits.
        const ZtDbSqlStatus indexed = restore_name_index();
        if (!indexed.ok()) {
            return indexed;
        }
    }
    const char* begin = read_only_ ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE";
    const char* sql = step == Step::BEGIN ? begin : step_sql(step);
    if (step == Step::BEGIN) {
        watched_known_ = false; // a follower may have come since the last transaction
    }
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ZtDbSqlStatus() : fail_sqlite(rc, step_doing(step));
}

bool ZtDbSqliteDriver::transaction_gone() const {
    return db_ == nullptr || sqlite3_get_autocommit(db_) != 0;
}

ZtDbSqlStatus ZtDbSqliteDriver::level_ended(bool committed, int depth, bool failed) {
    (void)failed; // SQLite fails no transaction and goes on
    depth_ = depth;
    if (depth == 0) {
        appended_ = 0;
        next_look_ = kFirstBulkLook;
    }
    if (!committed && name_index_dropped_ && db_ != nullptr) {
        // A rollback to before the name index was set aside brought it back.
        name_index_dropped_ =
            query_number("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = "
                         "'ztdb_items_by_name'",
                         0) == 0;
    }
    // A rollback may have undone the creation of the module's tables.
    return !committed && !pending_file_ ? refresh_layout() : ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::table_version(const ZtDbSqlItemKey* table, std::int64_t& version) {
    (void)table; // another connection's commit moves the version of the whole file
    version = 0;
    ZtDbSqlStatus result = check_open();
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
    return rc == SQLITE_ROW ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot read the data version");
}

ZtDbSqlStatus ZtDbSqliteDriver::list_children(const ZtDbSqlItemKey* parent,
                                              const ChildNameVisitor& visit, bool with_names) {
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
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
            return ZtDbSqlStatus();
        }
    }
    return rc == SQLITE_DONE ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot list the items");
}

ZtDbSqlStatus ZtDbSqliteDriver::count_children(const ZtDbSqlItemKey* parent, std::uint64_t& count) {
    count = 0;
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok() || !present) {
        return result;
    }
    Use use(*this, blocks_ready_ && parent != nullptr ? BLOCK_COUNT : COUNT_CHILDREN);
    bind_parent(*use, parent);
    const int rc = sqlite3_step(*use);
    if (rc != SQLITE_ROW) {
        return fail_sqlite(rc, "cannot count the items");
    }
    count = static_cast<std::uint64_t>(sqlite3_column_int64(*use, 0));
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::find_child(const ZtDbSqlItemKey* parent, const ZtString& name,
                                           std::int64_t& id) {
    const ZtDbSqlStatus indexed = restore_name_index(); // a load of this transaction's
    if (!indexed.ok()) {
        return indexed;
    }
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok()) {
        return result;
    }
    const std::string missing = std::string("no item named \"") + name.c_str() + "\"";
    if (!present) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing);
    }
    Use use(*this, FIND_CHILD);
    bind_parent(*use, parent);
    bind_text(*use, 2, name.c_str());
    const int rc = sqlite3_step(*use);
    if (rc == SQLITE_DONE) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing);
    }
    if (rc != SQLITE_ROW) {
        return fail_sqlite(rc, "cannot look up a name");
    }
    id = sqlite3_column_int64(*use, 0);
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::child_index(const ZtDbSqlItemKey* parent, const ZtString& name,
                                            bool& found, std::uint64_t& index) {
    const ZtDbSqlStatus indexed = restore_name_index(); // a load of this transaction's
    if (!indexed.ok()) {
        return indexed;
    }
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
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
            return ZtDbSqlStatus();
        }
        if (rc != SQLITE_ROW) {
            return fail_sqlite(rc, "cannot look up a name");
        }
        id = sqlite3_column_int64(*use, 0);
        position = sqlite3_column_int64(*use, 1);
    }
    found = true;
    return children_before(parent, position, id, index);
}

ZtDbSqlStatus ZtDbSqliteDriver::children_before(const ZtDbSqlItemKey* parent, std::int64_t position,
                                                std::int64_t id, std::uint64_t& count) {
    count = 0;
    Use use(*this, blocks_ready_ && parent != nullptr ? BLOCK_BEFORE : CHILDREN_BEFORE);
    bind_parent(*use, parent);
    sqlite3_bind_int64(*use, 2, position);
    sqlite3_bind_int64(*use, 3, id);
    const int rc = sqlite3_step(*use);
    if (rc != SQLITE_ROW) {
        return fail_sqlite(rc, "cannot count the items");
    }
    count = static_cast<std::uint64_t>(sqlite3_column_int64(*use, 0));
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::child_rank(const ZtDbSqlItemKey* parent, std::int64_t id,
                                           bool& found, std::uint64_t& rank) {
    found = false;
    rank = 0;
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok() || !present) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    std::int64_t position = 0;
    {
        Use use(*this, ITEM_PLACE);
        sqlite3_bind_int64(*use, 1, id);
        const int rc = sqlite3_step(*use);
        if (rc == SQLITE_DONE) {
            return ZtDbSqlStatus();
        }
        if (rc != SQLITE_ROW) {
            return fail_sqlite(rc, "cannot look up an item");
        }
        const bool top = sqlite3_column_type(*use, 0) == SQLITE_NULL;
        if (top != (parent == nullptr) ||
            (parent != nullptr && sqlite3_column_int64(*use, 0) != parent->id())) {
            return ZtDbSqlStatus(); // a child of another parent
        }
        position = sqlite3_column_int64(*use, 1);
    }
    found = true;
    return children_before(parent, position, id, rank);
}

ZtDbSqlStatus ZtDbSqliteDriver::child_at(const ZtDbSqlItemKey* parent, std::uint64_t index,
                                         bool& found, std::int64_t& id) {
    found = false;
    id = 0;
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok() || !present) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    if (index > static_cast<std::uint64_t>(INT64_MAX)) {
        return ZtDbSqlStatus();
    }
    Use use(*this, blocks_ready_ && parent != nullptr ? BLOCK_AT : CHILD_AT);
    bind_parent(*use, parent);
    sqlite3_bind_int64(*use, 2, static_cast<std::int64_t>(index));
    const int rc = sqlite3_step(*use);
    if (rc == SQLITE_ROW) {
        found = true;
        id = sqlite3_column_int64(*use, 0);
        return ZtDbSqlStatus();
    }
    return rc == SQLITE_DONE ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot look up an index");
}

ZtDbSqlStatus ZtDbSqliteDriver::find_named(const ZtDbSqlItemKey* parent, const ZtString& name,
                                           std::vector<std::int64_t>& ids) {
    const ZtDbSqlStatus indexed = restore_name_index(); // a load of this transaction's
    if (!indexed.ok()) {
        return indexed;
    }
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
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
    return rc == SQLITE_DONE ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot look up a name");
}

ZtDbSqlStatus ZtDbSqliteDriver::find_table_item(const ZtString& name, std::int64_t& id) {
    const ZtDbSqlStatus indexed = restore_name_index(); // a load of this transaction's
    if (!indexed.ok()) {
        return indexed;
    }
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok() || !present) {
        return result.ok() ? ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "") : result;
    }
    Use use(*this, FIND_TABLE);
    bind_text(*use, 1, name.c_str());
    bind_text(*use, 2, table_tag());
    const int rc = sqlite3_step(*use);
    if (rc == SQLITE_ROW) {
        id = sqlite3_column_int64(*use, 0);
        return ZtDbSqlStatus();
    }
    return rc == SQLITE_DONE ? ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "")
                             : fail_sqlite(rc, "cannot look up the table");
}

ZtDbSqlStatus ZtDbSqliteDriver::insert_table_item(const ZtString& name, std::int64_t& id,
                                                  bool& made) {
    made = false;
    const ZtDbSqlStatus result = insert_item(nullptr, name.c_str(), table_tag(), "", id);
    if (!result.ok()) {
        return ZtDbSqlStatus::failure(result.code(),
                                      std::string("cannot create the table \"") + name.c_str() +
                                          "\": " + result.message(),
                                      std::string(), result.level);
    }
    made = true;
    return result;
}

ZtDbSqlStatus ZtDbSqliteDriver::list_tables(std::vector<std::string>& names) {
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok() || !present) {
        return result; // NOT_FOUND for no file; none for no module tables in it
    }
    Use use(*this, TABLE_NAMES);
    bind_text(*use, 1, table_tag());
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*use)) == SQLITE_ROW) {
        names.push_back(column_text(*use, 0));
    }
    return rc == SQLITE_DONE ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot list the tables");
}

ZtDbSqlStatus ZtDbSqliteDriver::run_sql(const std::string& sql, std::int64_t id) {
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
    return rc == SQLITE_OK ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot delete the entries");
}

std::int64_t ZtDbSqliteDriver::query_number(const char* sql, std::int64_t id) const {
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

bool ZtDbSqliteDriver::prepare_emptying(std::size_t doomed) {
    // Outside a transaction the rows can go by emptying the item table wholesale, which
    // frees its pages instead of rewriting each: foreign keys are set aside for that
    // (possible only outside a transaction), and the rows of other tables are put back.
    if (depth_ > 0 || layout_ != Layout::CURRENT || read_only_ || db_ == nullptr ||
        !wholesale_allowed(doomed)) {
        return false;
    }
    wholesale_ =
        sqlite3_exec(db_, "PRAGMA foreign_keys = OFF", nullptr, nullptr, nullptr) == SQLITE_OK;
    return wholesale_;
}

void ZtDbSqliteDriver::finish_emptying() {
    wholesale_ = false;
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
}

bool ZtDbSqliteDriver::wholesale_allowed(std::size_t doomed) const {
    // Triggers must see each row, and an item below an entry must go with it. The rows
    // put back cost as much as the rows deleted one by one would: worth it only when most
    // rows go.
    const std::int64_t rows = query_number("SELECT count(*) FROM ztdb_items", 0);
    return rows >= 0 &&
           static_cast<std::uint64_t>(rows) <= 2 * static_cast<std::uint64_t>(doomed) &&
           query_number("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND "
                        "tbl_name = 'ztdb_items' AND name NOT IN ('ztdb_blocks_added', "
                        "'ztdb_blocks_removed', 'ztdb_blocks_moved')",
                        0) == 0 &&
           query_number("SELECT (SELECT count(*) FROM ztdb_items) = "
                        "(SELECT count(*) FROM ztdb_items WHERE parent IS NULL) + "
                        "(SELECT count(*) FROM ztdb_items WHERE parent IN "
                        "(SELECT id FROM ztdb_items WHERE parent IS NULL))",
                        0) == 1;
}

ZtDbSqlStatus ZtDbSqliteDriver::empty_wholesale(std::int64_t parent) {
    // Freed pages go to the free list unwritten; cells on pages still in use are
    // overwritten as before. Writing over every freed page would cost a rewrite of the
    // whole table.
    const std::int64_t secure = query_number("PRAGMA secure_delete", 0);
    query_number("PRAGMA secure_delete = FAST", 0);
    // The counts' triggers would see each row: they go for the emptying, and the counts are
    // made again from the rows put back, in the same transaction.
    ZtDbSqlStatus result = ZtDbSqlStatus();
    if (blocks_ready_) {
        result = run_sql(kDropBlockTriggersSql, 0);
    }
    if (result.ok()) {
        result = run_sql("CREATE TEMP TABLE ztdb_kept AS"
                         " SELECT * FROM main.ztdb_items WHERE parent IS NULL"
                         " UNION ALL SELECT * FROM main.ztdb_items WHERE parent < ?1"
                         " UNION ALL SELECT * FROM main.ztdb_items WHERE parent > ?1;"
                         "DELETE FROM main.ztdb_items;"
                         "INSERT INTO main.ztdb_items SELECT * FROM temp.ztdb_kept;"
                         "DROP TABLE temp.ztdb_kept;",
                         parent);
    }
    if (result.ok() && blocks_ready_) {
        result = run_sql(std::string(kRefillBlocksSql) + kBlockTriggersSql, 0);
    }
    if (secure >= 0) {
        query_number(("PRAGMA secure_delete = " + std::to_string(secure)).c_str(), 0);
    }
    return result;
}

ZtDbSqlStatus ZtDbSqliteDriver::delete_child_rows(std::int64_t parent) {
    ZtDbSqlStatus result = ensure_removals();
    if (result.ok()) {
        result = ensure_blocks();
    }
    if (!result.ok()) {
        return result;
    }
    if (wholesale_) {
        result = empty_wholesale(parent);
    } else {
        Use use(*this, DELETE_CHILDREN);
        sqlite3_bind_int64(*use, 1, parent);
        const int rc = sqlite3_step(*use);
        result = rc == SQLITE_DONE ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot delete the entries");
    }
    if (result.ok()) {
        result = log_emptied(parent);
    }
    return result.ok() ? count_removal(parent) : result;
}

ZtDbSqlStatus ZtDbSqliteDriver::check_integrity(std::vector<std::string>& problems) {
    problems.clear();
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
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
        return ZtDbSqlStatus::failure(ZtResult::CORRUPT,
                                      "the database is damaged: " + problems.front());
    }
    return ZtDbSqlStatus();
}
