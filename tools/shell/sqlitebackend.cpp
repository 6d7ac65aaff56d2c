// The shell's backend over a SQLite file or an in-memory database.
#include "backends.h"
#include "modulebackend.h"

#include <ztdbsqliteentry_i.h>
#include <ztdbsqliteitemkey_i.h>
#include <ztdbsqliteobj_i.h>
#include <ztdbsqlitetable_i.h>

#include <sqlite3.h>

namespace ztshell {

namespace {

class SqliteBackend
    : public ModuleBackend<ZtDbSqliteObj, ZtDbSqliteTable, ZtDbSqliteEntry, ZtDbSqliteItemKey> {
public:
    using ModuleBackend::ModuleBackend;
    ~SqliteBackend() override { sqlite3_finalize(data_version_); }

    bool open(const std::string& path, const Options& options, OpenFailure& failure) {
        return open_and_load(options, failure, [&](std::string& reason) {
            ZtDbSqliteObj::OpenMode mode = ZtDbSqliteObj::CREATE;
            if (options.read_only) {
                mode = ZtDbSqliteObj::READ_ONLY;
            } else if (options.no_create) {
                mode = ZtDbSqliteObj::READ_WRITE;
            }
            // Interactive users and scripts alike would rather wait a little for another
            // connection than be refused at once.
            db_.set_busy_timeout(options.busy_timeout_ms);
            const ZtResult result = db_.open(path.c_str(), mode);
            reason = db_.last_error().c_str();
            return result;
        });
    }

    bool table_exists() const override { return table_.exists(); }
    bool database_exists() const override { return db_.file_exists(); }
    std::string location() const override { return db_.path(); }
    ZtResult table_names(std::vector<std::string>& names) const override {
        return db_.table_names(names);
    }
    ZtResult check_integrity(std::vector<std::string>& problems) const override {
        return db_.check_integrity(problems);
    }
    ZtResult undo_transaction() override { return db_.undo_transaction(); }
    ZtResult last_read() const override { return table_.last_read(); }
    ZtResult visit_slots(const SlotVisitor& visit) const override {
        return table_.visit_slots(visit);
    }

    // Another connection's commit moves the file's data version; this connection's own
    // commits leave it. A file not made yet has had no commits: 0.
    ZtResult read_version(std::uint64_t& version, std::string& error) override {
        ZtResult result;
        sqlite3* const handle = db_.native_handle();
        if (handle == nullptr) {
            version = 0;
            last_version_ = 0;
            return result;
        }
        // The connection changes when this client's first change creates the file: the
        // new connection's versions start afresh, and a view that was current stays so.
        const bool new_connection =
            data_version_ == nullptr || sqlite3_db_handle(data_version_) != handle;
        if (new_connection) {
            sqlite3_finalize(data_version_);
            data_version_ = nullptr;
        }
        int rc = SQLITE_OK;
        if (data_version_ == nullptr) {
            rc = sqlite3_prepare_v2(handle, "PRAGMA data_version", -1, &data_version_, nullptr);
        }
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(data_version_);
        }
        if (rc == SQLITE_ROW) {
            version = static_cast<std::uint64_t>(sqlite3_column_int64(data_version_, 0));
            if (new_connection && loaded_version() == last_version_) {
                set_loaded_version(version);
            }
            last_version_ = version;
        } else {
            error = std::string("cannot read the data version: ") + sqlite3_errmsg(handle);
            result.set_code(ZtResult::FAILED);
        }
        sqlite3_reset(data_version_);
        return result;
    }

private:
    sqlite3_stmt* data_version_ = nullptr;
    std::uint64_t last_version_ = 0; // the last version read, on whichever connection
};

} // namespace

std::unique_ptr<Backend> open_sqlite_backend(const std::string& path,
                                             const Backend::Options& options,
                                             OpenFailure& failure) {
    auto backend = std::make_unique<SqliteBackend>(options.table);
    return backend->open(path, options, failure) ? std::move(backend) : nullptr;
}

} // namespace ztshell
