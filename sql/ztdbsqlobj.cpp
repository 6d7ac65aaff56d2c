/*
 * Carries out the services of a database object over a SQL driver. A typical service checks that
 * the database is open and the keys are of the right class, asks the driver, and passes its status
 * through apply(), which records the outcome in error_ and follows what the failure did to the
 * transaction. Levels are counted here: the first is a transaction, deeper ones are savepoints,
 * and a failed level refuses changes until it is rolled back. A check armed by expect() guards the
 * next single change and is then used up. Reads of a table's version can be asked for ahead and
 * collected after the statement that carries them.
 */
#include "ztdbsqlobj_i.h"

#include "ztdbsqlentry_i.h"
#include "ztdbsqliterator_i.h"
#include "ztdbsqltable_i.h"

#include <cstring>
#include <utility>

const ZtString ZtDbSqlObj::class_name_("ZtDbSqlObj");

ZtDbSqlObj::ZtDbSqlObj(const ZtString& class_name, const char* module_name,
                       std::unique_ptr<ZtDbSqlDriver> driver)
    : driver_class_(class_name), module_name_(module_name), driver_(std::move(driver)) {}

ZtDbSqlObj::~ZtDbSqlObj() = default;

const ZtString& ZtDbSqlObj::class_name() const {
    return driver_class_;
}

const ZtString* ZtDbSqlObj::type() const {
    return &driver_class_;
}

const char* ZtDbSqlObj::module_name() const {
    return module_name_;
}

// The driver's class and this one are matched by the address of their name strings, so an equal
// text in another string is not a match here.
bool ZtDbSqlObj::isA(const ZtString* type) const {
    return type == &driver_class_ || type == &class_name_ || ZtDbObj::isA(type);
}

ZtResult ZtDbSqlObj::open_location(const std::string& location, const ZtDbOpenOptions& options) {
    return opened(driver_->open(location, options));
}

// Shared end of opening: a success, or a failure that left the driver closed, drops the levels and
// the key of the earlier database. Only a success makes a new key, from what the driver then says
// of its location.
ZtResult ZtDbSqlObj::opened(const ZtDbSqlStatus& status) {
    // A driver that refused an option before it closed anything is open as it was.
    if (status.ok() || !driver_->is_open()) {
        forget_levels();
        db_key_.reset();
    }
    if (status.ok()) {
        db_key_ =
            std::make_unique<ZtDbSqlDBKey>(driver_->where().c_str(), !driver_->is_transient());
    }
    return apply(status);
}

// The levels are just forgotten here; no rollback is sent, since the driver is closed by then.
void ZtDbSqlObj::close() {
    driver_->close();
    db_key_.reset();
    forget_levels();
}

bool ZtDbSqlObj::is_open() const noexcept {
    return driver_->is_open();
}

bool ZtDbSqlObj::has_feature(ZtDbFeature feature) const {
    return driver_->has_feature(feature);
}

bool ZtDbSqlObj::is_transient() const {
    return driver_->is_transient();
}

std::string ZtDbSqlObj::where() const {
    return driver_->where();
}

// Two steps for two moments: the driver's interrupt is for a statement that is running, while the
// flag makes check_level() refuse the next change when none was. Relaxed order is enough, as the
// flag hands no other data between threads.
void ZtDbSqlObj::interrupt() noexcept {
    interrupt_requested_.store(true, std::memory_order_relaxed);
    driver_->interrupt();
}

// Has to come before the next command, or a flag left from the last interrupt refuses its changes
// with CANCELLED.
void ZtDbSqlObj::prepare_interrupt() {
    interrupt_requested_.store(false, std::memory_order_relaxed);
    driver_->prepare_interrupt();
}

bool ZtDbSqlObj::interrupt_requested() const noexcept {
    return interrupt_requested_.load(std::memory_order_relaxed);
}

ZtResult ZtDbSqlObj::reclaim_space(std::string& report) {
    return apply(driver_->reclaim_space(report));
}

bool ZtDbSqlObj::is_read_only() const {
    return driver_->is_read_only();
}

int ZtDbSqlObj::primary_wait() const {
    return driver_->primary_wait();
}

// Judged by the code recorded last, so it has to be asked before another service succeeds and
// clears it.
bool ZtDbSqlObj::met_no_primary() const {
    return driver_->met_no_primary(error_.result.code());
}

ZtResult ZtDbSqlObj::wait_for_primary(int ms) {
    return apply(driver_->wait_for_primary(ms));
}

// The one way from a driver's status to this object's state. The level is applied whether or not
// the call succeeded, then the outcome is recorded, so a service can return the result of this
// call directly.
ZtResult ZtDbSqlObj::apply(const ZtDbSqlStatus& status) const {
    apply_level(status.level);
    return status.ok() ? succeed() : fail(status.code(), status.error.message, status.error.native);
}

// ENDED means the engine has no transaction left, so the depth drops to 0 however deep it was. A
// status of any other level than these two changes nothing.
void ZtDbSqlObj::apply_level(ZtDbSqlStatus::Level level) const {
    if (level == ZtDbSqlStatus::Level::ENDED) {
        forget_levels();
    } else if (level == ZtDbSqlStatus::Level::FAILED) {
        // Until its level is rolled back; outside a transaction nothing is left to fail.
        level_failed_ = transaction_depth_ > 0;
    }
}

void ZtDbSqlObj::forget_levels() const {
    transaction_depth_ = 0;
    level_failed_ = false;
}

// Records a failure and returns its code. A code of OK is turned into FAILED, so a failure can
// never read as a success. The driver redacts the message before it is kept, which is why failures
// should go through here. last_error_ follows error_.message, so code that assigns error_ directly
// has to set last_error_ again, as rollback_transaction() and undo_transaction() do.
ZtResult ZtDbSqlObj::fail(ZtResult::CodeID code, const std::string& message,
                          const std::string& native) const {
    error_.result = ZtResult(code == ZtResult::OK ? ZtResult::FAILED : code);
    error_.message = driver_->redact(message);
    error_.native = native;
    last_error_ = error_.message.c_str();
    return error_.result;
}

