/// @file
/// ZtDbRecordingLedger: the shared record of a recording database object and of the item
/// keys it hands out: one timeline of their calls, and the count of keys alive.
#ifndef ZTDBRECORDINGLEDGER_I_H
#define ZTDBRECORDINGLEDGER_I_H

#include <string>
#include <vector>
#include <utility>

/// Held through a std::shared_ptr by the database object and by every key, so that it
/// outlives all of them whatever the order of destruction in a test.
class ZtDbRecordingLedger {
public:
    /// Appends one call, such as "get_name 0" or "key 3: destroyed".
    void record(std::string call);
    /// Every call recorded since construction or the last clear_calls(), in order.
    const std::vector<std::string>& calls() const noexcept { return calls_; }
    /// Forgets the calls recorded so far; the key counts stay.
    void clear_calls() noexcept { calls_.clear(); }

    ///@{
    /// Whether the keys' own operations (clone, same_key, hash_value, to_string, their
    /// destruction) are recorded beside the database object's calls. True by default.
    bool key_calls_recorded() const noexcept { return key_calls_recorded_; }
    void set_key_calls_recorded(bool recorded) noexcept { key_calls_recorded_ = recorded; }
    ///@}

    /// Keys constructed and not yet destroyed.
    int live_keys() const noexcept { return keys_made_ - static_cast<int>(destroyed_.size()); }
    /// Keys constructed so far, clones included.
    int keys_made() const noexcept { return keys_made_; }
    /// The ids of the keys destroyed so far, in the order of their destruction.
    const std::vector<int>& destroyed_keys() const noexcept { return destroyed_; }

    ///@{
    /// Called by ZtDbRecordingItemKey on construction and destruction.
    void key_made() noexcept { ++keys_made_; }
    void key_destroyed(int id);
    ///@}

private:
    std::vector<std::string> calls_;
    std::vector<int> destroyed_;
    int keys_made_ = 0;
    bool key_calls_recorded_ = true;
};

inline void ZtDbRecordingLedger::record(std::string call) {
    calls_.push_back(std::move(call));
}

inline void ZtDbRecordingLedger::key_destroyed(int id) {
    destroyed_.push_back(id);
    if (key_calls_recorded_) {
        record("key " + std::to_string(id) + ": destroyed");
    }
}

#endif
