// The shell's backend over a SQLite file or an in-memory database.
#include "backends.h"
#include "modulebackend.h"
#include "quoting.h"

#include <ztdbsqliteentry_i.h>
#include <ztdbsqliteitemkey_i.h>
#include <ztdbsqliteobj_i.h>
#include <ztdbsqlitetable_i.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace ztshell {

namespace {

long long file_bytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

class SqliteBackend
    : public ModuleBackend<ZtDbSqliteObj, ZtDbSqliteTable, ZtDbSqliteEntry, ZtDbSqliteItemKey> {
public:
    using ModuleBackend::ModuleBackend;
    ~SqliteBackend() override { sqlite3_finalize(data_version_); }

    ZtResult open(const std::string& path, const Options& options, std::string& error) {
        ZtDbSqliteObj::OpenMode mode = ZtDbSqliteObj::CREATE;
        if (options.read_only) {
            mode = ZtDbSqliteObj::READ_ONLY;
        } else if (options.no_create) {
            mode = ZtDbSqliteObj::READ_WRITE;
        }
        // Interactive users and scripts alike would rather wait a little for another
        // connection than be refused at once; opening reads the file, so it waits too.
        db_.set_busy_timeout(options.busy_timeout_ms);
        ZtResult result = db_.open(path.c_str(), mode);
        if (!result.ok()) {
            error = db_.last_error().c_str();
        }
        return result;
    }

    bool load() override {
        loaded_from_file_ = db_.file_exists();
        return table_.load_entries();
    }

    ZtResult read_version(std::uint64_t& version, std::string& error) override {
        ZtResult result;
        if (!db_.file_exists()) {
            version = 0; // nothing there yet for another client to have changed
            return result;
        }
        if (data_version_ == nullptr) {
            // Another connection's commit moves the file's data version; this connection's
            // own commits leave it.
            if (sqlite3_prepare_v2(db_.native_handle(), "PRAGMA data_version", -1, &data_version_,
                                   nullptr) != SQLITE_OK) {
                error = std::string("cannot read the data version: ") +
                        sqlite3_errmsg(db_.native_handle());
                result.set_code(ZtResult::FAILED);
                return result;
            }
            // The file was made by this connection after the table was loaded empty: what
            // was loaded stands for the file's first version.
            rebase_ = !loaded_from_file_;
        }
        const int rc = sqlite3_step(data_version_);
        if (rc == SQLITE_ROW) {
            version = static_cast<std::uint64_t>(sqlite3_column_int64(data_version_, 0));
        } else {
            error =
                std::string("cannot read the data version: ") + sqlite3_errmsg(db_.native_handle());
            result.set_code(ZtResult::FAILED);
        }
        sqlite3_reset(data_version_);
        if (result.ok() && rebase_) {
            rebase_ = false;
            set_loaded_version(version);
        }
        return result;
    }

    // sqlite3_interrupt only sets a flag that the running statement reads.
    void interrupt() noexcept override {
        if (sqlite3* handle = db_.native_handle()) {
            sqlite3_interrupt(handle);
        }
    }

    bool table_exists() const override { return table_.exists(); }

    // The table empties itself in one transaction of its own (wholesale when it can).
    bool empties_whole() const override { return true; }

    std::string missing_table() override {
        if (!db_.file_exists()) {
            return "no database file " + db_.path() + " (a change creates it)";
        }
        std::vector<std::string> tables;
        std::string text = "no table " + quote(table().get_name().c_str()) + " in " + db_.path();
        if (!db_.table_names(tables).ok()) {
            return text + " (cannot list its tables: " + db_.last_error().c_str() + ")";
        }
        if (tables.empty()) {
            return text + " (it has no tables)";
        }
        text += " (its tables:";
        for (const std::string& name : tables) {
            text += " " + quote(name);
        }
        return text + ")";
    }

    ZtResult table_names(std::vector<std::string>& names, std::string& error) override {
        names.clear();
        if (!db_.file_exists()) {
            return ZtResult(); // no file, no tables
        }
        const ZtResult result = db_.table_names(names);
        error = db_.last_error().c_str();
        return result;
    }

    // VACUUM rewrites the file without its free pages; a file kept in a write-ahead log
    // shrinks once the log is written back, which follows at once.
    ZtResult reclaim_space(std::string& report) override {
        ZtResult result;
        if (!db_.file_exists() || db_.path() == ":memory:") {
            report = db_.file_exists() ? "an in-memory database has no file to shrink"
                                       : "there is no file yet";
            return result;
        }
        const long long before = file_bytes(db_.path());
        sqlite3* handle = db_.native_handle();
        int rc = sqlite3_exec(handle, "VACUUM", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        }
        if (rc != SQLITE_OK) {
            report = sqlite3_errmsg(handle);
            result.set_code(rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? ZtResult::BUSY
                                                                     : ZtResult::FAILED);
            return result;
        }
        report = "the file went from " + std::to_string(before) + " to " +
                 std::to_string(file_bytes(db_.path())) + " bytes";
        return result;
    }

    ZtResult visit_slots(const SlotVisitor& visit) override {
        std::string name;
        return table_.visit_slots(
            [&](std::uint64_t index, const ZtDbItemKey* key, const char* text, std::size_t bytes) {
                name.assign(text, bytes);
                visit(index, key, name);
            });
    }

    ZtResult last_read() const override { return table_.last_read(); }

    ZtResult check(std::vector<std::string>& problems) override {
        return db_.check_integrity(problems);
    }

private:
    sqlite3_stmt* data_version_ = nullptr;
    bool loaded_from_file_ = false; // the file existed when the table was first loaded
    bool rebase_ = false;
};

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
    return backend;
}

} // namespace ztshell
