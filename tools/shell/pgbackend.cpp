// The shell's backend over a PostgreSQL server named by a connection URI.
#include "backends.h"
#include "modulebackend.h"

#include <ztdbpgentry_i.h>
#include <ztdbpgitemkey_i.h>
#include <ztdbpgobj_i.h>
#include <ztdbpgtable_i.h>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace ztshell {

namespace {

class PgBackend : public ModuleBackend<ZtDbPgObj, ZtDbPgTable, ZtDbPgEntry, ZtDbPgItemKey> {
public:
    using ModuleBackend::ModuleBackend;
    ~PgBackend() override { PQfreeCancel(cancel_.exchange(nullptr)); }

    // A cancel request for the running statement: PQcancel may be called in a signal
    // handler; the object it uses is made beforehand, for the connection of the moment.
    void interrupt() noexcept override {
        if (PGcancel* cancel = cancel_.load()) {
            char error[256];
            PQcancel(cancel, error, sizeof error);
        }
    }
    void prepare_interrupt() override {
        pg_conn* connection = db_.native_handle();
        if (connection == cancel_for_) {
            return;
        }
        cancel_for_ = connection;
        // The new one is in place before the old one goes, so that a handler never uses a
        // freed one.
        PQfreeCancel(cancel_.exchange(connection != nullptr ? PQgetCancel(connection) : nullptr));
    }

    ZtResult open(const std::string& uri, const Options& options) {
        // A read-only client must not create the table it was asked to read.
        table_.set_create_on_load(!options.read_only);
        // A writer waits for another client's lock as long as the busy timeout says (0: a
        // moment, not for ever), on every connection libpq makes, a new one after a lost
        // one too, then is refused as locked.
        const char* given = std::getenv("PGOPTIONS");
        const std::string settings =
            (given != nullptr ? std::string(given) + " " : "") +
            "-c lock_timeout=" + std::to_string(std::max(options.busy_timeout_ms, 1));
        setenv("PGOPTIONS", settings.c_str(), 1);
        return db_.open(uri.c_str(),
                        options.read_only ? ZtDbPgObj::READ_ONLY : ZtDbPgObj::READ_WRITE);
    }

    ZtResult::CodeID last_code() const override { return db_.last_result().code(); }

    bool load() override { return table_.load_entries(); }

    // The tables are the top items.
    ZtResult table_names(std::vector<std::string>& names, std::string& error) override {
        std::vector<std::int64_t> ids;
        const ZtResult result = db_.child_names(nullptr, ids, names);
        error = db_.last_error().c_str();
        return result;
    }

    // Plain VACUUM marks the space of deleted rows for reuse while other clients go on;
    // VACUUM FULL, which gives it back to the system, would lock the table for all of them,
    // and is left to the server's administrator.
    ZtResult reclaim_space(std::string& report) override {
        ZtResult result;
        PGresult* reply = PQexec(db_.native_handle(), "VACUUM ztdb.items");
        if (PQresultStatus(reply) != PGRES_COMMAND_OK) {
            report = PQresultErrorMessage(reply);
            while (!report.empty() && (report.back() == '\n' || report.back() == ' ')) {
                report.pop_back();
            }
            result.set_code(ZtResult::FAILED);
        } else {
            report = "the server marked the space of deleted rows for reuse (VACUUM ztdb.items; "
                     "VACUUM FULL gives it back to the system but locks the table for every "
                     "client: its administrator's choice)";
        }
        PQclear(reply);
        return result;
    }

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

private:
    std::atomic<PGcancel*> cancel_{nullptr};
    pg_conn* cancel_for_ = nullptr; // the connection cancel_ was made for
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
