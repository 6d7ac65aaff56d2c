/*
 * Holds the fallbacks of a SQL driver and the fixed texts of its transaction steps. Lookups by
 * name, id or index all walk list_children() with a visitor that counts children and returns false
 * at the match, so their cost grows with the position sought. Optional services such as bulk
 * appends, integrity checks and change feeds refuse with NOT_SUPPORTED and a message.
 * Prefix::mark() picks the positions by which a later read can tell how many leading entries have
 * not moved.
 */
#include "ztdbsqldriver_i.h"

#include <cstring>

ZtDbSqlDriver::~ZtDbSqlDriver() = default;

bool ZtDbSqlDriver::has_feature(ZtDbFeature feature) const {
    return feature == ZtDbFeature::TRANSACTIONS;
}

// `found` and `index` are written on a match alone, so the caller sets `found` to false
// beforehand. With duplicate names the first child in list order wins.
ZtDbSqlStatus ZtDbSqlDriver::child_index(const ZtDbSqlItemKey* parent, const ZtString& name,
                                         bool& found, std::uint64_t& index) {
    const std::size_t bytes = std::strlen(name.c_str());
    std::uint64_t seen = 0;
    const ChildNameVisitor visit = [&](std::int64_t, const char* text, std::size_t length) {
        // Comparing lengths first keeps memcmp() within `text` and stops "ab" from matching "abc".
        if (length == bytes && std::memcmp(text, name.c_str(), bytes) == 0) {
            found = true;
            index = seen;
            return false;
        }
        ++seen;
        return true;
    };
    return list_children(parent, visit, true);
}

ZtDbSqlStatus ZtDbSqlDriver::level_ended(bool committed, int depth, bool failed) {
    (void)committed;
    (void)depth;
    (void)failed;
    return ZtDbSqlStatus();
}

// `doing` is a phrase like those of step_doing(): "cannot commit" gives "cannot commit: the
// transaction failed earlier; roll it back".
std::string ZtDbSqlDriver::failed_earlier(const std::string& doing) const {
    return doing + ": the transaction failed earlier; roll it back";
}

ZtDbSqlStatus ZtDbSqlDriver::load_table(const ZtString& name, TableLoad& load) {
    (void)name;
    (void)load;
    return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED, "this driver loads no table itself");
}

ZtDbSqlStatus ZtDbSqlDriver::find_table_version(const ZtString& name, std::int64_t& table,
                                                std::int64_t& version, Prefix& prefix) {
    (void)name;
    (void)table;
    (void)version;
    (void)prefix;
    return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED, "this driver finds no table itself");
}

ZtDbSqlStatus ZtDbSqlDriver::read_table_item(TableLoad&, bool) {
    return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED, "tables are read by the layer");
}

ZtDbSqlStatus ZtDbSqlDriver::append_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                                            const ZtDbSqlItemKey* parent,
                                            std::vector<std::int64_t>& ids) {
    (void)entries;
    (void)parent;
    (void)ids;
    // `ids` is left as it was, so the status must be looked at before any id is used.
    return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED,
                                  "this driver appends no entries at once");
}

ZtDbSqlStatus ZtDbSqlDriver::check_integrity(std::vector<std::string>& problems) {
    problems.clear();
    return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED,
                                  "this database cannot check its stored data");
}

ZtDbSqlStatus ZtDbSqlDriver::reclaim_space(std::string& report) {
    report = "this database cannot reclaim space";
    return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED, report);
}

ZtDbSqlStatus ZtDbSqlDriver::watch(const ZtDbSqlItemKey&, FeedBase& base) {
    base = FeedBase();
    return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED,
                                  "this database does not tell of other clients' changes");
}

ZtDbSqlStatus ZtDbSqlDriver::watch_again(FeedBase& base) {
    // The default watch() ignores its key, so id 0 merely fills the argument; a driver whose
    // watch() reads the key needs its own version of this method.
    return watch(ZtDbSqlItemKey(0), base);
}

