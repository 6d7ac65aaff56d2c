// An engine of the tests' own over the SQL layer, written as a developer outside the
// project writes one: a driver of the pure primitives alone (ZtDbSqlDriver), over SQLite
// files through SQLite's own library, under the scheme "tally:". Every change raises its
// table's count of changes in the change's own transaction, and the count is the table's
// version, so that this client's changes move it too; the layer's defaults do the rest
// (checks, version reads, prefixes, appends one by one), and the contract kit holds it to
// the contract like the project's own engines.
//
// Built with ZTDB_TALLY_LEAVES_OUT_OWN_CHANGES, it is the engine "broken-tally" (scheme
// "broken-tally:"), whose version read inside a transaction leaves out the transaction's own
// changes: it reads the count on a second connection, which sees committed changes alone.
// The shell relies on such a read, and the kit fails the engine for it.
#include <ztdbregistry_i.h>
#include <ztdbsqldriver_i.h>
#include <ztdbsqlobj_i.h>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

#ifdef ZTDB_TALLY_LEAVES_OUT_OWN_CHANGES
constexpr const char* kName = "broken-tally";
#else
constexpr const char* kName = "tally";
#endif

const ZtString kClassName("ZtDbTallyObj");

// A NULL parent marks a top-level item, and position orders siblings under one parent. The id is
// an INTEGER PRIMARY KEY, so it is the rowid that sqlite3_last_insert_rowid() gives back.
// tally_counts holds no reference to tally_items, so a table's count row stays when the table's
// item is deleted.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS tally_items(id INTEGER PRIMARY KEY, parent INTEGER "
    "REFERENCES tally_items(id) ON DELETE CASCADE, name TEXT NOT NULL, type TEXT NOT NULL, "
    "payload TEXT NOT NULL, position INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS tally_children ON tally_items(parent, position);"
    "CREATE INDEX IF NOT EXISTS tally_names ON tally_items(name);"
    "CREATE TABLE IF NOT EXISTS tally_counts(tbl INTEGER PRIMARY KEY, changes INTEGER NOT NULL)";

// What an answer of SQLite is as the layer's code.
ZtResult::CodeID code_of(int rc) {
    // The low byte is the primary result code, so an extended code lands on the same case as its
    // plain one: 517 (SQLITE_BUSY_SNAPSHOT, 5 + 2 * 256) masks to 5, SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
        return ZtResult::BUSY;
    case SQLITE_LOCKED:
        return ZtResult::LOCKED;
    case SQLITE_READONLY:
        return ZtResult::READ_ONLY;
    case SQLITE_INTERRUPT:
        return ZtResult::CANCELLED;
    case SQLITE_CANTOPEN:
        return ZtResult::NOT_FOUND;
    default:
        return ZtResult::FAILED;
    }
}

// One statement: prepared, bound by position, stepped, finalized with it.
class Query {
public:
    Query(sqlite3* db, const char* sql) {
        rc_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    }
    // A failed prepare leaves the statement null, which sqlite3_finalize() accepts as a no-op.
    ~Query() { sqlite3_finalize(statement_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int at, std::int64_t value) {
        if (rc_ == SQLITE_OK) {
            rc_ = sqlite3_bind_int64(statement_, at, value);
        }
        return *this;
    }
    Query& bind(int at, const char* text) {
        if (rc_ == SQLITE_OK) {
            // The length of -1 reads up to the terminating zero. SQLITE_TRANSIENT makes SQLite
            // take its own copy, so the caller's text need not outlive this call.
            rc_ = sqlite3_bind_text(statement_, at, text, -1, SQLITE_TRANSIENT);
        }
        return *this;
    }
    // Steps to the next row: true on one, false at the end or on a failure (rc()).
    bool row() {
        // Not stepped again after SQLITE_DONE: sqlite3_step() would reset the statement by itself
        // and run it anew, which for an insert means a second row.
        if (rc_ == SQLITE_OK || rc_ == SQLITE_ROW) {
            rc_ = sqlite3_step(statement_);
        }
        return rc_ == SQLITE_ROW;
    }
    // Runs a statement that gives no rows.
    bool run() {
        row();
        return rc_ == SQLITE_DONE;
    }
    std::int64_t number(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        // The text is fetched before its length, so that sqlite3_column_bytes() counts the UTF-8
        // form just produced. A NULL column becomes an empty string.
        return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes),
                                              sqlite3_column_bytes(statement_, column))
                                : std::string();
    }
    // SQLITE_DONE is no failure, so after row() gives false this tells an empty result from an
    // error. Callers turn the first into "not found" or an empty answer and the second into
    // fail().
    bool failed() const { return rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE; }
    int rc() const { return rc_; }

