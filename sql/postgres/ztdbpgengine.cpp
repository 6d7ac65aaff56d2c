// The PostgreSQL engine module (postgresql.so in the folder of engines): registers the
// driver's engine with the registry that loads it, under the URI schemes and for libpq
// keyword/value strings, with passwords masked in what is shown.
#include "ztdbpgobj_i.h"

#include <ztdbregistry_i.h>

#include <memory>
#include <string>
#include <utility>

extern "C" __attribute__((visibility("default"))) void
ztdb_register_engines(ZtDbRegistry* registry) {
    ZtDbRegistry::Engine engine;
    engine.name = "postgresql";
    engine.schemes = {"postgresql://", "postgres://"};
    engine.claims = ZtDbPgObj::is_keyword_value;
    engine.mask = ZtDbPgObj::mask_password;
    registry->add_sql_engine(std::move(engine), [] { return std::make_unique<ZtDbPgObj>(); });
}
