/// @file
/// ZtDbSqlSession: the session of every SQL engine, over a driver's ZtDbSqlObj and the
/// layer's ZtDbSqlTable, so that a driver is usable from any tool by registering only how
/// to make its database object (see ZtDbRegistry::add_sql_engine).
#ifndef ZTDBSQLSESSION_I_H
#define ZTDBSQLSESSION_I_H

#include "ztdbsession_i.h"
#include "ztdbsql_export.h"
#include "ztdbsqlfeed_i.h"
#include "ztdbsqlobj_i.h"
#include "ztdbsqltable_i.h"

#include <memory>
#include <string>

/// The session of every SQL engine: a driver's ZtDbSqlObj, owned, and the layer's table.
class ZTDBSQL_EXPORT ZtDbSqlSession : public ZtDbSession {
public:
    /// Takes `db`, closed; open() opens it.
    explicit ZtDbSqlSession(std::unique_ptr<ZtDbSqlObj> db, const std::string& table);
    ~ZtDbSqlSession() override;

    /// Opens `location` with `options`; on failure last_error() says why.
    ZtResult open(const std::string& location, const Options& options);

    ZtDbObj& db() override { return *db_; }
    /// The layer's table, loaded at a known version.
    ZtDbObjectTable& table() override { return table_; }
    const char* last_error() const override { return db_->last_error().c_str(); }
    int transaction_depth() const override { return db_->transaction_depth(); }
    ZtResult last_result() const override { return db_->last_result(); }
    int primary_wait_ms() const override { return db_->primary_wait(); }
    bool met_no_primary() const override { return db_->met_no_primary(); }
    ZtResult wait_for_primary(int ms) override { return db_->wait_for_primary(ms); }
    bool has_feature(ZtDbFeature feature) const override;

    std::unique_ptr<ZtObject> make_entry(const std::string& name,
                                         const std::string& payload) const override;
    bool read_entry(const ZtObject& object, std::string& name, std::string& payload) const override;
    std::unique_ptr<ZtDbItemKey> make_key(std::int64_t id) const override;
    /// All rows in one bulk append (ZtDbSqlTable::append_entries): `count` or 0.
    std::size_t append_rows(const Row* rows, std::size_t count) override;

    bool table_exists() const override { return table_.exists(); }
    /// The table among the tables there are.
    std::string missing_table() override;
    /// The loaded slots, with the names streamed from one ordered query.
    ZtResult visit_slots(const SlotVisitor& visit) override;
    ZtResult last_read() const override { return table_.last_read(); }
    ZtResult check(std::vector<std::string>& problems) override;
    /// The table items of the database; none where nothing is stored yet.
    ZtResult table_names(std::vector<std::string>& names, std::string& error) override;
    ZtResult reclaim_space(std::string& report) override { return db_->reclaim_space(report); }
    /// The layer's table empties itself in one transaction of its own.
    bool empties_whole() const override { return true; }
    void interrupt() noexcept override { db_->interrupt(); }
    void prepare_interrupt() override { db_->prepare_interrupt(); }

    void discard_from(std::uint64_t index) override { table_.discard_from(index); }
    /// The slots loaded at a version read around the listing, in its round trip where the
    /// driver can; a change of another client's in between loads them again, a few times.
    bool load() override;
    ZtResult last_load_result() const override { return table_.last_result(); }
    /// The table's item found with its version (ZtDbSqlTable::open_entries()).
    bool open_table() override;

    /// Every SQL engine answers from the database itself.
    bool answers_without_slots() const override { return true; }
    /// The database's count of the table's children; 0 while the table does not exist.
    ZtResult count_stored(std::uint64_t& count) override;
    /// ZtDbSqlObj::index_of_child_named(), with the entry's key.
    ZtResult find_stored(const std::string& name, bool& found, std::uint64_t& index,
                         std::unique_ptr<ZtDbItemKey>& key) override;
    /// The stored entries in their order, streamed from one ordered query.
    ZtResult visit_stored(const SlotVisitor& visit) override;
    /// The entry's index among the table's children as stored now
    /// (ZtDbSqlObj::index_of_child()).
    ZtResult rank_stored(const ZtDbItemKey& key, bool& found, std::uint64_t& index) override;
    /// ZtDbSqlObj::child_at_index(), with the entry's key.
    ZtResult entry_at_stored(std::uint64_t index, bool& found,
                             std::unique_ptr<ZtDbItemKey>& key) override;
    ZtResult read_version(std::uint64_t& version, std::string& error) override;
    /// Without reading the name: the layer's replace keeps it.
    bool replace_payload(unsigned int index, const std::string& payload) override;

    /// The driver's database object.
    ZtDbSqlObj& sql() noexcept { return *db_; }

protected:
    /// With the driver's next statement (ZtDbSqlObj::defer_version_read()).
    void defer_version_read() override;
    ZtResult deferred_version(std::uint64_t& version, std::string& error) override;
    bool deferred_version_ready() const override {
        return version_deferred_ && db_->deferred_version_ready(ZtDbSqlObj::Around::BEFORE_NEXT);
    }
    /// The version with whether the stand's prefix holds, in one snapshot where the driver
    /// can (ZtDbSqlObj::read_state()).
    ZtResult read_state(const Stand& stand, Stand& now, std::uint64_t& stable,
                        std::string& error) override;
    void defer_state_read(const Stand& stand) override;
    ZtResult deferred_state(const Stand& stand, Stand& now, std::uint64_t& stable,
                            std::string& error) override;
    /// Armed on the driver's database object (ZtDbSqlObj::expect()), in the change's own
    /// statement where the driver can.
    void expect(const Check& check) override;
    Check last_check() const override;
    /// The driver's (ZtDbSqlObj::watch()), each change told by its index through the layer's
    /// copy of the table's order (ZtDbSqlFeed), which a change it cannot place reads again.
    ZtResult feed_begin(Stand& stand, std::uint64_t& entries, std::string& notice) override;
    int feed_descriptor() const override;
    int feed_wait_ms() const override;
    bool feed_pending() override;
    ZtResult feed_take(FeedTake& take, std::string& error) override;
    void feed_end() override;

private:
    // The layer's table, loaded at a known version however its load is called.
    class VersionedTable : public ZtDbSqlTable {
    public:
        VersionedTable(ZtDbSqlSession& owner, ZtDbSqlObj* db, const ZtString& name)
            : ZtDbSqlTable(db, name), owner_(owner) {}
        bool load_entries() override;

    private:
        ZtDbSqlSession& owner_;
    };

    /// What the table's last load or open read, as a stand.
    void stand_on_load();

    std::unique_ptr<ZtDbSqlObj> db_;
    VersionedTable table_;
    Check expected_;                    // the check armed last, to tell what it found
    std::unique_ptr<ZtDbSqlFeed> feed_; // the followed table's order, while a view follows it
    bool version_deferred_ = false;     // the driver holds a version read for this session
};

#endif
