// The shell's backend over a PostgreSQL server named by a connection URI.
#include "backends.h"
#include "modulebackend.h"

#include <ztdbpgentry_i.h>
#include <ztdbpgitemkey_i.h>
#include <ztdbpgobj_i.h>
#include <ztdbpgtable_i.h>

#include <cstring>
#include <unordered_map>

namespace ztshell {

namespace {

ZtResult result_of(ZtResult::CodeID code) {
    ZtResult result;
    result.set_code(code);
    return result;
}

class PgBackend : public ModuleBackend<ZtDbPgObj, ZtDbPgTable, ZtDbPgEntry, ZtDbPgItemKey> {
public:
    using ModuleBackend::ModuleBackend;

    bool open(const std::string& uri, const Options& options, OpenFailure& failure) {
        return open_and_load(options, failure, [&](std::string& reason) {
            // A read-only client must not create the table it was asked to read.
            table_.set_create_on_load(!options.read_only);
            const ZtResult result = db_.open(
                uri.c_str(), options.read_only ? ZtDbPgObj::READ_ONLY : ZtDbPgObj::READ_WRITE);
            reason = db_.last_error().c_str();
            return result;
        });
    }

    bool table_exists() const override { return table_.get_table_key() != nullptr; }
    bool database_exists() const override { return true; }
    std::string location() const override { return db_.location().c_str(); }
    ZtResult table_names(std::vector<std::string>&) const override {
        return result_of(ZtResult::NOT_SUPPORTED);
    }
    // The server keeps its own pages' checks; the shell has nothing to add.
    ZtResult check_integrity(std::vector<std::string>&) const override {
        return result_of(ZtResult::NOT_SUPPORTED);
    }
    ZtResult undo_transaction() override { return db_.rollback_transaction(); }
    ZtResult last_read() const override {
        return result_of(*db_.last_error().c_str() == '\0' ? ZtResult::OK : ZtResult::FAILED);
    }

    // The names come in one query; a slot whose key is not among the stored children (a
    // view gone stale) reads its name alone.
    ZtResult visit_slots(const SlotVisitor& visit) const override {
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
        for (unsigned int index = 0; index < table_.size(); ++index) {
            const ZtDbItemKey* key = table_.get_itemkey_by_index(index);
            if (key == nullptr) {
                visit(index, nullptr, "", 0);
                continue;
            }
            const auto found = stored.find(ZtDbPgItemKey::cast(key)->id());
            if (found != stored.end()) {
                const std::string& name = names[found->second];
                visit(index, key, name.data(), name.size());
                continue;
            }
            ZtString name;
            db_.get_name(key, name);
            if (*db_.last_error().c_str() != '\0') {
                return result_of(ZtResult::FAILED);
            }
            visit(index, key, name.c_str(), std::strlen(name.c_str()));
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
                                               const Backend::Options& options,
                                               OpenFailure& failure) {
    auto backend = std::make_unique<PgBackend>(options.table);
    return backend->open(uri, options, failure) ? std::move(backend) : nullptr;
}

std::string mask_server_uri(const std::string& uri) {
    return ZtDbPgObj::mask_password(uri);
}

} // namespace ztshell