ZtResult ZtDbSqlObj::succeed() const {
    // Most services succeed after a success: then there is nothing to clear.
    if (!error_.result.ok() || !error_.message.empty() || !error_.native.empty()) {
        error_.result = ZtResult();
        error_.message.clear();
        error_.native.clear();
        last_error_ = "";
    }
    return ZtResult();
}

// The key belongs to this object: the pointer is good until close() or the next opening that drops
// it, and is null while there is none.
const ZtDbDBKey* ZtDbSqlObj::get_db_key() const {
    return db_key_.get();
}

ZtResult ZtDbSqlObj::flush() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ > 0) {
        return fail(ZtResult::FAILED, "cannot flush inside a transaction: commit it first");
    }
    return apply(driver_->flush_committed());
}

ZtResult ZtDbSqlObj::check_open() const {
    return apply(driver_->check_open());
}

// The database is checked before the key, so a closed database is reported as such even with a bad
// key. `id` is written on success only.
ZtResult ZtDbSqlObj::check_key(const ZtDbItemKey* key, std::int64_t& id) const {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    // The cast gives null both for no key and for a key of another class; the message tells the
    // two apart.
    const ZtDbSqlItemKey* sql_key = ZtDbSqlItemKey::cast(key);
    if (sql_key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT,
                    key == nullptr ? "no item key given" : "the key is not a ZtDbSqlItemKey");
    }
    id = sql_key->id();
    return result;
}

// Unlike check_key(), this takes a null parent, which stands for the top items and leaves `key`
// null. A key of another class must be refused here, or its null cast would be taken for the top
// level.
ZtResult ZtDbSqlObj::check_parent(const ZtDbItemKey* parent, const ZtDbSqlItemKey*& key) const {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    key = ZtDbSqlItemKey::cast(parent);
    if (parent != nullptr && key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "the key is not a ZtDbSqlItemKey");
    }
    return result;
}

// Asked before a change, with `doing` as the start of the message, as in "cannot append:
// interrupted". It asks nothing of the database.
ZtResult ZtDbSqlObj::check_level(const char* doing) const {
    if (level_failed_) {
        return fail(ZtResult::FAILED, driver_->failed_earlier(doing));
    }
    // An interrupt that came between two statements stopped none: the changes after it are
    // refused until the next command readies the interrupt again.
    if (interrupt_requested()) {
        return fail(ZtResult::CANCELLED, std::string(doing) + ": interrupted");
    }
    return ZtResult(); // the service that follows sets the outcome
}

ZtResult ZtDbSqlObj::read_item(const ZtDbItemKey* key, Item& item) const {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    return result.ok() ? apply(driver_->fetch_item(id, item)) : result;
}

// Null has two meanings: the read failed, or the item carries a tag that is neither the entry's
// nor the table's. In the second case the recorded outcome is a success.
const ZtString* ZtDbSqlObj::get_type_id(const ZtDbItemKey* key) const {
    Item item;
    if (!read_item(key, item).ok()) {
        return nullptr;
    }
    if (item.type == driver_->entry_tag()) {
        return ZtDbSqlEntry::type_id();
    }
    if (item.type == driver_->table_tag()) {
        return ZtDbSqlTable::type_id();
    }
    return nullptr;
}

// A null type is refused first; otherwise it would equal the null that get_type_id() gives for a
// failed read.
bool ZtDbSqlObj::same_type(const ZtDbItemKey* key, const ZtString* type) const {
    return type != nullptr && get_type_id(key) == type;
}

void ZtDbSqlObj::get_name(const ZtDbItemKey* key, ZtString& name) const {
    name = get_name(key);
}

ZtString ZtDbSqlObj::get_name(const ZtDbItemKey* key) const {
    ZtString name;
    (void)name_of(key, name); // a failure leaves the name empty, as the base answers
    return name;
}

// On failure the name is emptied instead of left as it was, so a caller cannot take an old name
// for this item's.
ZtResult ZtDbSqlObj::name_of(const ZtDbItemKey* key, ZtString& name) const {
    Item item;
    const ZtResult result = read_item(key, item);
    name = result.ok() ? ZtString(item.name.c_str()) : ZtString();
    return result;
}

ZtResult ZtDbSqlObj::table_name_of(const ZtDbItemKey* key, ZtString& name) const {
    Item item;
    ZtResult result = read_item(key, item);
    // The key can be cast and used without a null check here: read_item() succeeded, so
    // check_key() has already found it to be a ZtDbSqlItemKey.
    if (result.ok() && item.type != driver_->table_tag()) {
        result = fail(ZtResult::NOT_FOUND,
                      "item " + ZtDbSqlDriver::id_text(ZtDbSqlItemKey::cast(key)->id()) +
                          " is not a table");
    }
    name = result.ok() ? ZtString(item.name.c_str()) : ZtString();
    return result;
}

// Arms a check for the next change. The outcome fields reset here are results, so values the
// caller left in them must not pass for the check's own. The last outcome is cleared too, so it
// cannot be read as that of the change to come.
void ZtDbSqlObj::expect(const Check& check) {
    last_check_ = Check();
    armed_ = check;
    armed_.made = false;
    armed_.passed = false;
    armed_.seen = 0;
    armed_.after = 0;
    armed_.made_rank = 0;
}

// Both outputs are set before anything can fail: `index` means something only when the call
// succeeded and `found` is true, as index 0 is also the first child.
ZtResult ZtDbSqlObj::index_of_child(const ZtDbItemKey* parent, const ZtDbItemKey* key, bool& found,
                                    std::uint64_t& index) const {
    found = false;
    index = 0;
    const ZtDbSqlItemKey* parent_key = nullptr;
    std::int64_t id = 0;
    ZtResult result = check_parent(parent, parent_key);
    if (result.ok()) {
        result = check_key(key, id);
    }
    return result.ok() ? apply(driver_->child_rank(parent_key, id, found, index)) : result;
}

