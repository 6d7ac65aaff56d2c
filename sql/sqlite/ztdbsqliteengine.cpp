// The SQLite engine module (sqlite.so in the folder of engines): registers the driver's
// engine with the registry that loads it, under the scheme "sqlite:" and for plain paths.
#include "ztdbsqliteobj_i.h"

#include <ztdbregistry_i.h>

#include <memory>
#include <utility>

extern "C" __attribute__((visibility("default"))) void
ztdb_register_engines(ZtDbRegistry* registry) {
    ZtDbRegistry::Engine engine;
    engine.name = "sqlite";
    engine.schemes = {"sqlite:"};
    engine.strip_scheme = true;
    engine.plain_paths = true;
    engine.local_files = true;
    registry->add_sql_engine(std::move(engine), [] { return std::make_unique<ZtDbSqliteObj>(); });
}
