// BenchTable: an object table over a BenchDb whose slots the benchmarks fill directly.
#ifndef BENCHTABLE_H
#define BENCHTABLE_H

#include <ztdbobjecttable_i.h>

#include <cstdint>
#include <memory>

class BenchDb;

class BenchTable : public ZtDbObjectTable {
public:
    explicit BenchTable(BenchDb* db);

    // Places `key` in a new last slot; the table owns it from then on.
    void place(ZtDbItemKey* key) { entries_.append(key); }
    // A load of `n` keys that knows its count, as a module's load_entries: room for all of
    // them first, then each placed in turn. The keys stay the caller's (see forget_keys).
    void load_keys(ZtDbItemKey* const* keys, std::uint64_t n) {
        reserve_entries(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            adopt_entry(std::unique_ptr<ZtDbItemKey>(keys[i]));
        }
    }
    // Empties the slots without destroying the keys in them, which stay the caller's.
    void forget_keys() {
        for (std::uint64_t i = 0; i < entries_.count(); ++i) {
            entries_.data()[i] = nullptr;
        }
        entries_.set_size(0, false);
    }
    // The block of slots and their number, for the hand loops that stand beside the table.
    const ZtDbItemKey* const* slots() const noexcept { return entries_.data(); }
    std::uint64_t slot_count() const noexcept { return entries_.count(); }

    bool load_entries() override;
    const ZtString* get_entry_type() const override;
};

#endif