ZtResult ZtDbSqlObj::child_at_index(const ZtDbItemKey* parent, std::uint64_t index, bool& found,
                                    std::int64_t& id) const {
    found = false;
    id = 0;
    const ZtDbSqlItemKey* parent_key = nullptr;
    const ZtResult result = check_parent(parent, parent_key);
    return result.ok() ? apply(driver_->child_at(parent_key, index, found, id)) : result;
}

// Runs `change` under the check armed for it, if any. Without one the change simply runs. A driver
// that can carry the check gets it and fills it in; otherwise the check, the change and the reads
// after it are made here inside one transaction. `enforced` decides what a check that does not
// pass does: true refuses the change, false lets it run and leaves the verdict in last_check_.
template <class ChangeOf>
ZtResult ZtDbSqlObj::checked(bool enforced, const ChangeOf& change) {
    // Taken out of armed_ before anything runs, so the check serves one change even when that
    // change fails.
    Check check = armed_;
    armed_ = Check();
    last_check_ = Check();
    if (check.kind == Check::Kind::NONE) {
        return change();
    }
    // The driver's slot is filled before the change and emptied after it; a check left there would
    // be applied to the next change as well.
    if (Check* carried = driver_->carried_check()) {
        *carried = check;
        const ZtResult result = change();
        last_check_ = *carried;
        *carried = Check();
        return result;
    }
    // Made here, in the change's transaction: one of this object's own outside the caller's.
    const bool own = transaction_depth_ == 0;
    // With a transaction already open no level is added: the change joins it, and its commit or
    // rollback stays with the caller.
    ZtResult result = own ? begin_transaction() : succeed();
    const ZtDbSqlItemKey table(check.table);
    // An APPEND check passes without a comparison, so the version read is saved and `seen` stays
    // 0.
    if (result.ok() && check.kind != Check::Kind::APPEND) {
        result = table_version(&table, check.seen);
    }
    // As the driver's own check decides (ZtDbSqlDriver::Check).
    check.passed = check.kind == Check::Kind::OBSERVE || check.kind == Check::Kind::APPEND ||
                   (check.kind == Check::Kind::VERSION && check.seen == check.version);
    // Second chance when the version has moved: the change may go on if its item still stands
    // where the view had it. With version 7 expected and 9 seen, item 42 passes if check.rank is 3
    // and its rank now is 3. An item of 0 skips this test.
    if (result.ok() && !check.passed && check.item != 0) {
        const ZtDbSqlItemKey item(check.item);
        bool found = false;
        std::uint64_t rank = 0;
        result = index_of_child(&table, &item, found, rank);
        check.passed = found && rank == check.rank;
    }
    // `made` says that the reads of the check worked, `passed` what they showed; a check can be
    // made and not passed.
    check.made = result.ok();
    if (result.ok() && !check.passed && enforced) {
        result = fail(ZtResult::FAILED, "another client changed the table since the view of it "
                                        "was read: nothing was changed");
    }
    if (result.ok()) {
        result = change();
    }
    if (result.ok() && check.want_rank) {
        // In the change's transaction: the new entry is the last, at the last position.
        Prefix now;
        result = apply(driver_->read_prefix(&table, now));
        std::uint64_t count = now.entries();
        if (result.ok() && !now.known) {
            result = apply(driver_->count_children(&table, count));
        }
        // Ranks count from 0, so with 5 entries the new one has rank 4. The test for 0 keeps the
        // unsigned count from wrapping.
        check.made_rank = count > 0 ? count - 1 : 0;
        check.made_position = now.known && !now.marks.empty() ? now.marks.front().position : 0;
    }
    // Read after the change but before the commit, so `after` includes this change.
    if (result.ok()) {
        result = table_version(&table, check.after);
    }
    // The depth is tested again because a failure may have ended the transaction in the engine,
    // and then there is nothing to close. After an undo the outcome comes from last_result(): the
    // reason for the undo, or the rollback's own failure.
    if (own && transaction_depth_ > 0) {
        const ZtResult ended = result.ok() ? commit_transaction() : undo_transaction();
        result = result.ok() ? ended : last_result();
    }
    last_check_ = check;
    return result;
}

// Common path of rename, replace and delete: `text` is the new name or payload, and null for a
// delete. The key and the level are checked before the armed check is used.
ZtResult ZtDbSqlObj::run_change(Change change, const char* doing, const ZtDbItemKey* key,
                                const ZtString* text) {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    if (result.ok()) {
        result = check_level(doing);
    }
    if (!result.ok()) {
        // The check was meant for this change. Left armed, it would judge a later one it knows
        // nothing of.
        armed_ = Check();
        return result;
    }
    // Has to be told before checked(), which empties armed_ as its first step.
    if (change == Change::DELETE) {
        driver_->removal_keeps_slot(armed_.keeps_slot);
    }
    return checked(true, [&] { return apply(driver_->change_item(change, id, text)); });
}

ZtResult ZtDbSqlObj::set_name(const ZtDbItemKey* key, const char* name) {
    return set_name(key, ZtString(name));
}

ZtResult ZtDbSqlObj::set_name(const ZtDbItemKey* key, const ZtString& name) {
    return run_change(Change::RENAME, "cannot rename", key, &name);
}

// The caller does not own the key: it is kept in parent_keys_, one per parent id, and handed out
// again on the next call. Null is given both for an item without a parent and for a failed read,
// which the recorded outcome tells apart.
ZtDbItemKey* ZtDbSqlObj::parent_key(const ZtDbItemKey* key) const {
    Item item;
    if (!read_item(key, item).ok() || !item.has_parent) {
        return nullptr;
    }
    // operator[] makes an empty slot for an id seen for the first time, which is then filled.
    std::unique_ptr<ZtDbSqlItemKey>& kept = parent_keys_[item.parent];
    if (!kept) {
        kept = std::make_unique<ZtDbSqlItemKey>(item.parent);
    }
    return kept.get();
}

