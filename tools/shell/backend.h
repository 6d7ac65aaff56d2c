// Backend: one database module as the shell drives it, a database object with the table
// loaded over it, and what the shell needs beyond the library's interfaces: the module's
// entry objects and keys, its last error, its transaction depth and its view version.
#ifndef ZTDB_SHELL_BACKEND_H
#define ZTDB_SHELL_BACKEND_H

#include "quoting.h"

#include <ztdbitemkey_i.h>
#include <ztdbobj_i.h>
#include <ztdbobjecttable_i.h>
#include <ztobject_i.h>
#include <ztresult_i.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ztshell {

class Backend {
public:
    // How to open the database.
    struct Options {
        std::string table = "main"; // the table to load
        bool read_only = false;     // every change is refused
        bool no_create = false;     // a missing database is an error, not created
        int busy_timeout_ms = 2000; // how long a writer waits for another one's lock
    };

    virtual ~Backend() = default;

    // The database object and the table over it; both live as long as the backend.
    virtual ZtDbObj& db() = 0;
    virtual ZtDbObjectTable& table() = 0;

    // Why the last service of the database object failed; empty after a success. Valid
    // until the next service.
    virtual const char* last_error() const = 0;
    // The number of open transaction levels.
    virtual int transaction_depth() const = 0;
    // The code of the last service's failure, where the module keeps one (CONFLICT,
    // OUTCOME_UNKNOWN, ...); FAILED where it does not, OK after a success.
    virtual ZtResult::CodeID last_code() const {
        return *last_error() != '\0' ? ZtResult::FAILED : ZtResult::OK;
    }
    /// Asks the database to stop the statement running now, which then fails; nothing when
    /// none runs. Called from a signal handler, so it must be async-signal-safe.
    virtual void interrupt() noexcept {}
    /// Readies interrupt() for the connection as it is now (a server backend's connection
    /// may have been made anew); called before each command, outside any signal handler.
    virtual void prepare_interrupt() {}

    // A new entry object of the module holding `name` and `payload`.
    virtual std::unique_ptr<ZtObject> make_entry(const std::string& name,
                                                 const std::string& payload) const = 0;
    // The name and payload of `object` when it is an entry of the module.
    virtual bool read_entry(const ZtObject& object, std::string& name,
                            std::string& payload) const = 0;
    // A new key for the item numbered `id`, as the module's keys print it ("#id").
    virtual std::unique_ptr<ZtDbItemKey> make_key(std::int64_t id) const = 0;

