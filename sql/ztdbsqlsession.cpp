#include "ztdbsqlsession_i.h"

#include "ztdbsqlentry_i.h"
#include "ztdbquoting_i.h"
#include "ztdbsqlitemkey_i.h"

#include <vector>

ZtDbSession::ZtDbSession() = default;

ZtDbSession::~ZtDbSession() = default;

bool ZtDbSession::has_feature(ZtDbFeature) const {
    return false;
}

std::size_t ZtDbSession::append_rows(const Row* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!table().append_entry(*make_entry(rows[i].first, rows[i].second))) {
            return i;
        }
    }
    return count;
}

bool ZtDbSession::replace_payload(unsigned int index, const std::string& payload) {
    ZtString name;
    table().get_name_by_index(index, name);
    return table().replace_entry(index, *make_entry(name.c_str(), payload));
}

std::string ZtDbSession::missing_table() {
    return "no table " + table_name();
}

ZtResult ZtDbSession::visit_slots(const SlotVisitor& visit) {
    if (!ensure_slots()) {
        return last_load_result();
    }
    ZtDbObjectTable& slots = table();
    for (std::uint64_t i = 0; i < slots.size(); ++i) {
        const ZtDbItemKey* key = slots.get_itemkey_by_index(static_cast<unsigned int>(i));
        visit(i, key, key != nullptr ? db().get_name(key).c_str() : "");
    }
    return ZtResult();
}

ZtResult ZtDbSession::check(std::vector<std::string>& problems) {
    problems.clear();
    return ZtResult(ZtResult::NOT_SUPPORTED);
}

ZtResult ZtDbSession::table_names(std::vector<std::string>& names, std::string& error) {
    names.clear();
    error = "this database cannot list its tables";
    return ZtResult(ZtResult::NOT_SUPPORTED);
}

ZtResult ZtDbSession::reclaim_space(std::string& report) {
    report = "this database cannot reclaim space";
    return ZtResult(ZtResult::NOT_SUPPORTED);
}

ZtResult ZtDbSession::read_version(std::uint64_t& version, std::string&) {
    version = 0;
    return ZtResult();
}

bool ZtDbSession::load_at_version(const std::function<bool()>& load) {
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

bool ZtDbSession::ensure_slots() {
    if (slots_loaded_) {
        return true;
    }
    const std::uint64_t view = loaded_version_;
    if (!load()) {
        return false;
    }
    if (opened_without_slots_) {
        loaded_version_ = view;
        opened_without_slots_ = false;
    }
    return true;
}

bool ZtDbSession::open_table_at_version() {
    // At a version read around the open, as a load is: opening may make the table (in a
    // database nothing outlives), which moves the version.
    return load_at_version([this] { return open_table_without_slots(); });
}

bool ZtDbSession::open_table() {
    const bool opened = open_table_at_version();
    if (opened && !slots_loaded_) {
        opened_without_slots_ = true;
    }
    return opened;
}

bool ZtDbSession::refresh_view() {
    return !slots_loaded_ || load();
}

bool ZtDbSession::open_table_without_slots() {
    return load();
}

ZtResult ZtDbSession::count_entries(std::uint64_t& count) {
    if (!ensure_slots()) {
        return last_load_result();
    }
    count = table().n_valid_entries();
    return ZtResult();
}

ZtResult ZtDbSession::find_entry(const std::string& name, bool& found, std::uint64_t& index) {
    if (!ensure_slots()) {
        return last_load_result();
    }
    const unsigned int at = table().get_index_by_name(name.c_str());
    found = at != NO_INDEX;
    index = found ? at : 0;
    return last_read();
}

ZtResult ZtDbSession::view_size(std::uint64_t& size) {
    if (!slots_loaded_) {
        return count_entries(size);
    }
    size = table().size();
    return ZtResult();
}

std::string ZtDbSession::table_name() {
    return quoted_name(table().get_name().c_str());
}

std::string ZtDbSession::quoted_name(const std::string& name) {
    return ztdb::quote(name);
}

ZtDbSqlSession::ZtDbSqlSession(std::unique_ptr<ZtDbSqlObj> db, const std::string& table)
    : db_(std::move(db)), table_(*this, db_.get(), table.c_str()) {}

ZtDbSqlSession::~ZtDbSqlSession() = default;

ZtResult ZtDbSqlSession::open(const std::string& location, const Options& options) {
    return db_->open_location(location, options);
}

bool ZtDbSqlSession::has_feature(ZtDbFeature feature) const {
    return db_->has_feature(feature);
}

std::unique_ptr<ZtObject> ZtDbSqlSession::make_entry(const std::string& name,
                                                     const std::string& payload) const {
    return std::make_unique<ZtDbSqlEntry>(name.c_str(), payload.c_str());
}

bool ZtDbSqlSession::read_entry(const ZtObject& object, std::string& name,
                                std::string& payload) const {
    const ZtDbSqlEntry* entry = ZtDbSqlEntry::cast(object);
    if (entry == nullptr) {
        return false;
    }
    name = entry->name().c_str();
    payload = entry->payload().c_str();
    return true;
}

std::unique_ptr<ZtDbItemKey> ZtDbSqlSession::make_key(std::int64_t id) const {
    return std::make_unique<ZtDbSqlItemKey>(id);
}

std::size_t ZtDbSqlSession::append_rows(const Row* rows, std::size_t count) {
    if (!db_->has_feature(ZtDbFeature::BULK_APPEND)) {
        return ZtDbSession::append_rows(rows, count);
    }
    std::vector<ZtDbSqlEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.emplace_back(rows[i].first.c_str(), rows[i].second.c_str());
    }
    return table_.append_entries(entries) ? count : 0;
}