// Makes a new entry that the caller owns, and leaves `object` untouched on failure. The item's
// type is not looked at, so a table's item also comes back as a ZtDbSqlEntry.
ZtResult ZtDbSqlObj::get_object(const ZtDbItemKey* key, ZtObject*& object) const {
    Item item;
    const ZtResult result = read_item(key, item);
    if (result.ok()) {
        object = new ZtDbSqlEntry(ZtString(item.name.c_str()), ZtString(item.payload.c_str()));
    }
    return result;
}

ZtResult ZtDbSqlObj::delete_object(const ZtDbItemKey* key) {
    return run_change(Change::DELETE, "cannot delete", key, nullptr);
}

// A null answer comes with the failure already recorded, so callers return last_result() instead
// of making a message of their own.
const ZtDbSqlEntry* ZtDbSqlObj::entry_of(const ZtObject& object) const {
    const ZtDbSqlEntry* entry = ZtDbSqlEntry::cast(object);
    if (entry == nullptr) {
        fail(ZtResult::INVALID_ARGUMENT, std::string("cannot store a ") +
                                             object.class_name().c_str() + ", only a ZtDbSqlEntry");
    }
    return entry;
}

// Only the payload is written: the name in `object` is ignored, and renaming takes set_name(). The
// key is checked here as well as in run_change(), so that a bad key is reported before an object
// of the wrong class.
ZtResult ZtDbSqlObj::replace_object(const ZtDbItemKey* key, const ZtObject& object) {
    std::int64_t id = 0;
    ZtResult result = check_key(key, id);
    if (!result.ok()) {
        armed_ = Check();
        return result;
    }
    const ZtDbSqlEntry* entry = entry_of(object);
    if (entry == nullptr) {
        armed_ = Check();
        return last_result();
    }
    return run_change(Change::REPLACE, "cannot replace", key, &entry->payload());
}

// A null `table_key` appends a top item. On success `new_key` is a new key the caller owns; on
// failure it is not touched.
ZtResult ZtDbSqlObj::append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                                   ZtDbItemKey* table_key) {
    ZtResult result = check_open();
    const ZtDbSqlEntry* entry = result.ok() ? entry_of(object) : nullptr;
    const ZtDbSqlItemKey* parent = ZtDbSqlItemKey::cast(table_key);
    if (result.ok() && entry != nullptr && table_key != nullptr && parent == nullptr) {
        fail(ZtResult::INVALID_ARGUMENT, "the table key is not a ZtDbSqlItemKey");
        // Clearing the entry sends a bad table key down the same way out as a bad object.
        entry = nullptr;
    }
    if (entry == nullptr) {
        armed_ = Check(); // the check was for this change
        // When the database was open, `result` is still ok here, and the reason lies in the
        // failure entry_of() or the key test recorded.
        return result.ok() ? last_result() : result;
    }
    result = check_level("cannot append");
    std::int64_t id = 0;
    if (result.ok()) {
        // Not enforced: an append displaces no entry the view knows, so it goes ahead, and
        // last_check_ tells whether the view was current.
        result = checked(false, [&] {
            return apply(driver_->insert_item(parent, entry->name().c_str(), driver_->entry_tag(),
                                              entry->payload().c_str(), id));
        });
    } else {
        armed_ = Check();
    }
    if (!result.ok()) {
        return result;
    }
    new_key = new ZtDbSqlItemKey(id);
    return succeed();
}

// Appends all entries or none, and `ids` gets the new ids in the order of `entries`. It is swapped
// in after success, so a failure leaves the caller's vector as it was.
ZtResult ZtDbSqlObj::append_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                                    const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids) {
    const ZtDbSqlItemKey* parent = nullptr;
    ZtResult result = check_parent(table_key, parent);
    // Null entries are looked for before anything is sent, as both ways below rely on there being
    // none.
    for (std::size_t i = 0; result.ok() && i < entries.size(); ++i) {
        if (entries[i] == nullptr) {
            result = fail(ZtResult::INVALID_ARGUMENT, "cannot append a null entry");
        }
    }
    if (result.ok() && driver_->has_feature(ZtDbFeature::BULK_APPEND)) {
        // Sent at once, all or nothing, in a transaction of the driver's own when none is open.
        std::vector<std::int64_t> made;
        result = check_level("cannot append");
        if (result.ok()) {
            result = apply(driver_->append_entries(entries, parent, made));
        }
        if (result.ok()) {
            ids.swap(made);
        }
        return result;
    }
    if (result.ok()) {
        // Inside a caller's transaction this opens a savepoint, so a failure takes back this batch
        // and leaves the caller's earlier changes in place.
        result = begin_transaction();
    }
    if (!result.ok()) {
        return result;
    }
    std::vector<std::int64_t> made;
    made.reserve(entries.size());
    for (std::size_t i = 0; result.ok() && i < entries.size(); ++i) {
        std::int64_t id = 0;
        result =
            apply(driver_->insert_item(parent, entries[i]->name().c_str(), driver_->entry_tag(),
                                       entries[i]->payload().c_str(), id));
        // After a failed insert this adds a meaningless id, but `made` is then dropped unread.
        made.push_back(id);
    }
    if (result.ok()) {
        result = commit_transaction();
    }
    if (!result.ok()) {
        // Undoing keeps the insert's failure as the recorded one, so last_result() reports why the
        // batch failed and not that the rollback worked.
        undo_transaction();
        return last_result();
    }
    ids.swap(made);
    return succeed();
}

// Levels nest: two calls from depth 0 send BEGIN and then SAVEPOINT, leaving a depth of 2. The
// depth rises after the step has succeeded, so a refused begin needs no matching end. A failed
// level or a pending interrupt refuses a new level.
ZtResult ZtDbSqlObj::begin_transaction() {
    ZtResult result = check_open();
    if (result.ok()) {
        result = check_level("cannot begin a nested transaction");
    }
    if (!result.ok()) {
        return result;
    }
    result = run_step(transaction_depth_ == 0 ? Step::BEGIN : Step::SAVEPOINT);
    if (result.ok()) {
        ++transaction_depth_;
    }
    return result;
}