ZtDbSqlStatus ZtDbSqlDriver::take_changes(FeedTake& take) {
    take = FeedTake();
    return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED, "no table is followed");
}

const char* ZtDbSqlDriver::step_sql(Step step) noexcept {
    // Indexed by the value of Step, so the order here and in step_doing() must follow the
    // enumerators. The first step, beginning a transaction, has no fixed text and yields null,
    // which the caller must handle. One savepoint name serves nested levels where the engine
    // stacks equal names, as SQLite and PostgreSQL do: RELEASE and ROLLBACK TO then act on the
    // innermost.
    static const char* const texts[] = {nullptr,
                                        "COMMIT",
                                        "ROLLBACK",
                                        "SAVEPOINT ztdb_level",
                                        "RELEASE ztdb_level",
                                        "ROLLBACK TO ztdb_level"};
    return texts[static_cast<int>(step)];
}

const char* ZtDbSqlDriver::step_doing(Step step) noexcept {
    static const char* const doing[] = {
        "cannot begin a transaction",        "cannot commit", "cannot roll back",
        "cannot begin a nested transaction", "cannot commit", "cannot roll back"};
    return doing[static_cast<int>(step)];
}

std::string ZtDbSqlDriver::id_text(std::int64_t id) {
    return "#" + std::to_string(id);
}

// The rank counts from 0 and equals the number of children listed before `id`: among ids 5, 9, 12,
// id 9 has rank 1. The names are not needed, hence the false passed last, where child_index()
// passes true.
ZtDbSqlStatus ZtDbSqlDriver::child_rank(const ZtDbSqlItemKey* parent, std::int64_t id, bool& found,
                                        std::uint64_t& rank) {
    found = false;
    rank = 0;
    std::uint64_t seen = 0;
    return list_children(
        parent,
        [&](std::int64_t child, const char*, std::size_t) {
            if (child == id) {
                found = true;
                rank = seen;
                return false;
            }
            ++seen;
            return true;
        },
        false);
}

ZtDbSqlStatus ZtDbSqlDriver::child_at(const ZtDbSqlItemKey* parent, std::uint64_t index,
                                      bool& found, std::int64_t& id) {
    found = false;
    id = 0;
    std::uint64_t seen = 0;
    return list_children(
        parent,
        [&](std::int64_t child, const char*, std::size_t) {
            // The count is compared before it is raised. Among ids 5, 9, 12, index 1 gives 9,
            // while index 3 runs off the end and leaves `found` false.
            if (seen++ == index) {
                found = true;
                id = child;
                return false;
            }
            return true;
        },
        false);
}

ZtDbSqlStatus ZtDbSqlDriver::read_prefix(const ZtDbSqlItemKey*, Prefix& prefix) {
    // Succeeds with a default Prefix, so a driver that cannot tell what moves its entries does not
    // make the caller's read fail.
    prefix = Prefix();
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbSqlDriver::prefix_holds(const ZtDbSqlItemKey*, const Prefix&,
                                          std::uint64_t& stable, Prefix& now) {
    // Zero vouches for no entry, so the caller has to treat all of them as possibly moved.
    stable = 0;
    now = Prefix();
    return ZtDbSqlStatus();
}

// `positions` runs from the last entry backwards, and `count` is the number of entries up to the
// first of them. It may hold just the tail of the table; an empty one leaves no marks.
void ZtDbSqlDriver::Prefix::mark(const std::vector<std::int64_t>& positions, std::uint64_t count) {
    // Every entry of the last 64, then a few further back: an append that commits late lands
    // among the last entries, and the marks before it still hold.
    marks.clear();
    // Steps by one up to 64, then doubles. With 300 entries and all positions given, `back` takes
    // 1 to 64, 128 and 256, and the marks count 300 down to 237, then 173 and 45. The bound on
    // `count` keeps the subtraction below from wrapping, so no mark counts less than 1.
    for (std::size_t back = 1; back <= positions.size() && back <= count;
         back = back < 64 ? back + 1 : back * 2) {
        marks.push_back(Mark{positions[back - 1], count - (back - 1)});
    }
}
