/// @file
/// ZtDbRecordingItemKey: a concrete item key for tests, carrying an integer id. Keys with
/// equal ids are the same_key; every key is counted in a shared ledger while it lives, and
/// its operations are recorded there.
#ifndef ZTDBRECORDINGITEMKEY_I_H
#define ZTDBRECORDINGITEMKEY_I_H

#include "ztdbrecordingledger_i.h"

#include <ztdbitemkey_i.h>

#include <memory>
#include <string>
#include "ztdbrecordingfailure_i.h"
#include <utility>

/// A concrete item key for tests, carrying an integer id.
class ZtDbRecordingItemKey : public ZtDbItemKey {
public:
    /// A key for item `id`, counted in `ledger` (a new private ledger when null).
    explicit ZtDbRecordingItemKey(int id, std::shared_ptr<ZtDbRecordingLedger> ledger = nullptr);
    /// A key for the same item, counted in the same ledger; its own clone count starts at 0
    /// and it does not inherit the source's clone failure.
    ZtDbRecordingItemKey(const ZtDbRecordingItemKey& other);
    ZtDbRecordingItemKey& operator=(const ZtDbRecordingItemKey&) = delete;
    /// Counts the key as destroyed and records "key <id>: destroyed".
    ~ZtDbRecordingItemKey() override;

    const char* module_name() const override { return "ztdb_testing"; }

    /// A new key for the same item, owned by the caller. Records "key <id>: clone"; the
    /// n-th call set by throw_on_clone(n) throws ZtDbRecordingFailure instead, making
    /// nothing.
    ZtDbItemKey* clone() const override;
    /// True when `other` is a ZtDbRecordingItemKey with the same id; false for null or
    /// any other key. Records "key <id>: same_key <other's id>".
    bool same_key(const ZtDbItemKey* other) const override;
    /// The id. Records "key <id>: hash_value".
    std::uint64_t hash_value() const override;
    /// "key <id>". Records "key <id>: to_string".
    ZtString to_string() const override;

    /// The item's id.
    int id() const noexcept { return id_; }
    /// Makes the n-th call of clone() on this key (counted from 1) throw; 0 never throws.
    void throw_on_clone(int n) noexcept { throw_on_clone_ = n; }
    ///@{
    /// The number of clone() calls made on this key, the throwing one included.
    int n_clone_calls() const noexcept { return clone_calls_; }
    const std::shared_ptr<ZtDbRecordingLedger>& ledger() const noexcept { return ledger_; }
    ///@}

    /// The id of `key` as the call records show it: its id, "null", or "foreign" for a key
    /// of another class.
    static std::string describe(const ZtDbItemKey* key);

private:
    void record(const std::string& what) const;

    std::shared_ptr<ZtDbRecordingLedger> ledger_;
    int id_;
    int throw_on_clone_ = 0;
    mutable int clone_calls_ = 0;
};

inline ZtDbRecordingItemKey::ZtDbRecordingItemKey(int id,
                                                  std::shared_ptr<ZtDbRecordingLedger> ledger)
    : ledger_(ledger != nullptr ? std::move(ledger) : std::make_shared<ZtDbRecordingLedger>()),
      id_(id) {
    ledger_->key_made();
}

inline ZtDbRecordingItemKey::ZtDbRecordingItemKey(const ZtDbRecordingItemKey& other)
    : ZtDbItemKey(other), ledger_(other.ledger_), id_(other.id_) {
    ledger_->key_made();
}

inline ZtDbRecordingItemKey::~ZtDbRecordingItemKey() {
    ledger_->key_destroyed(id_);
}

inline void ZtDbRecordingItemKey::record(const std::string& what) const {
    if (ledger_->key_calls_recorded()) {
        ledger_->record("key " + std::to_string(id_) + ": " + what);
    }
}

inline ZtDbItemKey* ZtDbRecordingItemKey::clone() const {
    record("clone");
    ++clone_calls_;
    if (clone_calls_ == throw_on_clone_) {
        throw ZtDbRecordingFailure("clone");
    }
    return new ZtDbRecordingItemKey(*this);
}

inline bool ZtDbRecordingItemKey::same_key(const ZtDbItemKey* other) const {
    record("same_key " + describe(other));
    const auto* recording = dynamic_cast<const ZtDbRecordingItemKey*>(other);
    return recording != nullptr && recording->id_ == id_;
}

inline std::uint64_t ZtDbRecordingItemKey::hash_value() const {
    record("hash_value");
    return static_cast<std::uint64_t>(id_);
}

inline ZtString ZtDbRecordingItemKey::to_string() const {
    record("to_string");
    return ZtString(("key " + std::to_string(id_)).c_str());
}

inline std::string ZtDbRecordingItemKey::describe(const ZtDbItemKey* key) {
    if (key == nullptr) {
        return "null";
    }
    const auto* recording = dynamic_cast<const ZtDbRecordingItemKey*>(key);
    return recording != nullptr ? std::to_string(recording->id_) : "foreign";
}

/// Printing a key (a failure message) must not record a call.
#include "ztdbprinters_i.h"

#endif