ZtResult ZtDbSqlObj::run_step(Step step) {
    return apply(driver_->run_step(step));
}

// Ends the innermost level: COMMIT at depth 1, RELEASE at any deeper one, whose changes then still
// hang on the levels around it. A failed level cannot be committed and has to be rolled back.
// Interrupts are not tested here.
ZtResult ZtDbSqlObj::commit_transaction() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ == 0) {
        return fail(ZtResult::FAILED, "cannot commit: no transaction is open");
    }
    if (level_failed_) {
        return fail(ZtResult::FAILED, driver_->failed_earlier("cannot commit"));
    }
    result = run_step(transaction_depth_ == 1 ? Step::COMMIT : Step::RELEASE);
    if (result.ok()) {
        // A driver that lost the connection during the commit and found it carried out
        // has forgotten the levels already.
        if (transaction_depth_ > 0) {
            --transaction_depth_;
        }
        // The commit stands whatever the driver meets after it.
        apply_level(driver_->level_ended(true, transaction_depth_, level_failed_).level);
    }
    return result;
}

// Takes back the innermost level. It does not go through check_level(), because it has to work on
// a failed level and after an interrupt: it is the way out of both.
ZtResult ZtDbSqlObj::rollback_transaction() {
    ZtResult result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (transaction_depth_ == 0) {
        return fail(ZtResult::FAILED, "cannot roll back: no transaction is open");
    }
    // Going back to the savepoint also clears a failure met inside this level, so the
    // levels around it go on.
    const bool failed = level_failed_;
    level_failed_ = false;
    if (transaction_depth_ == 1) {
        result = run_step(Step::ROLLBACK);
        // An engine may end the transaction even when the rollback reports an error.
        if (result.ok() || driver_->transaction_gone()) {
            transaction_depth_ = 0;
        }
    } else {
        // In SQL a savepoint outlives a rollback to it, so it is released as well; otherwise the
        // engine would hold one level more than the depth counts. From depth 3 this ends at 2, if
        // both steps work.
        result = run_step(Step::ROLLBACK_TO);
        if (result.ok()) {
            result = run_step(Step::RELEASE);
        }
        if (result.ok()) {
            --transaction_depth_;
        }
    }
    // The level is still open because the rollback did not work, so a failure it carried before
    // counts again and goes on refusing changes.
    if (transaction_depth_ > 0 && !result.ok()) {
        level_failed_ = level_failed_ || failed;
    }
    // A failed rollback is reported with its own message, not with whatever the driver
    // reads after it.
    const ZtDbSqlError kept = error_;
    // The driver is told of the end even after a failed rollback, with the depth that is left. Its
    // status may change the level, but its message replaces the outcome only when the rollback
    // worked.
    const ZtDbSqlStatus ended = driver_->level_ended(false, transaction_depth_, level_failed_);
    if (!kept.result.ok()) {
        apply_level(ended.level);
        error_ = kept;
        last_error_ = error_.message.c_str();
        return kept.result;
    }
    return apply(ended);
}

// Rolls back because of a failure and keeps that failure as the recorded one; a rollback would
// otherwise clear it. The return value is the rollback's, so callers that want the reason read
// last_result(). If the rollback fails too, its own failure stays recorded.
ZtResult ZtDbSqlObj::undo_transaction() {
    if (transaction_depth_ == 0) {
        return error_.result; // the engine ended the levels with the failure, which stands
    }
    const ZtDbSqlError reason = error_;
    const ZtResult result = rollback_transaction();
    if (result.ok()) {
        error_ = reason;
        last_error_ = error_.message.c_str();
    }
    return result;
}

ZtResult ZtDbSqlObj::refuse(ZtResult::CodeID code, const std::string& message) {
    return fail(code, message);
}

// Gathers into a local list and swaps it in at the end, so a listing that breaks off half way
// never reaches the caller.
ZtResult ZtDbSqlObj::child_ids(const ZtDbItemKey* parent, std::vector<std::int64_t>& ids) const {
    const ZtDbSqlItemKey* parent_key = nullptr;
    ZtResult result = check_parent(parent, parent_key);
    std::vector<std::int64_t> found;
    if (result.ok()) {
        result = apply(driver_->list_children(
            parent_key,
            [&found](std::int64_t id, const char*, std::size_t) {
                found.push_back(id);
                return true;
            },
            false));
    }
    if (result.ok()) {
        ids.swap(found);
    }
    return result;
}

// Hands the caller's visitor straight to the driver and keeps no list, so names already visited
// before a failure cannot be taken back.
ZtResult ZtDbSqlObj::for_each_child_name(const ZtDbItemKey* parent,
                                         const ChildNameVisitor& visit) const {
    const ZtDbSqlItemKey* parent_key = nullptr;
    const ZtResult result = check_parent(parent, parent_key);
    return result.ok() ? apply(driver_->list_children(parent_key, visit, true)) : result;
}

ZtResult ZtDbSqlObj::index_of_child_named(const ZtDbItemKey* parent, const ZtString& name,
                                          bool& found, std::uint64_t& index) const {
    found = false;
    index = 0;
    const ZtDbSqlItemKey* parent_key = nullptr;
    const ZtResult result = check_parent(parent, parent_key);
    return result.ok() ? apply(driver_->child_index(parent_key, name, found, index)) : result;
}

// Gives a list because several children may share a name; it is emptied first, so nothing from an
// earlier call remains.
ZtResult ZtDbSqlObj::ids_named(const ZtDbItemKey* parent, const ZtString& name,
                               std::vector<std::int64_t>& ids) const {
    ids.clear();
    const ZtDbSqlItemKey* parent_key = nullptr;
    const ZtResult result = check_parent(parent, parent_key);
    return result.ok() ? apply(driver_->find_named(parent_key, name, ids)) : result;
}