private:
    sqlite3_stmt* statement_ = nullptr;
    int rc_;
};

class TallyDriver final : public ZtDbSqlDriver {
public:
    ~TallyDriver() override { close(); }

    ZtDbSqlStatus open(const std::string& location, const ZtDbOpenOptions& options) override {
        // An object that is already open drops its old connections and its depth first, so open()
        // can be called again for another location.
        close();
        read_only_ = options.read_only;
        // read_only wins over no_create. With either of them a missing file makes the open fail;
        // only the last case lets SQLite create it.
        const int flags = options.read_only   ? SQLITE_OPEN_READONLY
                          : options.no_create ? SQLITE_OPEN_READWRITE
                                              : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        const int rc = sqlite3_open_v2(location.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            // The status is built before close(), because fail() takes the message from db_ and
            // SQLite normally hands out a handle even when opening fails. That handle has to be
            // closed as well.
            const ZtDbSqlStatus failed = fail(rc, "cannot open " + location);
            close();
            return failed;
        }
        path_ = location;
        sqlite3_busy_timeout(db_, options.busy_timeout_ms);
        // SQLite enforces foreign keys per connection, and by default not at all. Without this the
        // ON DELETE CASCADE of the schema would do nothing, and deleting a table would leave its
        // entries behind.
        sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        // Switching the journal mode writes to the file, which a read-only connection cannot do.
        if (!read_only_) {
            // Readers and the writer never wait for each other (the second connection of the
            // engine that leaves changes out among them).
            sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        }
#ifdef ZTDB_TALLY_LEAVES_OUT_OWN_CHANGES
        sqlite3_open_v2(location.c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(reader_, options.busy_timeout_ms);
#endif
        return ZtDbSqlStatus();
    }
    void close() override {
        // Closing a null handle is a no-op, so this works on a driver that was never opened, on
        // one closed already, and in the build that leaves reader_ null.
        sqlite3_close_v2(reader_);
        sqlite3_close_v2(db_);
        reader_ = nullptr;
        db_ = nullptr;
        depth_ = 0;
        path_.clear();
    }
    bool is_open() const noexcept override {
        return db_ != nullptr;
    }
    ZtDbSqlStatus check_open() override {
        return db_ != nullptr ? ZtDbSqlStatus()
                              : ZtDbSqlStatus::failure(ZtResult::FAILED, "the database is closed");
    }
    std::string where() const override {
        return path_;
    }
    bool is_read_only() const override {
        // With no database open the answer is true.
        return db_ == nullptr || read_only_;
    }
    void interrupt() noexcept override {
        if (db_ != nullptr) {
            // The statement under way ends with SQLITE_INTERRUPT, which code_of() reports as
            // CANCELLED.
            sqlite3_interrupt(db_);
        }
    }

    ZtDbSqlStatus fetch_item(std::int64_t id, Item& item) override {
        // In a file without the schema the query below would fail to prepare with "no such table";
        // this check turns that into a plain "not found".
        if (!stored()) {
            return missing("no item " + id_text(id));
        }
        // Whether there is a parent is selected apart from its id, so the 0 that stands in for
        // NULL is not taken for a real parent.
        Query query(db_, "SELECT name, type, payload, parent IS NOT NULL, coalesce(parent, 0) "
                         "FROM tally_items WHERE id = ?1");
        if (!query.bind(1, id).row()) {
            return query.failed() ? fail(query.rc(), "cannot read item " + id_text(id))
                                  : missing("no item " + id_text(id));
        }
        item.name = query.text(0);
        item.type = query.text(1);
        item.payload = query.text(2);
        item.has_parent = query.number(3) != 0;
        item.parent = query.number(4);
        return ZtDbSqlStatus();
    }

    ZtDbSqlStatus change_item(Change change, std::int64_t id, const ZtString* text) override {
        const char* doing = change == Change::RENAME    ? "cannot rename"
                            : change == Change::REPLACE ? "cannot replace"
                                                        : "cannot delete";
        if (!stored()) {
            return missing(std::string(doing) + " item " + id_text(id) + ": no such item");
        }
        // The table whose count the change raises: the item's parent, or the table itself.
        std::int64_t counted = id;
        {
            Query parent(db_, "SELECT coalesce(parent, id) FROM tally_items WHERE id = ?1");
            if (parent.bind(1, id).row()) {
                counted = parent.number(0);
            } else if (parent.failed()) {
                return fail(parent.rc(), std::string(doing) + " item " + id_text(id));
            }
        }
        const char* sql = change == Change::RENAME
                              ? "UPDATE tally_items SET name = ?2 WHERE id = ?1"
                          : change == Change::REPLACE ? "UPDATE tally_items SET payload = ?2 "
                                                        "WHERE id = ?1"
                                                      : "DELETE FROM tally_items WHERE id = ?1";
        Query query(db_, sql);
        query.bind(1, id);
        // The delete has no ?2, and binding one would fail with SQLITE_RANGE, so a delete must
        // come with a null text.
        if (text != nullptr) {
            query.bind(2, text->c_str());
        }
        if (!query.run()) {
            return fail(query.rc(), std::string(doing) + " item " + id_text(id));
        }
        // An update or delete that matches no row still succeeds in SQLite, so the row count is
        // what reveals a missing item. It must be asked before count_change(), whose own insert
        // would replace the number. Rows removed by the cascade are not in it.
        if (sqlite3_changes(db_) == 0) {
            return missing(std::string(doing) + " item " + id_text(id) + ": no such item");
        }
        return count_change(counted, doing);
    }

    ZtDbSqlStatus insert_item(const ZtDbSqlItemKey* parent, const char* name, const char* type,
                              const char* payload, std::int64_t& id) override {
        // This is where the schema gets made, so a file has no tables until its first insert. The
        // statements are all IF NOT EXISTS, so later inserts pass over them, and inside a
        // transaction they are rolled back with it.
        ZtDbSqlStatus status = make_schema("cannot append");
        if (!status.ok()) {
            return status;
        }
        if (parent != nullptr) {
            Query exists(db_, "SELECT 1 FROM tally_items WHERE id = ?1");
            if (!exists.bind(1, parent->id()).row()) {
                return exists.failed()
                           ? fail(exists.rc(), "cannot append")
                           : missing("cannot append: no table item " + id_text(parent->id()));
            }
        }
        // The new item goes last among its siblings: positions 1, 2 and 5 give 6, and no siblings
        // give 0 + 1 = 1. For a top-level item ?1 stays unbound, hence NULL, and IS matches the
        // rows with a NULL parent, where = would match none.
        Query query(db_, "INSERT INTO tally_items(parent, name, type, payload, position) "
                         "VALUES(?1, ?2, ?3, ?4, (SELECT coalesce(max(position), 0) + 1 FROM "
                         "tally_items WHERE parent IS ?1))");
        if (parent != nullptr) {
            query.bind(1, parent->id());
        }
        if (!query.bind(2, name).bind(3, type).bind(4, payload).run()) {
            return fail(query.rc(), "cannot append");
        }
        // Must come before count_change(): the first change of a table inserts a row into
        // tally_counts, which moves the last rowid. For the first entry under table 3 this would
        // then give 3 in place of the entry's id.
        id = sqlite3_last_insert_rowid(db_);
        // A top-level insert raises no count; the new table has no count row, which
        // table_version() reads as 0.
        return parent != nullptr ? count_change(parent->id(), "cannot append") : ZtDbSqlStatus();
    }

    ZtDbSqlStatus list_children(const ZtDbSqlItemKey* parent, const ChildNameVisitor& visit,
                                bool with_names) override {
        (void)with_names;
        if (!stored()) {
            return ZtDbSqlStatus();
        }
        Query query(db_, "SELECT id, name FROM tally_items WHERE parent IS ?1 ORDER BY position");
        if (parent != nullptr) {
            query.bind(1, parent->id());
        }
        while (query.row()) {
            const std::string name = query.text(1);
            // A visitor that returns false ends the walk early, and that is a success. Names are
            // read and passed whatever with_names says.
            if (!visit(query.number(0), name.c_str(), name.size())) {
                return ZtDbSqlStatus();
            }
        }
        return query.failed() ? fail(query.rc(), "cannot list the children") : ZtDbSqlStatus();
    }

    ZtDbSqlStatus count_children(const ZtDbSqlItemKey* parent, std::uint64_t& count) override {
        count = 0;
        if (!stored()) {
            return ZtDbSqlStatus();
        }
        Query query(db_, "SELECT count(*) FROM tally_items WHERE parent IS ?1");
        if (parent != nullptr) {
            query.bind(1, parent->id());
        }
        // An aggregate without GROUP BY gives one row even when nothing matches, so no row here
        // means a failure, not a count of zero.
        if (!query.row()) {
            return fail(query.rc(), "cannot count the children");
        }
        count = static_cast<std::uint64_t>(query.number(0));
        return ZtDbSqlStatus();
    }

    ZtDbSqlStatus find_child(const ZtDbSqlItemKey* parent, const ZtString& name,
                             std::int64_t& id) override {
        const std::string missing_name = "no item named " + std::string(name.c_str());
        if (!stored()) {
            return missing(missing_name);
        }
        // Nothing in the schema keeps sibling names unique; among duplicates the one with the
        // lowest position is taken.
        Query query(db_, "SELECT id FROM tally_items WHERE parent IS ?1 AND name = ?2 "
                         "ORDER BY position LIMIT 1");
        if (parent != nullptr) {
            query.bind(1, parent->id());
        }
        if (!query.bind(2, name.c_str()).row()) {
            return query.failed() ? fail(query.rc(), "cannot find a child") : missing(missing_name);
        }
        id = query.number(0);
        return ZtDbSqlStatus();
    }

    // Ids are added after whatever the vector already holds, in no promised order. Finding none is
    // a success here, unlike in find_child().
    ZtDbSqlStatus find_named(const ZtDbSqlItemKey* parent, const ZtString& name,
                             std::vector<std::int64_t>& ids) override {
        if (!stored()) {
            return ZtDbSqlStatus();
        }
        Query query(db_, "SELECT id FROM tally_items WHERE parent IS ?1 AND name = ?2");
        if (parent != nullptr) {
            query.bind(1, parent->id());
        }
        query.bind(2, name.c_str());
        while (query.row()) {
            ids.push_back(query.number(0));
        }
        return query.failed() ? fail(query.rc(), "cannot find by name") : ZtDbSqlStatus();
    }

    ZtDbSqlStatus find_table_item(const ZtString& name, std::int64_t& id) override {
        if (!stored()) {
            return missing(std::string());
        }
        // The type is part of the condition, so a top-level item of another type with the same
        // name is not taken for a table.
        Query query(db_, "SELECT id FROM tally_items WHERE parent IS NULL AND type = ?1 AND "
                         "name = ?2 ORDER BY position LIMIT 1");
        if (!query.bind(1, table_tag()).bind(2, name.c_str()).row()) {
            return query.failed() ? fail(query.rc(), "cannot find the table") : missing("");
        }
        id = query.number(0);
        return ZtDbSqlStatus();
    }

    ZtDbSqlStatus insert_table_item(const ZtString& name, std::int64_t& id, bool& made) override {
        made = false;
        ZtDbSqlStatus status = find_table_item(name, id);
        // Only NOT_FOUND leads on to the insert; a found table or a real failure returns as it is,
        // with made still false. A file without the schema also answers NOT_FOUND, and
        // insert_item() then creates the tables.
        if (status.ok() || status.code() != ZtResult::NOT_FOUND) {
            return status;
        }
        status = insert_item(nullptr, name.c_str(), table_tag(), "", id);
        made = status.ok();
        return status;
    }

    ZtDbSqlStatus list_tables(std::vector<std::string>& names) override {
        // A file without the schema answers NOT_FOUND, while one that has the schema but holds no
        // tables gives success and no names.
        if (!stored()) {
            return missing("no tables in " + path_);
        }
        Query query(db_, "SELECT name FROM tally_items WHERE parent IS NULL AND type = ?1 "
                         "ORDER BY position");
        query.bind(1, table_tag());
        while (query.row()) {
            names.push_back(query.text(0));
        }
        return query.failed() ? fail(query.rc(), "cannot list the tables") : ZtDbSqlStatus();
    }

    ZtDbSqlStatus delete_child_rows(std::int64_t parent) override {
        Query query(db_, "DELETE FROM tally_items WHERE parent = ?1");
        if (!query.bind(1, parent).run()) {
            return fail(query.rc(), "cannot delete the entries");
        }
        // The count goes up by one for the whole call, however many rows went, and also when there
        // were none.
        return count_change(parent, "cannot delete the entries");
    }

    const char* entry_tag() const override {
        return "TallyEntry";
    }
    // This text is stored in the type column and compared by find_table_item() and list_tables(),
    // so changing it would hide the tables in files written before.
    const char* table_tag() const override {
        return "TallyTable";
    }

    ZtDbSqlStatus run_step(Step step) override {
        // IMMEDIATE takes the write lock at the start, so a competing writer shows up here, after
        // the busy timeout, and not at a later write halfway through. A read-only connection
        // cannot take that lock and begins DEFERRED.
        const char* sql = step == Step::BEGIN ? (read_only_ ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE")
                                              : step_sql(step);
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            return fail(rc, step_doing(step));
        }
        // Only steps that open a level count, and only once they succeed: BEGIN gives 1, a
        // SAVEPOINT inside it 2. level_ended() sets the depth on the way back.
        depth_ += step == Step::BEGIN || step == Step::SAVEPOINT ? 1 : 0;
        return ZtDbSqlStatus();
    }
    bool transaction_gone() const override {
        // SQLite is in autocommit mode exactly when no transaction is open, so this also notices a
        // rollback that SQLite made by itself after an error.
        return db_ == nullptr || sqlite3_get_autocommit(db_) != 0;
    }
    ZtDbSqlStatus level_ended(bool committed, int depth, bool failed) override {
        (void)committed;
        (void)failed;
        depth_ = depth;
        return ZtDbSqlStatus();
    }

    // The table's count of changes, which every change of it raises: on this client's own
    // connection, in its own transaction; on a second one that sees committed changes alone
    // when built to leave them out.
    ZtDbSqlStatus table_version(const ZtDbSqlItemKey* table, std::int64_t& version) override {
        version = 0;
        if (table == nullptr || !stored()) {
            return table == nullptr ? ZtDbSqlStatus() : missing("no table item");
        }
        {
            // Asked on db_ in both builds, so a table made in the open transaction is found even
            // when its count is then read elsewhere.
            Query exists(db_, "SELECT 1 FROM tally_items WHERE id = ?1");
            if (!exists.bind(1, table->id()).row()) {
                return exists.failed() ? fail(exists.rc(), "cannot read the table's version")
                                       : missing("no table item " + id_text(table->id()));
            }
        }
#ifdef ZTDB_TALLY_LEAVES_OUT_OWN_CHANGES
        sqlite3* reader = reader_;
#else
        sqlite3* reader = db_;
#endif
        Query query(reader, "SELECT changes FROM tally_counts WHERE tbl = ?1");
        // A table with no count row has version 0. A reader that cannot see tally_counts yet gets
        // a prepare error, which no_counts() lets pass as 0 too. After the first append in a new
        // file, still uncommitted, db_ reads 1 while a second connection reads 0.
        if (query.bind(1, table->id()).row()) {
            version = query.number(0);
        } else if (query.failed() && !no_counts(reader)) {
            return fail(query.rc(), "cannot read the table's version");
        }
        return ZtDbSqlStatus();
    }

private:
    // Whether the engine's tables are in the file yet: reads of a file without them answer
    // as for an empty database.
    bool stored() const {
        Query query(db_, "SELECT 1 FROM sqlite_master WHERE name = 'tally_items'");
        return query.row();
    }
    static bool no_counts(sqlite3* db) {
        Query query(db, "SELECT 1 FROM sqlite_master WHERE name = 'tally_counts'");
        return !query.row();
    }
    ZtDbSqlStatus make_schema(const std::string& doing) {
        const int rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? ZtDbSqlStatus() : fail(rc, doing);
    }
    ZtDbSqlStatus count_change(std::int64_t table, const char* doing) {
        // The first change of a table inserts the row with 1 and each later one adds 1 to it. It
        // runs on db_, so the count commits or rolls back together with the change it belongs to.
        Query query(db_, "INSERT INTO tally_counts(tbl, changes) VALUES(?1, 1) "
                         "ON CONFLICT(tbl) DO UPDATE SET changes = changes + 1");
        return query.bind(1, table).run() ? ZtDbSqlStatus() : fail(query.rc(), doing);
    }
    static ZtDbSqlStatus missing(const std::string& message) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, message);
    }
    // A failure of SQLite while `doing`: ENDED when SQLite rolled the transaction back.
    ZtDbSqlStatus fail(int rc, const std::string& doing) const {
        // A depth above 0 says a transaction was begun here, and autocommit says none is open now:
        // together they mean that SQLite ended it. With depth 0, autocommit is the normal state
        // and the level is KEPT.
        const Level level = db_ != nullptr && depth_ > 0 && sqlite3_get_autocommit(db_) != 0
                                ? Level::ENDED
                                : Level::KEPT;
        // sqlite3_errmsg() describes the latest call on the connection, so fail() has to run
        // before any other call on db_. Without a connection, only the general text for the code
        // is left.
        const char* why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        return ZtDbSqlStatus::failure(code_of(rc), doing + ": " + why, std::to_string(rc), level);
    }

    sqlite3* db_ = nullptr;
    sqlite3* reader_ = nullptr; // the second connection of the engine that leaves changes out
    std::string path_;
    bool read_only_ = false;
    // Levels of transaction open, as run_step() and level_ended() report them; only fail() reads
    // it.
    int depth_ = 0;
};

} // namespace

// C linkage and default visibility keep the symbol unmangled and exported from a shared library,
// so it can be looked up by this name.
extern "C" __attribute__((visibility("default"))) void
ztdb_register_engines(ZtDbRegistry* registry) {
    ZtDbRegistry::Engine engine;
    engine.name = kName;
    // The scheme follows from the name, "tally:" or "broken-tally:", so the two builds register
    // under different schemes.
    engine.schemes = {std::string(kName) + ":"};
    engine.strip_scheme = true;
    engine.local_files = true;
    registry->add_sql_engine(std::move(engine), [] {
        // Each call makes a new object with a driver of its own, so connections and transaction
        // depth are not shared between databases opened through the engine.
        return std::make_unique<ZtDbSqlObj>(kClassName, "tally", std::make_unique<TallyDriver>());
    });
}