    // One entry to append: a name and a payload.
    using Row = std::pair<std::string, std::string>;
    // Appends an entry for each of the `count` rows at `rows`, in order, within the
    // caller's transaction, as the module sends many at once. Answers how many were
    // appended before the first refusal (`count` when all were); last_error() says why.
    virtual std::size_t append_rows(const Row* rows, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!table().append_entry(*make_entry(rows[i].first, rows[i].second))) {
                return i;
            }
        }
        return count;
    }

    // Whether the table exists in the database. A missing one (and the file, for a file
    // database) is created by the first append; commands that read it are refused with
    // missing_table() as the reason.
    virtual bool table_exists() const { return true; }
    // What is missing when table_exists() is false: the file, or the table among the
    // tables there are.
    virtual std::string missing_table() { return "no table " + table_name(); }

    // Called for every slot in index order with its index, its key (null when empty) and
    // the entry's name (empty for an empty slot).
    using SlotVisitor =
        std::function<void(std::uint64_t index, const ZtDbItemKey* key, const std::string& name)>;
    // Visits every slot; a failed read ends the walk and is answered, with last_error()
    // saying why. By default one get_name per entry.
    virtual ZtResult visit_slots(const SlotVisitor& visit) {
        ZtDbObjectTable& slots = table();
        for (std::uint64_t i = 0; i < slots.size(); ++i) {
            const ZtDbItemKey* key = slots.get_itemkey_by_index(static_cast<unsigned int>(i));
            visit(i, key, key != nullptr ? db().get_name(key).c_str() : "");
        }
        return ZtResult();
    }
    // The answer of the table's last lookup, listing or dump: not ok when a read failed
    // on the way (last_error() says why), which an empty answer must not hide.
    virtual ZtResult last_read() const { return ZtResult(); }
    /// The names of the database's tables, in their stored order; not ok, with `error`
    /// saying why, when they cannot be read.
    virtual ZtResult table_names(std::vector<std::string>& names, std::string& error) {
        names.clear();
        error = "this database cannot list its tables";
        return ZtResult::NOT_SUPPORTED;
    }
    /// Gives the space of deleted rows back, outside a transaction; `report` says what was
    /// done, or why nothing was.
    virtual ZtResult reclaim_space(std::string& report) {
        report = "this database cannot reclaim space";
        return ZtResult::NOT_SUPPORTED;
    }
    // Checks the whole database for damage: ok, or each problem found in `problems`.
    virtual ZtResult check(std::vector<std::string>& problems) {
        problems.clear();
        return ZtResult::NOT_SUPPORTED;
    }

    // Whether the table's resize to 0 is all or nothing by itself, so that it needs no
    // transaction around it; by default it deletes one entry after another.
    virtual bool empties_whole() const { return false; }

    // Drops the table's slots from `index` on without asking the database, for entries
    // whose creation a rolled-back transaction has undone.
    virtual void discard_from(std::uint64_t index) = 0;
    // Loads (or reloads) the table's entries; false on failure, with last_load_result()
    // and last_error() saying why.
    virtual bool load() = 0;
    // Why the last load of the table failed: the table's own answer, or the reading of
    // the version around it.
    virtual ZtResult last_load_result() const = 0;

    // The table's version as stored now: a number that another client's committed change
    // to the table moves. Inside a transaction the answer holds until it ends: no other
    // client can change the table in between. Not ok, with `error` saying why, when the
    // database cannot tell.
    virtual ZtResult read_version(std::uint64_t& version, std::string& error) = 0;
    // The version the loaded entries were read at; set by every load of the table.
    std::uint64_t loaded_version() const noexcept { return loaded_version_; }
    // After a change of this client's own: the loaded entries now stand for `version`.
    void set_loaded_version(std::uint64_t version) noexcept { loaded_version_ = version; }

protected:
    // Reads the version around a load, so that the entries loaded are known to match it:
    // `load` runs again while another client's change lands in between (a few times).
    template <class Load>
    bool load_at_version(Load load) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::uint64_t before = 0;
            std::uint64_t after = 0;
            std::string error;
            version_result_ = read_version(before, error);
            if (!version_result_.ok() || !load()) {
                return false;
            }
            loaded_version_ = before;
            if (!read_version(after, error).ok() || before == after) {
                return true;
            }
        }
        return true; // the version read first is older than the entries: seen as stale
    }
    // The answer of the version's reading at the last load: a failed one is the load's.
    const ZtResult& version_result() const noexcept { return version_result_; }

protected:
    std::string table_name() { return quote(table().get_name().c_str()); }

private:
    std::uint64_t loaded_version_ = 0;
    ZtResult version_result_;
};

// True when `target` names a server database (a postgresql:// or postgres:// URI) rather
// than a SQLite file.
bool is_server_uri(const std::string& target);
// `target` with the password of a URI replaced by "***", for every message naming it.
std::string masked(const std::string& target);

// Opens `target` (a server URI, a SQLite file or ":memory:") and loads the table. Null
// on failure, with `error` saying why (never with a password in it) and `code` the code;
// `*table_unreadable`, when given, tells a database that opened but whose table could not
// be read (a damaged page, say) from one that did not open.
std::unique_ptr<Backend> open_backend(const std::string& target, const Backend::Options& options,
                                      std::string& error, ZtResult::CodeID& code,
                                      bool* table_unreadable = nullptr);

} // namespace ztshell

#endif