// The ids are read in full before the iterator is made, so a later change does not alter the walk.
// The caller owns the iterator; null means the listing failed.
ZtDbIterator* ZtDbSqlObj::create_iterator(const ZtDbItemKey* parent,
                                          const ZtDbFilter* filter) const {
    std::vector<std::int64_t> ids;
    if (!child_ids(parent, ids).ok()) {
        return nullptr;
    }
    auto* iterator = new ZtDbSqlIterator(*this, parent, std::move(ids));
    iterator->set_filter(filter);
    return iterator;
}

// 0 stands both for no children and for a failed count; the recorded outcome tells which.
std::uint64_t ZtDbSqlObj::n_children(const ZtDbItemKey* parent) const {
    const ZtDbSqlItemKey* parent_key = nullptr;
    std::uint64_t count = 0;
    if (!check_parent(parent, parent_key).ok() ||
        !apply(driver_->count_children(parent_key, count)).ok()) {
        return 0;
    }
    return count;
}

// The caller owns the key. Null covers a refused parent as well as a search without success, with
// the reason recorded.
ZtDbItemKey* ZtDbSqlObj::find_key(const ZtDbItemKey* parent, const ZtString& name) const {
    const ZtDbSqlItemKey* parent_key = nullptr;
    std::int64_t id = 0;
    if (!check_parent(parent, parent_key).ok() ||
        !apply(driver_->find_child(parent_key, name, id)).ok()) {
        return nullptr;
    }
    return new ZtDbSqlItemKey(id);
}

// `table_key` is null unless the table was found, and then it is a new key the caller owns.
ZtResult ZtDbSqlObj::find_table(const ZtString& name, ZtDbItemKey*& table_key) const {
    table_key = nullptr;
    ZtResult result = check_open();
    std::int64_t id = 0;
    if (result.ok()) {
        result = apply(driver_->find_table_item(name, id));
    }
    // A driver may report NOT_FOUND without a word, so the message is made here; one that the
    // driver gave is left as it is.
    if (result.code() == ZtResult::NOT_FOUND && error_.message.empty()) {
        return fail(ZtResult::NOT_FOUND,
                    std::string("no table \"") + name.c_str() + "\" in " + driver_->where());
    }
    if (result.ok()) {
        table_key = new ZtDbSqlItemKey(id);
    }
    return result;
}

// Only NOT_FOUND leads to making the table: any other failure is returned, since it does not show
// that the table is absent.
ZtResult ZtDbSqlObj::find_or_create_table(const ZtString& name, ZtDbItemKey*& table_key) {
    ZtResult result = find_table(name, table_key);
    if (result.code() != ZtResult::NOT_FOUND) {
        return result;
    }
    std::int64_t id = 0;
    bool made = false;
    result = check_level("cannot create a table");
    if (result.ok()) {
        result = apply(driver_->insert_table_item(name, id, made));
    }
    if (!result.ok()) {
        return result;
    }
    // The insert succeeded without making a row, so `id` is not used and the table is looked up
    // again.
    if (!made) {
        return find_table(name, table_key); // another client made it in between
    }
    table_key = new ZtDbSqlItemKey(id);
    return succeed();
}

ZtResult ZtDbSqlObj::table_names(std::vector<std::string>& names) const {
    names.clear();
    const ZtResult result = check_open();
    return result.ok() ? apply(driver_->list_tables(names)) : result;
}

// Wraps the emptying in the driver's preparation, which is told how many rows to expect.
// finish_emptying() answers a preparation that returned true, and runs after the transaction's
// end, whether or not the emptying worked.
ZtResult ZtDbSqlObj::delete_children(const ZtDbItemKey* parent,
                                     const std::vector<std::int64_t>& expected, bool& in_step,
                                     std::uint64_t& deleted) {
    const bool at_once = driver_->prepare_emptying(expected.size());
    const ZtResult result = empty_children(parent, expected, in_step, deleted);
    if (at_once) {
        driver_->finish_emptying();
    }
    return result;
}

// Deletes the children of `parent` if they are exactly `expected`, in the same order. The
// comparison and the deletion share a transaction. A mismatch is no failure: the call succeeds
// with `in_step` false and `deleted` 0.
ZtResult ZtDbSqlObj::empty_children(const ZtDbItemKey* parent,
                                    const std::vector<std::int64_t>& expected, bool& in_step,
                                    std::uint64_t& deleted) {
    deleted = 0;
    in_step = false;
    const ZtDbSqlItemKey* parent_key = nullptr;
    ZtResult result = check_parent(parent, parent_key);
    // check_parent() lets a null parent through as the top level, which must not be emptied here,
    // and its key is used below for the id.
    if (result.ok() && parent_key == nullptr) {
        result = fail(ZtResult::INVALID_ARGUMENT, "no parent item key given");
    }
    if (result.ok()) {
        result = begin_transaction();
    }
    if (!result.ok()) {
        return result;
    }
    // Compared as they stream, so that emptying a large table holds no second list of it.
    std::size_t next = 0;
    bool same = true;
    const ChildNameVisitor compare = [&](std::int64_t id, const char*, std::size_t) {
        // False stops the listing at the first difference. A table longer than `expected` fails
        // here too: with 3 ids expected, a fourth child finds `next` at 3.
        same = next < expected.size() && expected[next] == id;
        ++next;
        return same;
    };
    result = apply(driver_->list_children(parent_key, compare, false));
    // The count is needed for a table that is shorter: with 3, 5, 8 expected and 3, 5 stored, each
    // child matched but `next` is 2.
    in_step = result.ok() && same && next == expected.size();
    if (in_step) {
        result = apply(driver_->delete_child_rows(parent_key->id()));
    }
    // Also reached when the lists differ, where the commit merely closes a level that changed
    // nothing.
    if (result.ok()) {
        result = commit_transaction();
    }
    if (!result.ok()) {
        undo_transaction();
        in_step = false;
        return last_result();
    }
    deleted = in_step ? expected.size() : 0;
    return result;
}

