/// @file
/// ZtDbSqliteObj: the SQLite driver of the SQL layer, a database object over one SQLite
/// file or ":memory:". The layer gives the services; this class gives the connection, the
/// statements (the item table `ztdb_items`, or `items` in files of an earlier version),
/// SQLite's error table, the file's data version as the view version, the integrity check
/// and the wholesale delete. Items are stored with the tags "ZtDbSqliteEntry" and
/// "ZtDbSqliteTable", as files made by earlier versions hold them.
#ifndef ZTDBSQLITEOBJ_I_H
#define ZTDBSQLITEOBJ_I_H

#include "ztdbsqlite_export.h"

#include <ztdbsqlobj_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

/// The SQLite driver: a ZtDbSqlObj over one SQLite file or in-memory database.
class ZTDBSQLITE_EXPORT ZtDbSqliteObj : public ZtDbSqlObj {
public:
    /// How open() treats the file.
    enum OpenMode {
        CREATE,     ///< read and write; a missing file is created by the first change
        READ_WRITE, ///< read and write; a missing file is NOT_FOUND
        READ_ONLY   ///< read only; a missing file is NOT_FOUND
    };

    /// A closed object: every service answers FAILED until open() succeeds.
    ZtDbSqliteObj();
    /// Closes the database; the items stay in the file.
    ~ZtDbSqliteObj() override;

    /// Opens `path` (":memory:" for a private in-memory database). Opening writes nothing:
    /// a missing file (CREATE) is made, switched to a write-ahead log and given the
    /// module's tables by the first change; a file of another program gets the module's
    /// tables (ztdb_items and its indexes) by the first change, keeping its settings; a file
    /// of an earlier version (whose table is "items") is read as it is and renamed to the
    /// current layout by the first change. READ_ONLY on a file kept in a write-ahead log
    /// with no log present reads the file as immutable, so that nothing is made beside it.
    /// Answers NOT_FOUND for a missing file unless `mode` is CREATE, CORRUPT for a damaged
    /// file or one that is no database, READ_ONLY for a file that cannot be written when
    /// `mode` asks to write, BUSY when another connection keeps the file from being read.
    /// On failure the object stays closed.
    ZtResult open(const ZtString& path, OpenMode mode = CREATE);
    /// Finalizes the statements and closes the connection; an open transaction is rolled
    /// back. Keys handed out stay valid objects but denote nothing until reopened.
    void close();
    /// True once open() succeeded, also while a file to create is not made yet.
    bool is_open() const noexcept override { return db_ != nullptr || pending_file_; }
    /// Whether the database file exists: false while open() on a missing file waits for
    /// the first change.
    bool file_exists() const noexcept { return db_ != nullptr; }
    /// The path open() was given; empty when closed.
    const std::string& path() const noexcept { return path_; }

    /// How long a statement waits for another connection's lock before answering BUSY;
    /// kept for later opens too (0, the default, answers at once). INVALID_ARGUMENT when
    /// negative.
    ZtResult set_busy_timeout(int milliseconds);
    /// The connection itself, for settings this class does not offer; not to be closed.
    sqlite3* native_handle() const noexcept { return db_; }

    /// open() with `options`: READ_ONLY when read_only, READ_WRITE when no_create, CREATE
    /// otherwise; sets the busy timeout.
    ZtResult open_location(const std::string& location, const ZtDbOpenOptions& options) override;
    /// True for ":memory:".
    bool is_transient() const override { return in_memory_; }
    /// The path.
    std::string where() const override { return path_; }
    /// Stops the running statement (sqlite3_interrupt); async-signal-safe.
    void interrupt() noexcept override;
    /// VACUUM, then the log written back, so that the file shrinks.
    ZtResult reclaim_space(std::string& report) override;

    /// True when closed, opened READ_ONLY, or the file cannot be written.
    bool is_read_only() const override;

    /// Outside a transaction, with no triggers and most rows going, empties the item
    /// table at once and puts back the rows of other tables, which frees its pages instead
    /// of rewriting each; otherwise as the layer does.
    ZtResult delete_children(const ZtDbItemKey* parent, const std::vector<std::int64_t>& expected,
                             bool& in_step, std::uint64_t& deleted) override;
    /// The file's data version, which only another connection's commit moves, counted from
    /// the file's creation when this object made it; 0 while there is no file. The same
    /// for every table of the file.
    ZtResult table_version(const ZtDbItemKey* table_key, std::int64_t& version) const override;
    /// Runs SQLite's integrity check: OK with no problems, CORRUPT with each problem line,
    /// or the error met while checking.
    ZtResult check_integrity(std::vector<std::string>& problems) const override;

    /// ZtDbSqliteObj's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

protected:
    /// The primitives every driver implements (see ZtDbSqlObj's protected members).
    ZTDB_SQL_DRIVER_PRIMITIVES;
    /// Through the name index, then the children before it counted on the parent index.
    ZtResult child_index(const ZtDbSqlItemKey* parent, const ZtString& name, bool& found,
                         std::uint64_t& index) const override;
    /// Copies the committed changes from the write-ahead log into the database file.
    ZtResult flush_committed() override;

private:
    using Statement = Query;
    /// The driver's own statements, after the layer's.
    enum OwnStatement : int { FIRST_CHILD_NAMED = QUERY_COUNT, CHILDREN_BEFORE, STATEMENT_COUNT };
    enum class Layout { NONE, LEGACY, CURRENT };
    class Use;

    ZtResult fail_sqlite(int rc, const char* doing) const;
    ZtResult check_items(bool& present) const;
    ZtResult connect(int flags);
    ZtResult refresh_layout() const;
    void finalize_statements() const;
    ZtResult create_schema();
    ZtResult prepare_to_write();
    ZtResult run_sql(const std::string& sql, std::int64_t id) const;
    std::int64_t query_number(const char* sql, std::int64_t id) const;
    bool wholesale_allowed(std::size_t doomed) const;
    ZtResult empty_wholesale(std::int64_t parent);

    static const ZtString class_name_;
    sqlite3* db_ = nullptr;
    /// Prepared for the layout the file has; none while it has no module table.
    mutable std::vector<sqlite3_stmt*> statements_;
    mutable sqlite3_stmt* data_version_ = nullptr; // the view version's statement
    mutable Layout layout_ = Layout::NONE;         // a rollback may undo the tables' creation
    std::string path_;
    int busy_timeout_ms_ = 0;
    bool read_only_ = false;
    bool in_memory_ = false;
    bool pending_file_ = false;     // open() on a missing file, waiting for the first change
    std::int64_t version_base_ = 0; // the data version when this object made the file
    bool wholesale_ = false;        // delete_children() empties the item table at once
};

#endif
