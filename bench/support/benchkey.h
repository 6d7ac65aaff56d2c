// BenchKey: the item key of the benchmarks' in-memory database, a plain item number.
#ifndef BENCHKEY_H
#define BENCHKEY_H

#include <ztdbitemkey_i.h>

#include <cstdint>

class BenchKey : public ZtDbItemKey {
public:
    explicit BenchKey(std::uint64_t item) : item_(item) {}

    std::uint64_t item() const noexcept { return item_; }

    const char* module_name() const override;
    ZtDbItemKey* clone() const override;
    // Keys of one database are all BenchKeys: the item numbers decide.
    bool same_key(const ZtDbItemKey* other) const override;
    std::uint64_t hash_value() const override;
    ZtString to_string() const override;

private:
    std::uint64_t item_;
};

#endif