// Asks for a table's version around the next statement, to be collected by deferred_version().
// Asking again for the same side drops the earlier request.
ZtResult ZtDbSqlObj::defer_version_read(const ZtDbItemKey* table_key, Around where) {
    // Nothing is asked of the connection yet: the statement that carries the read will.
    const ZtDbSqlItemKey* key = ZtDbSqlItemKey::cast(table_key);
    if (key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT,
                    table_key == nullptr ? "no item key given" : "the key is not a ZtDbSqlItemKey");
    }
    VersionRead& read = version_read(where);
    read = VersionRead();
    read.table = key->id();
    read.wanted = true;
    // A driver without a slot for the read cannot carry it, and waiting would make it a read after
    // the statement. So it is made now. A read for AFTER_NEXT can wait until it is collected.
    if (where == Around::BEFORE_NEXT && driver_->carried_read(where) == nullptr) {
        read.wanted = false;
        read.done = true;
        // The read's failure is the answer of deferred_version(), not of this call.
        const ZtDbSqlStatus status = driver_->table_version(key, read.version);
        apply_level(status.level);
        if (!status.ok()) {
            read.error = status.error;
        }
    }
    return succeed();
}

// Asks for the version before the next statement, and for how much of `prefix` still holds if that
// is not `expected`. deferred_state() collects both.
ZtResult ZtDbSqlObj::defer_state_read(const ZtDbItemKey* table_key, std::int64_t expected,
                                      const Prefix& prefix) {
    ZtResult result = defer_version_read(table_key, Around::BEFORE_NEXT);
    if (!result.ok()) {
        return result;
    }
    VersionRead& read = version_read(Around::BEFORE_NEXT);
    read.expected = expected;
    // The starting answer is that of an unchanged table: all of the prefix holds and it is still
    // the current one.
    read.prefix = prefix;
    read.now = prefix;
    read.stable = Prefix::kAll;
    if (read.done && read.error.result.ok() && read.version != expected) {
        // Read at once: the prefix is asked at once too, after it.
        read.stable = 0;
        read.now = Prefix();
        if (prefix.known) {
            const ZtDbSqlStatus status = driver_->prefix_holds(ZtDbSqlItemKey::cast(table_key),
                                                               prefix, read.stable, read.now);
            apply_level(status.level);
            if (!status.ok()) {
                read.error = status.error;
            }
        }
    }
    return succeed();
}

// Collects what defer_state_read() asked for, and empties the slot. A finished read is handed
// over, one that no statement carried is made now, and a failed or missing one is left to
// deferred_version(), which records the failure.
ZtResult ZtDbSqlObj::deferred_state(std::int64_t& version, std::uint64_t& stable, Prefix& now) {
    VersionRead& read = version_read(Around::BEFORE_NEXT);
    // Copied because the slot is emptied while its values are still needed.
    const VersionRead taken = read;
    stable = 0;
    now = Prefix();
    if (taken.done && taken.error.result.ok()) {
        read = VersionRead();
        version = taken.version;
        stable = taken.stable;
        now = taken.now;
        return succeed();
    }
    if (!taken.done && taken.wanted) {
        // Nothing carried it: read now.
        read = VersionRead();
        const ZtDbSqlItemKey key(taken.table);
        return read_state(&key, taken.expected, taken.prefix, version, stable, now);
    }
    return deferred_version(Around::BEFORE_NEXT, version);
}

// Reads the version and, if it has moved, how much of `prefix` still holds. An equal version saves
// the second question: the answer is kAll and the prefix as given. With a moved version and an
// unknown prefix, `stable` stays 0.
ZtResult ZtDbSqlObj::read_state(const ZtDbItemKey* table_key, std::int64_t expected,
                                const Prefix& prefix, std::int64_t& version, std::uint64_t& stable,
                                Prefix& now) {
    stable = 0;
    now = Prefix();
    ZtResult result = table_version(table_key, version);
    if (!result.ok()) {
        return result;
    }
    if (version == expected) {
        stable = Prefix::kAll;
        now = prefix;
    } else if (prefix.known) {
        // After the version: the prefix told is of its moment or a later one.
        result = apply(driver_->prefix_holds(ZtDbSqlItemKey::cast(table_key), prefix, stable, now));
    }
    return result;
}

ZtResult ZtDbSqlObj::read_prefix(const ZtDbItemKey* table_key, Prefix& prefix) const {
    prefix = Prefix();
    const ZtDbSqlItemKey* key = ZtDbSqlItemKey::cast(table_key);
    if (key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "no table key given");
    }
    return apply(driver_->read_prefix(key, prefix));
}

// A request lives in the driver's slot when it has one for that side, otherwise in this object's
// pair: 0 for before, 1 for after. Callers need not know which, as both are changed through the
// reference.
ZtDbSqlDriver::VersionRead& ZtDbSqlObj::version_read(Around where) const {
    if (VersionRead* carried = driver_->carried_read(where)) {
        return *carried;
    }
    return version_reads_[where == Around::BEFORE_NEXT ? 0 : 1];
}

bool ZtDbSqlObj::deferred_version_ready(Around where) const {
    return version_read(where).done;
}

ZtResult ZtDbSqlObj::table_version(const ZtDbItemKey* table_key, std::int64_t& version) const {
    return apply(driver_->table_version(ZtDbSqlItemKey::cast(table_key), version));
}

// Good for one answer: the slot is emptied first, so a second call without a new request fails
// with INVALID_ARGUMENT. A carried read that failed is reported here with its own code and
// message. One asked for but not yet made is read now.
ZtResult ZtDbSqlObj::deferred_version(Around where, std::int64_t& version) {
    VersionRead& read = version_read(where);
    const VersionRead taken = read;
    read = VersionRead();
    if (taken.done) {
        if (!taken.error.result.ok()) {
            return fail(taken.error.result.code(), taken.error.message, taken.error.native);
        }
        version = taken.version;
        return succeed();
    }
    if (!taken.wanted) {
        return fail(ZtResult::INVALID_ARGUMENT, "no read of a table's version was asked for");
    }
    const ZtDbSqlItemKey key(taken.table);
    return table_version(&key, version);
}