std::string ZtDbSqlSession::missing_table() {
    std::vector<std::string> tables;
    std::string text = "no table " + table_name() + " in " + db_->where();
    const ZtResult listed = db_->table_names(tables);
    if (listed.code() == ZtResult::NOT_FOUND) {
        return std::string(db_->last_error().c_str()) + " (a change creates it)";
    }
    if (!listed.ok()) {
        return text + " (cannot list its tables: " + db_->last_error().c_str() + ")";
    }
    if (tables.empty()) {
        return text + " (it has no tables)";
    }
    text += " (its tables:";
    for (const std::string& name : tables) {
        text += " " + quoted_name(name);
    }
    return text + ")";
}

bool ZtDbSqlSession::open_table_at_version() {
    // The table's open reads the version with the table's item, once it exists.
    if (!table_.open_entries()) {
        return false;
    }
    set_slots_loaded(false);
    set_loaded_version(static_cast<std::uint64_t>(table_.load_version().version));
    return true;
}

bool ZtDbSqlSession::open_table_without_slots() {
    if (!table_.open_entries()) {
        return false;
    }
    set_slots_loaded(false);
    return true;
}

ZtResult ZtDbSqlSession::count_entries(std::uint64_t& count) {
    if (slots_loaded()) {
        return ZtDbSession::count_entries(count);
    }
    count = table_.exists() ? db_->n_children(table_.get_table_key()) : 0;
    return db_->last_result();
}

ZtResult ZtDbSqlSession::find_entry(const std::string& name, bool& found, std::uint64_t& index) {
    if (slots_loaded()) {
        return ZtDbSession::find_entry(name, found, index);
    }
    found = false;
    index = 0;
    if (!table_.exists()) {
        return ZtResult();
    }
    return db_->index_of_child_named(table_.get_table_key(), ZtString(name.c_str()), found, index);
}

ZtResult ZtDbSqlSession::visit_slots(const SlotVisitor& visit) {
    std::string name;
    if (!slots_loaded()) {
        // The stored entries in their order, streamed, with a key on the stack for each.
        if (!table_.exists()) {
            return ZtResult();
        }
        std::uint64_t index = 0;
        return db_->for_each_child_name(table_.get_table_key(),
                                        [&](std::int64_t id, const char* text, std::size_t bytes) {
                                            const ZtDbSqlItemKey key(id);
                                            name.assign(text, bytes);
                                            visit(index++, &key, name);
                                            return true;
                                        });
    }
    return table_.visit_slots(
        [&](std::uint64_t index, const ZtDbItemKey* key, const char* text, std::size_t bytes) {
            name.assign(text, bytes);
            visit(index, key, name);
        });
}

ZtResult ZtDbSqlSession::table_names(std::vector<std::string>& names, std::string& error) {
    names.clear();
    ZtResult result = db_->table_names(names);
    if (result.code() == ZtResult::NOT_FOUND) {
        return ZtResult(); // nothing stored yet, so no tables
    }
    error = db_->last_error().c_str();
    return result;
}

ZtResult ZtDbSqlSession::check(std::vector<std::string>& problems) {
    return db_->check_integrity(problems);
}

ZtResult ZtDbSqlSession::read_version(std::uint64_t& version, std::string& error) {
    std::int64_t stored = 0;
    const ZtResult result = table_.version(stored);
    if (!result.ok()) {
        error = db_->last_error().c_str();
        return result;
    }
    version = static_cast<std::uint64_t>(stored);
    return result;
}

void ZtDbSqlSession::defer_version_read() {
    version_deferred_ =
        table_.exists() &&
        db_->defer_version_read(table_.get_table_key(), ZtDbSqlObj::Around::BEFORE_NEXT).ok();
}

ZtResult ZtDbSqlSession::deferred_version(std::uint64_t& version, std::string& error) {
    if (!version_deferred_) {
        return read_version(version, error);
    }
    version_deferred_ = false;
    std::int64_t stored = 0;
    const ZtResult result = db_->deferred_version(ZtDbSqlObj::Around::BEFORE_NEXT, stored);
    if (!result.ok()) {
        error = db_->last_error().c_str();
        return result;
    }
    version = static_cast<std::uint64_t>(stored);
    return result;
}

bool ZtDbSqlSession::replace_payload(unsigned int index, const std::string& payload) {
    return table_.replace_entry(index, ZtDbSqlEntry("", payload.c_str()));
}

bool ZtDbSqlSession::VersionedTable::load_entries() {
    // The table reads its version around the listing; a change of another client's in
    // between loads it again, a few times, and then leaves the view to be seen as stale.
    for (int attempt = 1;; ++attempt) {
        if (!ZtDbSqlTable::load_entries()) {
            return false;
        }
        if (load_version().steady || attempt == 5) {
            owner_.set_loaded_version(static_cast<std::uint64_t>(load_version().version));
            owner_.set_slots_loaded(true);
            return true;
        }
    }
}
