#include "ztdbpgobj_i.h"

#include "ztdbpgconninfo.h"
#include "ztdbpgdriver_i.h"

#include <ztdbregistry_i.h>

#include <memory>
#include <utility>

const ZtString ZtDbPgObj::class_name_("ZtDbPgObj");

ZtDbPgObj::ZtDbPgObj() : ZtDbSqlObj(class_name_, "ztdbpg", std::make_unique<ZtDbPgDriver>()) {}

ZtDbPgObj::~ZtDbPgObj() = default;

ZtDbPgDriver& ZtDbPgObj::pg() const noexcept {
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
    return ztdb_internal::pg::mask_password(conninfo);
}

using ztdb_internal::pg::is_keyword_value;

namespace {

void register_postgres(ZtDbRegistry* registry) {
    ZtDbRegistry::Engine engine;
    engine.name = "postgresql";
    engine.schemes = {"postgresql://", "postgres://"};
    engine.claims = is_keyword_value;
    engine.mask = ZtDbPgObj::mask_password;
    registry->add_sql_engine(std::move(engine), [] { return std::make_unique<ZtDbPgObj>(); });
}

// A program that links the driver finds the engine registered without doing anything.
[[maybe_unused]] const bool registered = (register_postgres(&ZtDbRegistry::instance()), true);

} // namespace

extern "C" ZTDBPG_EXPORT void ztdb_register_engines(ZtDbRegistry* registry) {
    register_postgres(registry);
}