// Lists the children between two reads of the version. If it is 12 before and 13 after, `steady`
// is false: the ids are still given, but may not belong to version 12.
ZtResult ZtDbSqlObj::list_with_version(const ZtDbItemKey* table_key, std::vector<std::int64_t>& ids,
                                       std::int64_t& version, bool& steady) {
    std::int64_t after = 0;
    ZtResult result = defer_version_read(table_key, Around::BEFORE_NEXT);
    if (result.ok()) {
        // Both reads are asked for before the listing, since a carrying driver sends them along
        // with it.
        result = defer_version_read(table_key, Around::AFTER_NEXT);
    }
    if (result.ok()) {
        result = child_ids(table_key, ids);
    }
    if (result.ok()) {
        result = deferred_version(Around::BEFORE_NEXT, version);
    }
    if (result.ok()) {
        result = deferred_version(Around::AFTER_NEXT, after);
    }
    steady = result.ok() && after == version;
    return result;
}

// Finds a table by name and reads its ids, version and prefix. A driver that loads tables does it
// itself; otherwise it is put together from single statements. `load` stays empty after a failure
// on that second way.
ZtResult ZtDbSqlObj::load_table(const ZtString& name, TableLoad& load) {
    load = TableLoad();
    if (driver_->loads_tables()) {
        return apply(driver_->load_table(name, load));
    }
    ZtDbItemKey* found = nullptr;
    ZtResult result = find_table(name, found);
    // Takes ownership at once, so the key is freed on each way out.
    const std::unique_ptr<ZtDbItemKey> key(found);
    if (!result.ok()) {
        return result;
    }
    TableLoad listed;
    listed.table = ZtDbSqlItemKey::cast(key.get())->id();
    result = list_with_version(key.get(), listed.ids, listed.version, listed.steady);
    if (result.ok()) {
        // After the listing, and before the version read after it when it came at once: a
        // change between the two is seen as an unsteady listing.
        result = read_prefix(key.get(), listed.prefix);
    }
    std::int64_t after = 0;
    if (result.ok() && listed.prefix.known) {
        // The prefix came after the listing's own closing version read, so one more read covers
        // it: a change in between makes the load unsteady.
        result = table_version(key.get(), after);
        listed.steady = listed.steady && after == listed.version;
    }
    if (result.ok()) {
        load = std::move(listed);
    }
    return result;
}

// The table's id is put into `load` first, since the driver learns from there which table to read.
ZtResult ZtDbSqlObj::read_table_item(const ZtDbItemKey* table_key, TableLoad& load, bool children) {
    load = TableLoad();
    const ZtDbSqlItemKey* key = ZtDbSqlItemKey::cast(table_key);
    if (key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "no table key given");
    }
    if (!driver_->loads_tables()) {
        return fail(ZtResult::NOT_SUPPORTED, "tables are read one statement at a time");
    }
    load.table = key->id();
    return apply(driver_->read_table_item(load, children));
}

// Gives the id, version and prefix of a named table without listing its children.
ZtResult ZtDbSqlObj::find_table_version(const ZtString& name, std::int64_t& table,
                                        std::int64_t& version, Prefix& prefix) {
    prefix = Prefix();
    if (driver_->loads_tables()) {
        return apply(driver_->find_table_version(name, table, version, prefix));
    }
    ZtDbItemKey* found = nullptr;
    ZtResult result = find_table(name, found);
    const std::unique_ptr<ZtDbItemKey> key(found);
    // The version read on both sides of the prefix, so that both are of one moment; a
    // change between them reads them again, a few times.
    for (int attempt = 0; result.ok(); ++attempt) {
        std::int64_t before = 0;
        std::int64_t after = 0;
        Prefix read;
        result = table_version(key.get(), before);
        if (result.ok()) {
            result = read_prefix(key.get(), read);
        }
        if (result.ok() && read.known) {
            result = table_version(key.get(), after);
        } else {
            // Without a known prefix there is nothing to match with the version, so the second
            // read is saved and the loop ends at once.
            after = before;
        }
        // Attempts run from 0 to 4, so five in all. If the table still changes during the fifth,
        // the version is given with an empty prefix, as the one read may belong to another
        // version.
        if (result.ok() && (before == after || attempt == 4)) {
            table = ZtDbSqlItemKey::cast(key.get())->id();
            version = before;
            prefix = before == after ? read : Prefix();
            break;
        }
    }
    return result;
}

// The base is emptied before any check, so after a refusal the caller holds no entries of an
// earlier table.
ZtResult ZtDbSqlObj::watch(const ZtDbItemKey* table_key, FeedBase& base) {
    base = FeedBase();
    const ZtDbSqlItemKey* key = ZtDbSqlItemKey::cast(table_key);
    if (key == nullptr) {
        return fail(ZtResult::INVALID_ARGUMENT, "no table key given");
    }
    const ZtResult result = check_open();
    return result.ok() ? apply(driver_->watch(*key, base)) : result;
}

ZtResult ZtDbSqlObj::watch_again(FeedBase& base) {
    base = FeedBase();
    const ZtResult result = check_open();
    return result.ok() ? apply(driver_->watch_again(base)) : result;
}

int ZtDbSqlObj::watch_descriptor() const {
    return driver_->watch_descriptor();
}

int ZtDbSqlObj::watch_wait_ms() const {
    return driver_->watch_wait_ms();
}

bool ZtDbSqlObj::watch_pending() {
    return driver_->watch_pending();
}

// Starts from an empty take, so changes handed over earlier cannot be applied a second time.
ZtResult ZtDbSqlObj::take_changes(FeedTake& take) {
    take = FeedTake();
    return apply(driver_->take_changes(take));
}

// Records no outcome, so a failure reported before it can still be read.
void ZtDbSqlObj::unwatch() {
    driver_->unwatch();
}

ZtResult ZtDbSqlObj::check_integrity(std::vector<std::string>& problems) const {
    return apply(driver_->check_integrity(problems));
}
