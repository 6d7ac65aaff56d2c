/*
 * Adapts a driver's database object and the layer's table to the session interface, turning
 * session requests into calls on db_ or table_ and their results back into session types. A load
 * or open leaves the version it read in table_, and that becomes the session's stand, which later
 * state reads hand to the driver. A deferred read is a pair of calls: the first sets
 * version_deferred_, the second collects the answer and clears it. Likewise expect() goes before a
 * change and last_check() after it. Following a table runs from feed_begin() through feed_take()
 * to feed_end(), with feed_ non-null in between.
 */
#include "ztdbsqlsession_i.h"

#include "ztdbsqlentry_i.h"
#include "ztdbsqlitemkey_i.h"

#include <vector>

// The table gets a raw pointer to the object that db_ owns, so db_ must stay declared before
// table_: members are built in declaration order, and db_.get() has to see the moved-in pointer.
// Destruction runs in reverse, so the table goes while its database object still exists.
ZtDbSqlSession::ZtDbSqlSession(std::unique_ptr<ZtDbSqlObj> db, const std::string& table)
    : db_(std::move(db)), table_(*this, db_.get(), table.c_str()) {}

ZtDbSqlSession::~ZtDbSqlSession() {
    // The watch is ended here, in the body, because db_ is still alive; a session that follows
    // nothing has no watch to end.
    if (feed_) {
        db_->unwatch();
    }
}

ZtResult ZtDbSqlSession::open(const std::string& location, const Options& options) {
    return db_->open_location(location, options);
}

bool ZtDbSqlSession::has_feature(ZtDbFeature feature) const {
    // The layer makes every checked change a transaction of its own (ZtDbSqlObj::expect()).
    return feature == ZtDbFeature::CHECKED_CHANGES || db_->has_feature(feature);
}

std::unique_ptr<ZtObject> ZtDbSqlSession::make_entry(const std::string& name,
                                                     const std::string& payload) const {
    return std::make_unique<ZtDbSqlEntry>(name.c_str(), payload.c_str());
}

// Returns false for an object that is not an SQL entry, and then leaves name and payload
// untouched.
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

// With the driver's bulk append the result is all or nothing: for 500 rows it is 500 or 0, never a
// part. Without it the base class does the appending and its count is returned.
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
    // This case is told apart before the general failure below, because here the driver's own
    // message replaces the text built so far instead of being added to it.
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

ZtResult ZtDbSqlSession::table_names(std::vector<std::string>& names, std::string& error) {
    names.clear();
    ZtResult result = db_->table_names(names);
    // The default result returned here counts as success with names empty, so a caller sees a
    // database with nothing stored as one with no tables, and error is left as it was.
    if (result.code() == ZtResult::NOT_FOUND) {
        return ZtResult(); // nothing stored yet, so no tables
    }
    error = db_->last_error().c_str();
    return result;
}

ZtResult ZtDbSqlSession::check(std::vector<std::string>& problems) {
    return db_->check_integrity(problems);
}

// On failure version keeps the caller's value and error gets the driver's message.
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
    // The flag is set only if the table exists and the driver accepts the request. In either other
    // case it becomes false, which also drops a leftover from an earlier request, and
    // deferred_version() then reads the version directly.
    version_deferred_ =
        table_.exists() &&
        db_->defer_version_read(table_.get_table_key(), ZtDbSqlObj::Around::BEFORE_NEXT).ok();
}

