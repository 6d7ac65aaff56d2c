// The shell's backend over a PostgreSQL server named by a connection URI.
#include "backends.h"
#include "modulebackend.h"

#include <ztdbpgentry_i.h>
#include <ztdbpgitemkey_i.h>
#include <ztdbpgobj_i.h>
#include <ztdbpgtable_i.h>

namespace ztshell {

namespace {

class PgBackend : public ModuleBackend<ZtDbPgObj, ZtDbPgTable, ZtDbPgEntry, ZtDbPgItemKey> {
public:
    using ModuleBackend::ModuleBackend;

    ZtResult open(const std::string& uri, const Options& options) {
        // A read-only client must not create the table it was asked to read.
        table_.set_create_on_load(!options.read_only);
        return db_.open(uri.c_str(),
                        options.read_only ? ZtDbPgObj::READ_ONLY : ZtDbPgObj::READ_WRITE);
    }

    bool load() { return table_.load_entries(); }

    // The counter on the table's row, which every transaction that changes one of its
    // entries raises. A table not made yet stands at 0, as a new one does.
    ZtResult read_version(std::uint64_t& version, std::string& error) override {
        std::unique_ptr<ZtDbItemKey> found;
        const ZtDbItemKey* key = table_.get_table_key();
        if (key == nullptr) {
            ZtDbItemKey* table_key = nullptr;
            const ZtResult result = db_.find_table(table_.get_name(), table_key);
            found.reset(table_key);
            if (result.code() == ZtResult::NOT_FOUND) {
                version = 0;
                return ZtResult();
            }
            if (!result.ok()) {
                error = db_.last_error().c_str();
                return result;
            }
            key = found.get();
        }
        std::int64_t counter = 0;
        const ZtResult result = db_.table_version(key, counter);
        if (!result.ok()) {
            error = db_.last_error().c_str();
            return result;
        }
        version = static_cast<std::uint64_t>(counter);
        return result;
    }
};

} // namespace

std::unique_ptr<Backend> open_postgres_backend(const std::string& uri,
                                               const Backend::Options& options, std::string& error,
                                               ZtResult::CodeID& code) {
    auto backend = std::make_unique<PgBackend>(options.table);
    const ZtResult result = backend->open(uri, options);
    if (!result.ok()) {
        code = result.code();
        error = "cannot open the database (" + std::string(ZtResult::code_name(code)) +
                "): " + backend->last_error();
        return nullptr;
    }
    if (!backend->load()) {
        code = backend->last_load_result().code();
        error = "cannot load the table \"" + options.table + "\" (" + ZtResult::code_name(code) +
                "): " + backend->last_error();
        return nullptr;
    }
    return backend;
}

std::string mask_server_uri(const std::string& uri) {
    return ZtDbPgObj::mask_password(uri);
}

} // namespace ztshell
