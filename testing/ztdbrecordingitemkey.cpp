/*
 * Implements a test key whose identity is one integer and which reports its making, calls and
 * destruction to the ledger it shares with its copies.
 */
#include "ztdbrecordingitemkey_i.h"

#include "ztdbrecordingfailure_i.h"

#include <utility>

ZtDbRecordingItemKey::ZtDbRecordingItemKey(int id, std::shared_ptr<ZtDbRecordingLedger> ledger)
    : ledger_(ledger != nullptr ? std::move(ledger) : std::make_shared<ZtDbRecordingLedger>()),
      id_(id) {
    ledger_->key_made();
}

ZtDbRecordingItemKey::ZtDbRecordingItemKey(const ZtDbRecordingItemKey& other)
    : ZtDbItemKey(other), ledger_(other.ledger_), id_(other.id_) {
    ledger_->key_made();
}

ZtDbRecordingItemKey::~ZtDbRecordingItemKey() {
    ledger_->key_destroyed(id_);
}

void ZtDbRecordingItemKey::record(const std::string& what) const {
    if (ledger_->key_calls_recorded()) {
        ledger_->record("key " + std::to_string(id_) + ": " + what);
    }
}

ZtDbItemKey* ZtDbRecordingItemKey::clone() const {
    record("clone");
    // Counting comes before the test, so throw_on_clone(1) fails the first call; the count is at
    // least 1 here and misses the default 0.
    ++clone_calls_;
    if (clone_calls_ == throw_on_clone_) {
        throw ZtDbRecordingFailure("clone");
    }
    return new ZtDbRecordingItemKey(*this);
}

bool ZtDbRecordingItemKey::same_key(const ZtDbItemKey* other) const {
    record("same_key " + describe(other));
    // dynamic_cast turns a null pointer into null, so null and foreign keys both end up unequal.
    const auto* recording = dynamic_cast<const ZtDbRecordingItemKey*>(other);
    return recording != nullptr && recording->id_ == id_;
}

std::uint64_t ZtDbRecordingItemKey::hash_value() const {
    record("hash_value");
    // A negative id wraps to a large unsigned value, but equal ids still hash alike, as same_key
    // requires.
    return static_cast<std::uint64_t>(id_);
}

ZtString ZtDbRecordingItemKey::to_string() const {
    record("to_string");
    return ZtString(("key " + std::to_string(id_)).c_str());
}

std::string ZtDbRecordingItemKey::describe(const ZtDbItemKey* key) {
    if (key == nullptr) {
        return "null";
    }
    const auto* recording = dynamic_cast<const ZtDbRecordingItemKey*>(key);
    return recording != nullptr ? std::to_string(recording->id_) : "foreign";
}
