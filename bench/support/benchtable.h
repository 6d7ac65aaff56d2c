// BenchTable: an object table over a BenchDb whose slots the benchmarks fill directly.
#ifndef BENCHTABLE_H
#define BENCHTABLE_H

#include <ztdbobjecttable_i.h>

#include <cstdint>

class BenchDb;

class BenchTable : public ZtDbObjectTable {
public:
    explicit BenchTable(BenchDb* db);

    // Places `key` in a new last slot; the table owns it from then on.
    void place(ZtDbItemKey* key) { entries_.append(key); }
    // The block of slots and their number, for the hand loops that stand beside the table.
    const ZtDbItemKey* const* slots() const noexcept { return entries_.data(); }
    std::uint64_t slot_count() const noexcept { return entries_.count(); }

    bool load_entries() override;
    const ZtString* get_entry_type() const override;
};

#endif
