#include "ztdbsqlitedriver_i.h"

#include "ztdbsqlitestatements.h"

#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

// Following a table of a file: every change of a followed table logs itself in the file
// (ztdb_feed), in the change's own transaction, while the table has a row in ztdb_watchers.
// Writers take the file's lock one at a time and a follower registers with the lock too, so
// that no change can miss a registration. A follower waits on the file and its write-ahead
// log with inotify, and reads the log when the file's data version says another connection
// committed.

using namespace ztdb_internal::sqlite;

namespace {

// A statement prepared for one call, finalized however the call ends.
class Query {
public:
    Query(sqlite3* db, const std::string& sql) {
        rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr);
    }
    ~Query() { sqlite3_finalize(statement_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    sqlite3_stmt* get() const noexcept { return statement_; }
    int prepared() const noexcept { return rc_; }
    int step() { return rc_ == SQLITE_OK ? sqlite3_step(statement_) : rc_; }

private:
    sqlite3_stmt* statement_ = nullptr;
    int rc_ = SQLITE_OK;
};

// `sql` with "@" standing for the item table `table`.
std::string over(const char* sql, const char* table) {
    std::string text = sql;
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, table);
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Writing: every change of a followed table logs itself.

ZtDbSqlStatus ZtDbSqliteDriver::ensure_feed_tables() {
    if (feed_tables_ || read_only_) {
        return ZtDbSqlStatus();
    }
    // Made by the first change of each connection: a follower's registration, made later by
    // another connection, is then seen by the check of each transaction.
    const int rc = sqlite3_exec(db_, kFeedTablesSql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return fail_sqlite(rc, "cannot make the log of changes");
    }
    feed_tables_ = true; // a rollback of this level reads the schema again
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::logging(std::int64_t parent, bool& logged) {
    logged = false;
    ZtDbSqlStatus result = ensure_feed_tables();
    if (!result.ok() || !feed_tables_) {
        return result;
    }
    // Once per transaction and table: a load's every append asks nothing more.
    if (watched_known_ && watched_parent_ == parent && depth_ > 0) {
        logged = watched_;
        return result;
    }
    Query asked(db_, kWatchedSql);
    sqlite3_bind_int64(asked.get(), 1, parent);
    const int rc = asked.step();
    if (rc != SQLITE_ROW) {
        return fail_sqlite(rc, "cannot read the table's followers");
    }
    watched_ = sqlite3_column_int(asked.get(), 0) != 0;
    watched_parent_ = parent;
    watched_known_ = true;
    logged = watched_;
    return result;
}

ZtDbSqlStatus ZtDbSqliteDriver::logged(const char* doing) {
    // The log keeps its last rows only.
    const std::int64_t seq = sqlite3_last_insert_rowid(db_);
    if (sqlite3_changes(db_) == 0 || seq % 256 != 0) {
        return ZtDbSqlStatus();
    }
    Query pruned(db_, kPruneFeedSql);
    sqlite3_bind_int64(pruned.get(), 1, seq);
    const int rc = pruned.step();
    return rc == SQLITE_DONE ? ZtDbSqlStatus() : fail_sqlite(rc, doing);
}

ZtDbSqlStatus ZtDbSqliteDriver::log_append(std::int64_t parent, std::int64_t id) {
    bool log = false;
    ZtDbSqlStatus result = logging(parent, log);
    if (!result.ok() || !log) {
        return result;
    }
    int rc = SQLITE_OK;
    if (log_append_ == nullptr) {
        const std::string text =
            over(kLogAppendSql, layout_ == Layout::CURRENT ? kItemTable : kLegacyItemTable);
        rc = sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &log_append_,
                                nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(log_append_, 1, id);
        sqlite3_bind_int64(log_append_, 2, writer_);
        rc = sqlite3_step(log_append_);
        sqlite3_reset(log_append_);
    }
    return rc == SQLITE_DONE ? logged("cannot log the append")
                             : fail_sqlite(rc, "cannot log the append");
}

ZtDbSqlStatus ZtDbSqliteDriver::log_change(std::int64_t id, const char* kind) {
    ZtDbSqlStatus result = ensure_feed_tables();
    if (!result.ok() || !feed_tables_) {
        return result;
    }
    Query log(db_, over(kLogChangeSql, layout_ == Layout::CURRENT ? kItemTable : kLegacyItemTable));
    sqlite3_bind_int64(log.get(), 1, id);
    sqlite3_bind_int64(log.get(), 2, writer_);
    bind_text(log.get(), 3, kind);
    const int rc = log.step();
    return rc == SQLITE_DONE ? logged("cannot log the change")
                             : fail_sqlite(rc, "cannot log the change");
}

ZtDbSqlStatus ZtDbSqliteDriver::log_emptied(std::int64_t parent) {
    ZtDbSqlStatus result = ensure_feed_tables();
    if (!result.ok() || !feed_tables_) {
        return result;
    }
    Query log(db_, kLogEmptiedSql);
    sqlite3_bind_int64(log.get(), 1, parent);
    sqlite3_bind_int64(log.get(), 2, writer_);
    const int rc = log.step();
    return rc == SQLITE_DONE ? logged("cannot log the emptying")
                             : fail_sqlite(rc, "cannot log the emptying");
}

// ---------------------------------------------------------------------------------------
// Following.

// The table as of the open read transaction: its entries in order, its removals, its name,
// the data version and the log's last row.
ZtDbSqlStatus ZtDbSqliteDriver::read_base(FeedBase& base) {
    base = FeedBase();
    const char* table = layout_ == Layout::CURRENT ? kItemTable : kLegacyItemTable;
    {
        Query named(db_, over("SELECT name FROM @ WHERE id = ?1 AND parent IS NULL", table));
        sqlite3_bind_int64(named.get(), 1, watch_.table);
        const int rc = named.step();
        if (rc == SQLITE_DONE) {
            return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND,
                                          "the followed table is gone (no table item " +
                                              id_text(watch_.table) + ")");
        }
        if (rc != SQLITE_ROW) {
            return fail_sqlite(rc, "cannot read the followed table");
        }
        base.name = column_text(named.get(), 0);
    }
    Query listed(db_,
                 over("SELECT id, position FROM @ WHERE parent = ?1 ORDER BY position, id", table));
    sqlite3_bind_int64(listed.get(), 1, watch_.table);
    int rc = SQLITE_ROW;
    while ((rc = listed.step()) == SQLITE_ROW) {
        base.ids.push_back(sqlite3_column_int64(listed.get(), 0));
        base.positions.push_back(sqlite3_column_int64(listed.get(), 1));
    }
    if (rc != SQLITE_DONE) {
        return fail_sqlite(rc, "cannot read the followed table");
    }
    base.removals_known = removals_ready_;
    if (removals_ready_) {
        base.removals =
            query_number("SELECT coalesce((SELECT count FROM ztdb_removals WHERE parent = ?1), 0)",
                         watch_.table);
    }
    ZtDbSqlStatus result = table_version(nullptr, base.version);
    if (!result.ok()) {
        return result;
    }
    watch_.seq = feed_tables_ ? query_number("SELECT coalesce(max(seq), 0) FROM ztdb_feed", 0) : 0;
    watch_.version = base.version;
    watch_.removals = base.removals;
    watch_.entries = base.ids.size();
    return ZtDbSqlStatus();
}

// In one write transaction: the follower's row (those of followers whose process is gone
// removed), and the table as of it. `registered` false, with the table read all the same,
// where the file cannot be written.
ZtDbSqlStatus ZtDbSqliteDriver::register_watch(bool& registered) {
    registered = false;
    if (read_only_ || sqlite3_db_readonly(db_, "main") == 1) {
        return ZtDbSqlStatus();
    }
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return fail_sqlite(rc, "cannot follow the table");
    }
    ZtDbSqlStatus result = ensure_feed_tables();
    std::vector<std::int64_t> gone;
    if (result.ok()) {
        Query listed(db_, "SELECT watcher, pid FROM ztdb_watchers");
        while ((rc = listed.step()) == SQLITE_ROW) {
            const auto pid = static_cast<pid_t>(sqlite3_column_int64(listed.get(), 1));
            // A process of this machine that is no more (SQLite's locks need one machine).
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
                gone.push_back(sqlite3_column_int64(listed.get(), 0));
            }
        }
        if (rc != SQLITE_DONE) {
            result = fail_sqlite(rc, "cannot follow the table");
        }
    }
    for (std::size_t i = 0; result.ok() && i < gone.size(); ++i) {
        Query purged(db_, "DELETE FROM ztdb_watchers WHERE watcher = ?1");
        sqlite3_bind_int64(purged.get(), 1, gone[i]);
        rc = purged.step();
        result = rc == SQLITE_DONE ? result : fail_sqlite(rc, "cannot follow the table");
    }
    if (result.ok()) {
        Query added(db_, "INSERT OR REPLACE INTO ztdb_watchers(parent, watcher, pid) VALUES "
                         "(?1, ?2, ?3)");
        sqlite3_bind_int64(added.get(), 1, watch_.table);
        sqlite3_bind_int64(added.get(), 2, writer_);
        sqlite3_bind_int64(added.get(), 3, static_cast<std::int64_t>(::getpid()));
        rc = added.step();
        result = rc == SQLITE_DONE ? result : fail_sqlite(rc, "cannot follow the table");
    }
    rc = sqlite3_exec(db_, result.ok() ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    if (result.ok() && rc != SQLITE_OK) {
        result = fail_sqlite(rc, "cannot follow the table");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    registered = result.ok();
    if (!result.ok()) {
        refresh_layout(); // the tables the registration made may be gone with it
    }
    return result;
}

ZtDbSqlStatus ZtDbSqliteDriver::begin_read() {
    const int rc = sqlite3_exec(db_, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ZtDbSqlStatus() : fail_sqlite(rc, "cannot read the followed table");
}

std::string ZtDbSqliteDriver::file_gone() const {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0) {
        return "the database file " + path_ + " was deleted under the watch";
    }
    if (static_cast<std::uint64_t>(now.st_dev) != watch_.device ||
        static_cast<std::uint64_t>(now.st_ino) != watch_.inode) {
        return "the database file " + path_ + " was replaced by another file under the watch";
    }
    return "";
}

void ZtDbSqliteDriver::watch_files() {
    // The write-ahead log comes and goes with the connections of the file: it is looked for
    // again whenever the folder tells of one.
    if (watch_.log_watch < 0) {
        watch_.log_watch =
            inotify_add_watch(watch_.inotify, (path_ + "-wal").c_str(), IN_MODIFY | IN_DELETE_SELF);
    }
}

ZtDbSqlStatus ZtDbSqliteDriver::watch(const ZtDbSqlItemKey& table, FeedBase& base) {
    base = FeedBase();
    unwatch();
    if (in_memory_) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED,
                                      "an in-memory database has no other clients");
    }
    bool present = false;
    ZtDbSqlStatus result = check_items(present);
    if (!result.ok() || !present) {
        return result.ok() ? ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "the table is gone")
                           : result;
    }
    if (depth_ > 0) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED,
                                      "a table cannot be followed inside a transaction");
    }
    if (immutable_) {
        // A reader that found no write-ahead log reads the file as it stood, which no
        // commit of another connection moves: a follower reads it with the log, made
        // beside the file if need be.
        live_ = true;
        finalize_statements();
        sqlite3_finalize(data_version_);
        data_version_ = nullptr;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        layout_ = Layout::NONE;
        if (!(result = connect(SQLITE_OPEN_READONLY)).ok()) {
            return result;
        }
    }
    struct stat file {};
    if (::stat(path_.c_str(), &file) != 0) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "no database file " + path_);
    }
    watch_ = Watch();
    watch_.table = table.id();
    watch_.device = static_cast<std::uint64_t>(file.st_dev);
    watch_.inode = static_cast<std::uint64_t>(file.st_ino);
    const std::size_t slash = path_.find_last_of('/');
    watch_.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    watch_.file_name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    watch_.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_.inotify < 0) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED,
                                      std::string("cannot wait on the file: ") +
                                          std::strerror(errno));
    }
    watch_.file_watch = inotify_add_watch(watch_.inotify, path_.c_str(),
                                          IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    watch_.folder_watch = inotify_add_watch(watch_.inotify, watch_.folder.c_str(),
                                            IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
    if (watch_.file_watch < 0) {
        const std::string why = std::strerror(errno);
        unwatch();
        return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED, "cannot wait on the file: " + why);
    }
    watch_files();
    bool registered = false;
    result = register_watch(registered);
    if (result.ok()) {
        // Of one read transaction, after the registration: nothing after it is missed.
        result = begin_read();
        if (result.ok()) {
            result = read_base(base);
            sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    if (!result.ok()) {
        unwatch();
        return result;
    }
    watch_.logged = registered;
    watch_.on = true;
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqliteDriver::watch_again(FeedBase& base) {
    base = FeedBase();
    if (!watch_.on) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED, "no table is followed");
    }
    ZtDbSqlStatus result = begin_read();
    if (result.ok()) {
        result = read_base(base);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
    return result;
}

ZtDbSqlStatus ZtDbSqliteDriver::take_changes(FeedTake& take) {
    using Kind = FeedChange::Kind;
    take = FeedTake();
    if (!watch_.on || db_ == nullptr) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED, "no table is followed");
    }
    // What the file and its folder told: the log made again, or the file gone.
    alignas(inotify_event) char events[4096];
    bool woken = false;
    for (;;) {
        const ssize_t got = ::read(watch_.inotify, events, sizeof events);
        if (got <= 0) {
            break;
        }
        woken = true;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->wd == watch_.log_watch && (event->mask & (IN_DELETE_SELF | IN_IGNORED))) {
                watch_.log_watch = -1;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    watch_files();
    const std::string gone = file_gone();
    if (!gone.empty()) {
        const ZtDbSqlStatus ended = ZtDbSqlStatus::failure(
            ZtResult::NOT_FOUND, gone + ": its changes are followed no more (open it again)");
        unwatch();
        return ended;
    }
    // Of one read transaction: the data version, and the log after the row last taken.
    ZtDbSqlStatus result = begin_read();
    if (!result.ok()) {
        return result;
    }
    std::int64_t version = 0;
    result = table_version(nullptr, version);
    // A commit writes its last frame to the log before it publishes the commit in the log's
    // index (after the log's sync, where the file syncs at commits): woken by the frame, the
    // follower looks again for a moment before it takes the wake for one of no commit (a
    // large transaction's frames, a checkpoint).
    for (int wait_ms = 1; result.ok() && woken && version == watch_.version && wait_ms <= 256;
         wait_ms *= 2) {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        result = begin_read();
        if (!result.ok()) {
            return result;
        }
        result = table_version(nullptr, version);
    }
    bool again = false;
    if (result.ok() && version != watch_.version && watch_.logged && feed_tables_) {
        const std::int64_t first = query_number("SELECT coalesce(min(seq), 0) FROM ztdb_feed", 0);
        // Rows the log no longer keeps: read the table again.
        again = first > watch_.seq + 1;
        Query rows(db_, "SELECT seq, writer, kind, item, position, name FROM ztdb_feed WHERE "
                        "seq > ?1 AND parent = ?2 ORDER BY seq");
        sqlite3_bind_int64(rows.get(), 1, watch_.seq);
        sqlite3_bind_int64(rows.get(), 2, watch_.table);
        int rc = SQLITE_ROW;
        while (!again && (rc = rows.step()) == SQLITE_ROW) {
            watch_.seq = sqlite3_column_int64(rows.get(), 0);
            FeedChange change;
            change.own = sqlite3_column_int64(rows.get(), 1) == writer_;
            const std::string kind = column_text(rows.get(), 2);
            change.item = sqlite3_column_int64(rows.get(), 3);
            change.position = sqlite3_column_int64(rows.get(), 4);
            change.named = sqlite3_column_type(rows.get(), 5) != SQLITE_NULL;
            change.name = column_text(rows.get(), 5);
            if (kind == "A" || kind == "R") {
                change.kind = kind == "A" ? Kind::APPEND : Kind::RENAME;
                watch_.entries += kind == "A" ? 1 : 0;
            } else if (kind == "P") {
                change.kind = Kind::REPLACE;
            } else if (kind == "D" || kind == "E") {
                change.kind = kind == "D" ? Kind::DELETE : Kind::ERASE;
                --watch_.entries;
            } else {
                again = true; // emptied, or the table renamed: read again
                break;
            }
            take.changes.push_back(std::move(change));
        }
        if (!again && rc != SQLITE_DONE) {
            result = fail_sqlite(rc, "cannot read the log of changes");
        }
        // The log's last row, whichever table it is of.
        const std::int64_t last = query_number("SELECT coalesce(max(seq), 0) FROM ztdb_feed", 0);
        watch_.seq = again ? watch_.seq : std::max(watch_.seq, last);
    }
    if (result.ok() && !again && version != watch_.version) {
        // A change that logged nothing (another program's, or a file opened without the
        // log): the entries tell of one; a new text or name would not.
        const char* table = layout_ == Layout::CURRENT ? kItemTable : kLegacyItemTable;
        const auto entries = static_cast<std::uint64_t>(query_number(
            over("SELECT count(*) FROM @ WHERE parent = ?1", table).c_str(), watch_.table));
        again = !watch_.logged || entries != watch_.entries;
    }
    std::int64_t removals = watch_.removals;
    if (result.ok() && removals_ready_) {
        removals =
            query_number("SELECT coalesce((SELECT count FROM ztdb_removals WHERE parent = ?1), 0)",
                         watch_.table);
    }
    if (result.ok() && again) {
        take.changes.clear();
        take.rebased = true;
        result = read_base(take.base);
        removals = take.base.removals;
        version = take.base.version;
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (!result.ok()) {
        return result;
    }
    watch_.version = version;
    watch_.removals = removals;
    take.version = version;
    take.removals = removals;
    return ZtDbSqlStatus();
}

void ZtDbSqliteDriver::unwatch() {
    if (watch_.logged && db_ != nullptr && depth_ == 0 && !read_only_) {
        // Best done: a row left behind is removed by the next follower, its process gone.
        Query removed(db_, "DELETE FROM ztdb_watchers WHERE parent = ?1 AND watcher = ?2");
        sqlite3_bind_int64(removed.get(), 1, watch_.table);
        sqlite3_bind_int64(removed.get(), 2, writer_);
        removed.step();
    }
    if (watch_.inotify >= 0) {
        ::close(watch_.inotify);
    }
    watch_ = Watch();
}
