/*
 * Forwards the SQLite-specific calls to the driver made in the constructor; open() and
 * set_busy_timeout() pass its answer through the base layer's opened() and apply(), while the
 * plain queries return it directly.
 */
#include "ztdbsqliteobj_i.h"

#include "ztdbsqlitedriver_i.h"

#include <ztdbregistry_i.h>

#include <memory>
#include <utility>

const ZtString ZtDbSqliteObj::class_name_("ZtDbSqliteObj");

ZtDbSqliteObj::ZtDbSqliteObj()
    : ZtDbSqlObj(class_name_, "ztdbsqlite", std::make_unique<ZtDbSqliteDriver>()) {}

ZtDbSqliteObj::~ZtDbSqliteObj() = default;

ZtDbSqliteDriver& ZtDbSqliteObj::sqlite() const noexcept {
    // The cast is unchecked: it relies on the constructor having given the layer a
    // ZtDbSqliteDriver, and any other driver type would make it undefined behaviour.
    return static_cast<ZtDbSqliteDriver&>(driver());
}

ZtResult ZtDbSqliteObj::open(const ZtString& path, OpenMode mode) {
    return opened(sqlite().open_file(path, mode));
}

bool ZtDbSqliteObj::file_exists() const noexcept {
    return sqlite().file_exists();
}

const std::string& ZtDbSqliteObj::path() const noexcept {
    return sqlite().path();
}

ZtResult ZtDbSqliteObj::set_busy_timeout(int milliseconds) {
    return apply(sqlite().set_busy_timeout(milliseconds));
}

sqlite3* ZtDbSqliteObj::native_handle() const noexcept {
    return sqlite().native_handle();
}
