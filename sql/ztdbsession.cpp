/*
 * Supplies the answers a session gives where its module overrides nothing. Appends, slot walks and
 * payload replacement are built from the module's own table(), db() and make_entry(), while the
 * reads of stored entries, the checks and the change feed refuse with NOT_SUPPORTED. Refusals
 * first reset what they would have filled in, so no stale value survives a call. The version stays
 * at 0, which makes read_state() find every stand unchanged.
 */
#include "ztdbsession_i.h"

#include "ztdbquoting_i.h"

ZtDbSession::ZtDbSession() = default;

ZtDbSession::~ZtDbSession() = default;

ZtResult ZtDbSession::wait_for_primary(int ms) {
    (void)ms;
    return ZtResult();
}

bool ZtDbSession::has_feature(ZtDbFeature) const {
    return false;
}

std::size_t ZtDbSession::append_rows(const Row* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The index of the refused row is also the number appended before it: a refusal at i = 2
        // answers 2, and rows 0 and 1 stay in the caller's transaction.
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
    ZtDbObjectTable& slots = table();
    for (std::uint64_t i = 0; i < slots.size(); ++i) {
        const ZtDbItemKey* key = slots.get_itemkey_by_index(static_cast<unsigned int>(i));
        // An empty slot has no key to ask a name for, so the visitor gets null and an empty
        // string. The name is a temporary that ends with the call.
        visit(i, key, key != nullptr ? db().get_name(key).c_str() : "");
    }
    return ZtResult();
}

ZtResult ZtDbSession::check(std::vector<std::string>& problems) {
    // An empty list does not by itself mean a sound database; the result has to be read as well.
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

bool ZtDbSession::open_table() {
    return load();
}

ZtResult ZtDbSession::count_stored(std::uint64_t& count) {
    count = 0;
    return ZtResult(ZtResult::NOT_SUPPORTED);
}

ZtResult ZtDbSession::find_stored(const std::string&, bool& found, std::uint64_t& index,
                                  std::unique_ptr<ZtDbItemKey>& key) {
    found = false;
    index = 0;
    key.reset();
    return ZtResult(ZtResult::NOT_SUPPORTED);
}

ZtResult ZtDbSession::visit_stored(const SlotVisitor&) {
    return ZtResult(ZtResult::NOT_SUPPORTED);
}

ZtResult ZtDbSession::rank_stored(const ZtDbItemKey&, bool& found, std::uint64_t& index) {
    found = false;
    index = 0;
    return ZtResult(ZtResult::NOT_SUPPORTED);
}

ZtResult ZtDbSession::entry_at_stored(std::uint64_t, bool& found,
                                      std::unique_ptr<ZtDbItemKey>& key) {
    found = false;
    key.reset();
    return ZtResult(ZtResult::NOT_SUPPORTED);
}

ZtResult ZtDbSession::read_version(std::uint64_t& version, std::string&) {
    // Answers ok, not NOT_SUPPORTED, so that read_state() can go on to compare versions.
    version = 0;
    return ZtResult();
}

ZtResult ZtDbSession::read_state(const Stand& stand, Stand& now, std::uint64_t& stable,
                                 std::string& error) {
    // `now` must not be the same object as `stand`, which is still read after this reset.
    now = Stand();
    stable = 0;
    const ZtResult result = read_version(now.version, error);
    // With a stand at version 7, reading 7 copies its marks back; reading 8 leaves `now` with the
    // version alone and `stable` at 0, so no entry counts as still in place.
    if (result.ok() && now.version == stand.version) {
        now = stand;
        stable = UINT64_MAX; // nothing moved
    }
    return result;
}

ZtDbSession::Check ZtDbSession::last_check() const {
    Check passed;
    // `made` stays false, which tells a change that ran unchecked from one whose check held.
    passed.passed = true;
    return passed;
}

std::string ZtDbSession::table_name() {
    return quoted_name(table().get_name().c_str());
}

std::string ZtDbSession::quoted_name(const std::string& name) {
    return ztdb::quote(name);
}

ZtResult ZtDbSession::feed_begin(Stand& stand, std::uint64_t& entries, std::string& notice) {
    stand = Stand();
    entries = 0;
    notice.clear();
    return ZtResult(ZtResult::NOT_SUPPORTED);
}

ZtResult ZtDbSession::feed_take(FeedTake& take, std::string& error) {
    take = FeedTake();
    error = "no table is followed";
    return ZtResult(ZtResult::NOT_SUPPORTED);
}
