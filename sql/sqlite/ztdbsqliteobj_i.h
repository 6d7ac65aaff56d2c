/// @file
/// ZtDbSqliteObj: the SQLite module's database object, the SQL layer over one SQLite file or
/// ":memory:" through the SQLite driver (ZtDbSqliteDriver, which it makes and owns through
/// the layer). It adds SQLite's own calls: open() by path and mode, the busy timeout, the
/// file's state and the connection itself. The items are kept in the table `ztdb_items`, or
/// `items` in files of an earlier version, with the tags "ZtDbSqliteEntry" and
/// "ZtDbSqliteTable" that files made by earlier versions hold.
#ifndef ZTDBSQLITEOBJ_I_H
#define ZTDBSQLITEOBJ_I_H

#include "ztdbsqlite_export.h"

#include <ztdbsqlobj_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <string>

class ZtDbSqliteDriver;
struct sqlite3;

/// The SQLite module's database object: a ZtDbSqlObj over one SQLite file or in-memory
/// database. close(), is_open() and the services are the layer's.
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
    /// On failure the object stays closed. open_location() does the same with READ_ONLY
    /// for read_only, READ_WRITE for no_create and CREATE otherwise, and the busy timeout
    /// set first. Closing finalizes the statements; SQLite rolls back an open transaction.
    ZtResult open(const ZtString& path, OpenMode mode = CREATE);
    /// Whether the database file exists: false while open() on a missing file waits for
    /// the first change.
    bool file_exists() const noexcept;
    /// The path open() was given; empty when closed.
    const std::string& path() const noexcept;

    /// How long a statement waits for another connection's lock before answering BUSY;
    /// kept for later opens too (0, the default, answers at once). INVALID_ARGUMENT when
    /// negative.
    ZtResult set_busy_timeout(int milliseconds);
    /// The connection itself, for settings this class does not offer; not to be closed.
    sqlite3* native_handle() const noexcept;

    /// ZtDbSqliteObj's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    ZtDbSqliteDriver& sqlite() const noexcept;

    static const ZtString class_name_;
};

#endif