ZtResult ZtDbSqlSession::deferred_version(std::uint64_t& version, std::string& error) {
    if (!version_deferred_) {
        return read_version(version, error);
    }
    // Cleared before the result is known, so one deferred read is collected at most once: after a
    // failure too, the next call makes a direct read.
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

// The call reaches VersionedTable::load_entries(), so the session's stand is set there and needs
// no step here.
bool ZtDbSqlSession::load() {
    return table_.load_entries();
}

bool ZtDbSqlSession::VersionedTable::load_entries() {
    // The table reads its version around the listing; a change of another client's in
    // between loads it again, a few times, and then leaves the view to be seen as stale.
    for (int attempt = 1;; ++attempt) {
        // The qualified name calls the base listing; unqualified, this would call itself. A failed
        // listing ends the loop at once and leaves the session's previous stand in place.
        if (!ZtDbSqlTable::load_entries()) {
            return false;
        }
        // At most five listings are made. If the first two are unsteady and the third is steady,
        // the loop ends at attempt 3; if all five are unsteady, the fifth is kept and still
        // reported as loaded.
        if (load_version().steady || attempt == 5) {
            owner_.stand_on_load();
            return true;
        }
    }
}

bool ZtDbSqlSession::open_table() {
    // The table's open reads the version with the table's item, once it exists.
    if (!table_.open_entries()) {
        return false;
    }
    stand_on_load();
    return true;
}

namespace {

// Converts the driver's version and prefix to a stand; prefix_of() is the way back for the prefix.
// Marks keep their order and values, so a mark with position 10 and count 3 comes back the same. A
// field added to one side must be added in both functions.
ZtDbSession::Stand stand_of(std::int64_t version, const ZtDbSqlObj::Prefix& prefix) {
    ZtDbSession::Stand stand;
    stand.version = static_cast<std::uint64_t>(version);
    stand.prefix = prefix.known;
    stand.removals = prefix.removals;
    for (const ZtDbSqlObj::Prefix::Mark& mark : prefix.marks) {
        stand.marks.push_back(ZtDbSession::Stand::Mark{mark.position, mark.count});
    }
    return stand;
}

ZtDbSqlObj::Prefix prefix_of(const ZtDbSession::Stand& stand) {
    ZtDbSqlObj::Prefix prefix;
    prefix.known = stand.prefix;
    prefix.removals = stand.removals;
    for (const ZtDbSession::Stand::Mark& mark : stand.marks) {
        prefix.marks.push_back(ZtDbSqlObj::Prefix::Mark{mark.position, mark.count});
    }
    return prefix;
}

} // namespace

// Version and prefix are taken from the same load record, so the stand describes one reading. Call
// it only after a load or open that succeeded.
void ZtDbSqlSession::stand_on_load() {
    const ZtDbSqlTable::LoadVersion& read = table_.load_version();
    set_loaded_stand(stand_of(read.version, read.prefix));
}

// The outputs are reset first, so a missing table gives success with a default stand and stable 0.
// After a driver failure, now is still the default stand, not the one passed in.
ZtResult ZtDbSqlSession::read_state(const Stand& stand, Stand& now, std::uint64_t& stable,
                                    std::string& error) {
    stable = 0;
    now = Stand();
    if (!table_.exists()) {
        // A table not made yet holds nothing to move; its version is 0 until it is made.
        return ZtResult();
    }
    std::int64_t version = 0;
    ZtDbSqlObj::Prefix prefix;
    const ZtResult result =
        db_->read_state(table_.get_table_key(), static_cast<std::int64_t>(stand.version),
                        prefix_of(stand), version, stable, prefix);
    if (!result.ok()) {
        error = db_->last_error().c_str();
        return result;
    }
    now = stand_of(version, prefix);
    return result;
}

// Shares version_deferred_ with defer_version_read(), and the flag does not tell which kind was
// deferred. A state deferred here must therefore be collected with deferred_state(), not
// deferred_version().
void ZtDbSqlSession::defer_state_read(const Stand& stand) {
    version_deferred_ =
        table_.exists() &&
        db_->defer_state_read(table_.get_table_key(), static_cast<std::int64_t>(stand.version),
                              prefix_of(stand))
            .ok();
}

// The stand given here is used only when nothing was deferred; otherwise the answer is for the
// stand given to defer_state_read(), so both calls should get the same one.
ZtResult ZtDbSqlSession::deferred_state(const Stand& stand, Stand& now, std::uint64_t& stable,
                                        std::string& error) {
    if (!version_deferred_) {
        return read_state(stand, now, stable, error);
    }
    version_deferred_ = false;
    std::int64_t version = 0;
    ZtDbSqlObj::Prefix prefix;
    const ZtResult result = db_->deferred_state(version, stable, prefix);
    if (!result.ok()) {
        error = db_->last_error().c_str();
        return result;
    }
    now = stand_of(version, prefix);
    return result;
}

// Translates the session's check to the driver's and arms it. The original is kept in expected_,
// because last_check() builds its answer on it.
void ZtDbSqlSession::expect(const Check& check) {
    expected_ = check;
    ZtDbSqlObj::Check armed;
    const ZtDbSqlItemKey* table = ZtDbSqlItemKey::cast(table_.get_table_key());
    const ZtDbSqlItemKey* item = ZtDbSqlItemKey::cast(check.key);
    armed.table = table != nullptr ? table->id() : 0;
    armed.want_rank = check.want_rank;
    armed.keeps_slot = check.keeps_slot;
    armed.item = item != nullptr ? item->id() : 0;
    armed.rank = check.rank;
    switch (check.kind) {
    case Check::Kind::NONE:
        // Without a condition to check, a rank may still be wanted: want_rank false gives NONE,
        // want_rank with want_seen gives OBSERVE, and want_rank alone gives APPEND.
        armed.kind = !check.want_rank  ? ZtDbSqlObj::Check::Kind::NONE
                     : check.want_seen ? ZtDbSqlObj::Check::Kind::OBSERVE
                                       : ZtDbSqlObj::Check::Kind::APPEND;
        break;
    case Check::Kind::VERSION:
        armed.kind = ZtDbSqlObj::Check::Kind::VERSION;
        armed.version = static_cast<std::int64_t>(check.version);
        break;
    case Check::Kind::RANK:
        armed.kind = ZtDbSqlObj::Check::Kind::RANK;
        break;
    }
    // Comes after the switch so that it overrides whatever kind was chosen there; a VERSION check
    // on a table without a key is armed as NONE.
    if (table == nullptr) {
        // The table is made by this change: there is nothing to check it against yet.
        armed.kind = ZtDbSqlObj::Check::Kind::NONE;
    }
    db_->expect(armed);
}

// Starts from the check as it was armed and overlays what the driver found. With made false,
// passed is true whatever the driver's own passed says.
ZtDbSession::Check ZtDbSqlSession::last_check() const {
    const ZtDbSqlObj::Check& made = db_->last_check();
    Check check = expected_;
    check.made = made.made;
    check.passed = !made.made || made.passed; // no check made: nothing refused it
    check.seen = static_cast<std::uint64_t>(made.seen);
    check.after = static_cast<std::uint64_t>(made.after);
    check.made_rank = made.made_rank;
    return check;
}

ZtResult ZtDbSqlSession::count_stored(std::uint64_t& count) {
    count = 0;
    if (!table_.exists()) {
        return ZtResult(); // nothing is stored of a table not made yet
    }
    // The count carries no error itself, so the result is fetched right after it; another database
    // call in between could replace that result.
    count = db_->n_children(table_.get_table_key());
    return db_->last_result();
}

ZtResult ZtDbSqlSession::find_stored(const std::string& name, bool& found, std::uint64_t& index,
                                     std::unique_ptr<ZtDbItemKey>& key) {
    found = false;
    index = 0;
    key.reset();
    if (!table_.exists()) {
        return ZtResult();
    }
    const ZtString wanted(name.c_str());
    ZtResult result = db_->index_of_child_named(table_.get_table_key(), wanted, found, index);
    if (result.ok() && found) {
        // The index and the key come from two separate calls, and the entry may be gone by the
        // second. Setting found from the key keeps the two in agreement: found is true only with a
        // key to return.
        key.reset(db_->find_key(table_.get_table_key(), wanted));
        result = db_->last_result();
        found = key != nullptr;
    }
    return result;
}

ZtResult ZtDbSqlSession::visit_stored(const SlotVisitor& visit) {
    // The stored entries in their order, streamed, with a key on the stack for each.
    if (!table_.exists()) {
        return ZtResult();
    }
    std::string name;
    std::uint64_t index = 0;
    // The index is counted here from 0 in the order the names arrive. The key lives only for one
    // call of visit and the name buffer is reused for the next entry, so a visitor must copy what
    // it wants to keep.
    return db_->for_each_child_name(table_.get_table_key(),
                                    [&](std::int64_t id, const char* text, std::size_t bytes) {
                                        const ZtDbSqlItemKey key(id);
                                        name.assign(text, bytes);
                                        visit(index++, &key, name);
                                        return true;
                                    });
}

// A key of another kind is answered as not found with a successful result, just like a missing
// table.
ZtResult ZtDbSqlSession::rank_stored(const ZtDbItemKey& key, bool& found, std::uint64_t& index) {
    found = false;
    index = 0;
    const ZtDbSqlItemKey* wanted = ZtDbSqlItemKey::cast(&key);
    if (!table_.exists() || wanted == nullptr) {
        return ZtResult();
    }
    return db_->index_of_child(table_.get_table_key(), wanted, found, index);
}

ZtResult ZtDbSqlSession::entry_at_stored(std::uint64_t index, bool& found,
                                         std::unique_ptr<ZtDbItemKey>& key) {
    found = false;
    key.reset();
    if (!table_.exists()) {
        return ZtResult();
    }
    std::int64_t id = 0;
    const ZtResult result = db_->child_at_index(table_.get_table_key(), index, found, id);
    if (result.ok() && found) {
        key = std::make_unique<ZtDbSqlItemKey>(id);
    }
    return result;
}

// One string is refilled for each slot, so a reference to the name does not hold its value past
// the visit.
ZtResult ZtDbSqlSession::visit_slots(const SlotVisitor& visit) {
    std::string name;
    return table_.visit_slots(
        [&](std::uint64_t index, const ZtDbItemKey* key, const char* text, std::size_t bytes) {
            name.assign(text, bytes);
            visit(index, key, name);
        });
}

// The notice is filled only when following is not supported; for other failures the reason stays
// in last_error().
ZtResult ZtDbSqlSession::feed_begin(Stand& stand, std::uint64_t& entries, std::string& notice) {
    stand = Stand();
    entries = 0;
    notice.clear();
    if (!table_.exists()) {
        // Nothing to follow until a change makes it: looked for again at an interval.
        notice = "the table is not made yet";
        return ZtResult(ZtResult::NOT_SUPPORTED);
    }
    ZtDbSqlObj::FeedBase base;
    const ZtResult result = db_->watch(table_.get_table_key(), base);
    if (!result.ok()) {
        if (result.code() == ZtResult::NOT_SUPPORTED) {
            notice = db_->last_error().c_str();
        }
        return result;
    }
    // Created only after the watch has succeeded, since a non-null feed_ is what tells the other
    // feed methods that a watch is running. A feed that already exists is started over from the
    // new base.
    if (!feed_) {
        feed_ = std::make_unique<ZtDbSqlFeed>();
    }
    feed_->start(base);
    stand = stand_of(feed_->version(), feed_->prefix());
    entries = feed_->entries();
    return result;
}

int ZtDbSqlSession::feed_descriptor() const {
    return feed_ ? db_->watch_descriptor() : -1;
}

int ZtDbSqlSession::feed_wait_ms() const {
    return feed_ ? db_->watch_wait_ms() : -1;
}

bool ZtDbSqlSession::feed_pending() {
    return feed_ && db_->watch_pending();
}

// Takes the driver's changes, places them in the copied order as events, and reports the stand and
// entry count after them. When it fails, take holds no usable stand.
ZtResult ZtDbSqlSession::feed_take(FeedTake& take, std::string& error) {
    take = FeedTake();
    if (!feed_) {
        error = "the table is not followed";
        return ZtResult(ZtResult::FAILED);
    }
    ZtDbSqlObj::FeedTake got;
    ZtResult result = db_->take_changes(got);
    if (!result.ok()) {
        error = db_->last_error().c_str();
        return result;
    }
    // Lets the feed fetch a name from the database by item id while it applies changes; false
    // tells it that the name could not be read.
    const ZtDbSqlFeed::NameReader read_name = [this](std::int64_t item, std::string& name) {
        const ZtDbSqlItemKey key(item);
        ZtString stored;
        if (!db_->name_of(&key, stored).ok()) {
            return false;
        }
        name = stored.c_str();
        return true;
    };
    if (got.rebased && !got.base.name.empty()) {
        table_.get_name() = got.base.name.c_str(); // another client may have renamed it
    }
    feed_->apply(got, read_name, take.events);
    if (feed_->lost()) {
        // A change the copy cannot place: the table read again tells what stands.
        ZtDbSqlObj::FeedBase base;
        result = db_->watch_again(base);
        if (!result.ok()) {
            error = db_->last_error().c_str();
            return result;
        }
        FeedEvent event;
        // Asked before start() below, while feed_ still holds the order known so far, because the
        // index relates that order to the new base. The event goes after those already in the
        // list.
        event.index = feed_->kept_by(base);
        take.events.push_back(std::move(event));
        if (!base.name.empty()) {
            table_.get_name() = base.name.c_str();
        }
        feed_->start(base);
    }
    // Read last, so that the stand and count match the feed after either path, changes applied or
    // base read again.
    take.stand = stand_of(feed_->version(), feed_->prefix());
    take.entries = feed_->entries();
    take.notice = got.notice;
    return ZtResult();
}

// Does nothing when no watch is running, so it may be called twice; resetting feed_ also keeps the
// destructor from ending the watch again.
void ZtDbSqlSession::feed_end() {
    if (feed_) {
        db_->unwatch();
        feed_.reset();
    }
}
