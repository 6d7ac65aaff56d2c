// The shell's backend over a SQLite file or an in-memory database.
#include "backend.h"
#include "backends.h"

#include <ztdbsqliteentry_i.h>
#include <ztdbsqliteitemkey_i.h>
#include <ztdbsqliteobj_i.h>
#include <ztdbsqlitetable_i.h>

#include <sqlite3.h>

namespace ztshell {

namespace {

class SqliteBackend;

// The module's table, loaded at a known version.
class SqliteShellTable : public ZtDbSqliteTable {
public:
    SqliteShellTable(SqliteBackend& backend, ZtDbSqliteObj* db, const ZtString& name)
        : ZtDbSqliteTable(db, name), backend_(backend) {}
    bool load_entries() override;

private:
    SqliteBackend& backend_;
};

class SqliteBackend : public Backend {
public:
    explicit SqliteBackend(const std::string& table) : table_(*this, &db_, table.c_str()) {}
    ~SqliteBackend() override { sqlite3_finalize(data_version_); }

    ZtResult open(const std::string& path, const Options& options, std::string& error) {
        ZtDbSqliteObj::OpenMode mode = ZtDbSqliteObj::CREATE;
        if (options.read_only) {
            mode = ZtDbSqliteObj::READ_ONLY;
        } else if (options.no_create) {
            mode = ZtDbSqliteObj::READ_WRITE;
        }
        ZtResult result = db_.open(path.c_str(), mode);
        if (!result.ok()) {
            error = db_.last_error().c_str();
            return result;
        }
        // Interactive users and scripts alike would rather wait a little for another
        // connection than be refused at once.
        db_.set_busy_timeout(options.busy_timeout_ms);
        // Another connection's commit moves the file's data version; this connection's
        // own commits leave it.
        const int rc = sqlite3_prepare_v2(db_.native_handle(), "PRAGMA data_version", -1,
                                          &data_version_, nullptr);
        if (rc != SQLITE_OK) {
            error =
                std::string("cannot read the data version: ") + sqlite3_errmsg(db_.native_handle());
            result.set_code(ZtResult::FAILED);
        }
        return result;
    }

    bool load() { return table_.load_entries(); }
    template <class Load>
    bool load_versioned(Load load) {
        return load_at_version(load);
    }

    ZtDbObj& db() override { return db_; }
    ZtDbObjectTable& table() override { return table_; }
    const char* last_error() const override { return db_.last_error().c_str(); }
    int transaction_depth() const override { return db_.transaction_depth(); }

    std::unique_ptr<ZtObject> make_entry(const std::string& name,
                                         const std::string& payload) const override {
        return std::make_unique<ZtDbSqliteEntry>(name.c_str(), payload.c_str());
    }
    bool read_entry(const ZtObject& object, std::string& name,
                    std::string& payload) const override {
        const ZtDbSqliteEntry* entry = ZtDbSqliteEntry::cast(object);
        if (entry == nullptr) {
            return false;
        }
        name = entry->name().c_str();
        payload = entry->payload().c_str();
        return true;
    }
    std::unique_ptr<ZtDbItemKey> make_key(std::int64_t id) const override {
        return std::make_unique<ZtDbSqliteItemKey>(id);
    }

    void discard_from(std::uint64_t index) override { table_.discard_from(index); }
    ZtResult last_load_result() const override { return table_.last_result(); }

    ZtResult read_version(std::uint64_t& version, std::string& error) override {
        ZtResult result;
        const int rc = sqlite3_step(data_version_);
        if (rc == SQLITE_ROW) {
            version = static_cast<std::uint64_t>(sqlite3_column_int64(data_version_, 0));
        } else {
            error =
                std::string("cannot read the data version: ") + sqlite3_errmsg(db_.native_handle());
            result.set_code(ZtResult::FAILED);
        }
        sqlite3_reset(data_version_);
        return result;
    }

private:
    ZtDbSqliteObj db_;
    SqliteShellTable table_;
    sqlite3_stmt* data_version_ = nullptr;
};

bool SqliteShellTable::load_entries() {
    return backend_.load_versioned([this] { return ZtDbSqliteTable::load_entries(); });
}

} // namespace

std::unique_ptr<Backend> open_sqlite_backend(const std::string& path,
                                             const Backend::Options& options, std::string& error,
                                             ZtResult::CodeID& code) {
    auto backend = std::make_unique<SqliteBackend>(options.table);
    std::string reason;
    ZtResult result = backend->open(path, options, reason);
    if (!result.ok()) {
        code = result.code();
        error =
            "cannot open the database (" + std::string(ZtResult::code_name(code)) + "): " + reason;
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

} // namespace ztshell
