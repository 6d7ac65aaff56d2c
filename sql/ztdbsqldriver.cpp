#include "ztdbsqldriver_i.h"

#include <cstring>

ZtDbSqlDriver::~ZtDbSqlDriver() = default;

bool ZtDbSqlDriver::has_feature(ZtDbFeature feature) const {
    return feature == ZtDbFeature::TRANSACTIONS;
}

ZtDbSqlStatus ZtDbSqlDriver::child_index(const ZtDbSqlItemKey* parent, const ZtString& name,
                                         bool& found, std::uint64_t& index) {
    const std::size_t bytes = std::strlen(name.c_str());
    std::uint64_t seen = 0;
    const ChildNameVisitor visit = [&](std::int64_t, const char* text, std::size_t length) {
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

std::string ZtDbSqlDriver::failed_earlier(const std::string& doing) const {
    return doing + ": the transaction failed earlier; roll it back";
}

ZtDbSqlStatus ZtDbSqlDriver::load_table(const ZtString& name, TableLoad& load) {
    (void)name;
    (void)load;
    return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED, "this driver loads no table itself");
}

ZtDbSqlStatus ZtDbSqlDriver::find_table_version(const ZtString& name, std::int64_t& table,
                                                std::int64_t& version) {
    (void)name;
    (void)table;
    (void)version;
    return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED, "this driver finds no table itself");
}

ZtDbSqlStatus ZtDbSqlDriver::append_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                                            const ZtDbSqlItemKey* parent,
                                            std::vector<std::int64_t>& ids) {
    (void)entries;
    (void)parent;
    (void)ids;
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

const char* ZtDbSqlDriver::step_sql(Step step) noexcept {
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
