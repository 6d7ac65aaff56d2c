// The PostgreSQL engine module (postgresql.so in the folder of engines): registers the
// driver's engine with the registry that loads it, under the URI schemes and for libpq
// keyword/value strings, with passwords masked in what is shown.
#include "ztdbpgobj_i.h"

#include <ztdbregistry_i.h>

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <utility>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Whether `target` is a libpq keyword/value string: its first word is one of libpq's
// connection keywords followed by '='.
bool is_keyword_value(const std::string& target) {
    std::size_t start = 0;
    while (start < target.size() && is_blank(target[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < target.size() && target[end] != '=' && !is_blank(target[end])) {
        ++end;
    }
    std::size_t equals = end;
    while (equals < target.size() && is_blank(target[equals])) {
        ++equals;
    }
    if (end == start || equals >= target.size() || target[equals] != '=') {
        return false;
    }
    const std::string keyword = target.substr(start, end - start);
    PQconninfoOption* options = PQconndefaults();
    bool known = false;
    for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
        known = known || keyword == option->keyword;
    }
    PQconninfoFree(options);
    return known;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
ztdb_register_engines(ZtDbRegistry* registry) {
    ZtDbRegistry::Engine engine;
    engine.name = "postgresql";
    engine.schemes = {"postgresql://", "postgres://"};
    engine.claims = is_keyword_value;
    engine.mask = ZtDbPgObj::mask_password;
    registry->add_sql_engine(std::move(engine), [] { return std::make_unique<ZtDbPgObj>(); });
}
