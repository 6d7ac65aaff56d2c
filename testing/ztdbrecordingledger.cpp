/*
 * Appends calls to one timeline and notes each destroyed key, even while key calls go unrecorded.
 */
#include "ztdbrecordingledger_i.h"

#include <utility>

void ZtDbRecordingLedger::record(std::string call) {
    calls_.push_back(std::move(call));
}

void ZtDbRecordingLedger::key_destroyed(int id) {
    destroyed_.push_back(id);
    if (key_calls_recorded_) {
        record("key " + std::to_string(id) + ": destroyed");
    }
}
