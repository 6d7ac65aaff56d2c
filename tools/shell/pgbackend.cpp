// The shell's backend over a PostgreSQL server named by a connection URI.
#include "backends.h"
#include "modulebackend.h"

#include <ztdbpgentry_i.h>
#include <ztdbpgitemkey_i.h>
#include <ztdbpgobj_i.h>
#include <ztdbpgtable_i.h>

#include <unordered_map>
#include <vector>

namespace ztshell {

namespace {

class PgBackend : public ModuleBackend<ZtDbPgObj, ZtDbPgTable, ZtDbPgEntry, ZtDbPgItemKey> {
public:
    using ModuleBackend::ModuleBackend;

    ZtResult open(const std::string& uri, const Options& options) {
        // A read-only client must not create the table it was asked to read.
        table_.set_create_on_load(!options.read_only);
        const ZtResult opened =
            db_.open(uri.c_str(), options.read_only ? ZtDbPgObj::READ_ONLY : ZtDbPgObj::READ_WRITE);
        // The busy timeout is how long a change waits for a row another client holds.
        return opened.ok() ? db_.set_lock_timeout(options.busy_timeout_ms) : opened;
    }

    ZtResult::CodeID last_code() const override { return db_.last_result().code(); }

    bool load() override { return table_.load_entries(); }

    // A writable client makes its table when it loads it; only a read-only one can miss it,
    // and its load then fails.
    bool table_exists() const override { return table_.get_table_key() != nullptr; }

    // A read failure shows in the database object's last error, which a success empties.
    ZtResult last_read() const override {
        return *db_.last_error().c_str() != '\0' ? ZtResult::FAILED : ZtResult::OK;
    }

    // The names come in one query; a slot whose key is not among the stored children (a
    // view gone stale) reads its name alone.
    ZtResult visit_slots(const SlotVisitor& visit) override {
        const ZtDbItemKey* table_key = table_.get_table_key();
        std::vector<std::int64_t> ids;
        std::vector<std::string> names;
        if (table_key != nullptr) {
            const ZtResult listed = db_.child_names(table_key, ids, names);
            if (!listed.ok()) {
                return listed;
            }
        }
        std::unordered_map<std::int64_t, std::size_t> stored;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            stored.emplace(ids[i], i);
        }
        const std::string none;
        for (unsigned int index = 0; index < table_.size(); ++index) {
            const ZtDbItemKey* key = table_.get_itemkey_by_index(index);
            if (key == nullptr) {
                visit(index, nullptr, none);
                continue;
            }
            const auto found = stored.find(ZtDbPgItemKey::cast(key)->id());
            if (found != stored.end()) {
                visit(index, key, names[found->second]);
                continue;
            }
            const ZtString name = db_.get_name(key);
            if (*db_.last_error().c_str() != '\0') {
                ZtResult failed;
                failed.set_code(ZtResult::FAILED);
                return failed;
            }
            visit(index, key, name.c_str());
        }
        return ZtResult();
    }

    // The rows go to the server pipelined, all or none: 0 or `count`.
    std::size_t append_rows(const Row* rows, std::size_t count) override {
        if (table_.get_table_key() == nullptr) {
            return Backend::append_rows(rows, count);
        }
        std::vector<ZtDbPgEntry> entries;
        entries.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            entries.emplace_back(rows[i].first.c_str(), rows[i].second.c_str());
        }
        return table_.append_entries(entries) ? count : 0;
    }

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
    return backend;
}

std::string mask_server_uri(const std::string& uri) {
    return ZtDbPgObj::mask_password(uri);
}

} // namespace ztshell
