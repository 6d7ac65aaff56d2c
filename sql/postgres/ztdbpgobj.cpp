/*
 * Forwards the database object's PostgreSQL-specific calls to the driver its constructor hands to
 * the SQL layer, and its two connection-string helpers to free functions that need no object.
 */
#include "ztdbpgobj_i.h"

#include "ztdbpgconninfo.h"
#include "ztdbpgdriver_i.h"

#include <memory>
#include <utility>

const ZtString ZtDbPgObj::class_name_("ZtDbPgObj");

ZtDbPgObj::ZtDbPgObj() : ZtDbSqlObj(class_name_, "ztdbpg", std::make_unique<ZtDbPgDriver>()) {}

ZtDbPgObj::~ZtDbPgObj() = default;

ZtDbPgDriver& ZtDbPgObj::pg() const noexcept {
    // The unchecked cast holds because the constructor gives the layer a ZtDbPgDriver; another
    // driver type there would make it undefined behaviour.
    return static_cast<ZtDbPgDriver&>(driver());
}

ZtResult ZtDbPgObj::open(const ZtString& conninfo, OpenMode mode) {
    return opened(pg().open_conninfo(conninfo, mode));
}

pg_conn* ZtDbPgObj::native_handle() const noexcept {
    return pg().native_handle();
}

const ZtString& ZtDbPgObj::location() const noexcept {
    return pg().location();
}

std::uint64_t ZtDbPgObj::retries() const noexcept {
    return pg().retries();
}

bool ZtDbPgObj::sends_whole_statements() const noexcept {
    return pg().sends_whole_statements();
}

void ZtDbPgObj::set_primary_wait(int ms) noexcept {
    pg().set_primary_wait(ms);
}

std::string ZtDbPgObj::mask_password(const std::string& conninfo) {
    // The qualification matters: unqualified, the name would find this member first and call
    // itself without end.
    return ztdb_internal::pg::mask_password(conninfo);
}

bool ZtDbPgObj::is_keyword_value(const std::string& target) {
    return ztdb_internal::pg::is_keyword_value(target);
}
