// The table's lookups, listings, erase and dump, each against a hand loop over a
// std::vector of the same keys that makes the same calls on the same database object.
#include "support/benchconfig.h"
#include "support/benchdb.h"
#include "support/benchkey.h"
#include "support/benchtable.h"
#include "support/peers.h"

#include <ztarray_i.h>
#include <ztdbobj_i.h>
#include <ztjournal_i.h>
#include <ztstring_i.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kEntries = 10000;

enum class Names { Short, Long };

// An entry name that fits the string's inline buffer, or one well beyond it.
std::string entry_name(Names names, std::uint64_t i) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05llu", static_cast<unsigned long long>(i));
    return (names == Names::Short ? std::string("e")
                                  : std::string("an entry name beyond the "
                                                "inline buffer ")) +
           digits;
}

// A table of kEntries keys and, beside it, a vector of the same key pointers, so that the
// hand loops walk the very objects the table walks. The table owns the keys.
struct Entries {
    BenchDb db;
    BenchTable table{&db};
    std::vector<ZtDbItemKey*> keys;
    // The database object as the table sees it, so that both sides make virtual calls.
    ZtDbObj& db_obj = db;

    explicit Entries(Names names) {
        keys.reserve(kEntries);
        for (std::uint64_t i = 0; i < kEntries; ++i) {
            ZtDbItemKey* key = db.add_item(ZtString(entry_name(names, i).c_str()));
            table.place(key);
            keys.push_back(key);
        }
    }
};

// Lookups by name: the match is the last entry.

void BM_TableIndexByName(benchmark::State& state, Names names) {
    const auto fixture = std::make_unique<Entries>(names);
    Entries& entries = *fixture;
    const ZtDbObjectTable& table = entries.table;
    const auto wanted_name = std::make_unique<ZtString>(entry_name(names, kEntries - 1).c_str());
    const ZtString& wanted = *wanted_name;
    for (auto _ : state) {
        unsigned int index = table.get_index_by_name(wanted);
        benchmark::DoNotOptimize(index);
    }
}

void BM_HandLoopIndexByName(benchmark::State& state, Names names) {
    const auto fixture = std::make_unique<Entries>(names);
    Entries& entries = *fixture;
    const std::vector<ZtDbItemKey*>& keys = entries.keys;
    const ZtDbObj& db = entries.db_obj;
    const auto wanted_name = std::make_unique<ZtString>(entry_name(names, kEntries - 1).c_str());
    const ZtString& wanted = *wanted_name;
    for (auto _ : state) {
        unsigned int index = peers::index_by_name(keys, db, wanted);
        benchmark::DoNotOptimize(index);
    }
}

// Lookups by key: the match is the last entry.

void BM_TableIndexByItemKey(benchmark::State& state) {
    const auto fixture = std::make_unique<Entries>(Names::Short);
    Entries& entries = *fixture;
    const ZtDbObjectTable& table = entries.table;
    const BenchKey wanted(kEntries - 1);
    for (auto _ : state) {
        unsigned int index = table.get_index_by_itemkey(&wanted);
        benchmark::DoNotOptimize(index);
    }
}

void BM_HandLoopIndexByItemKey(benchmark::State& state) {
    const auto fixture = std::make_unique<Entries>(Names::Short);
    Entries& entries = *fixture;
    const std::vector<ZtDbItemKey*>& keys = entries.keys;
    const BenchKey wanted(kEntries - 1);
    for (auto _ : state) {
        unsigned int index = peers::index_by_itemkey(keys, &wanted);
        benchmark::DoNotOptimize(index);
    }
}

// Listing the names: the caller's array is dropped and grown again each time.

void BM_TableListByName(benchmark::State& state) {
    const auto fixture = std::make_unique<Entries>(Names::Short);
    Entries& entries = *fixture;
    const ZtDbObjectTable& table = entries.table;
    ZtArray<ZtString> names;
    for (auto _ : state) {
        bool listed = table.list_by_name(names);
        benchmark::DoNotOptimize(listed);
        benchmark::DoNotOptimize(names.data());
    }
}

void BM_HandLoopListByName(benchmark::State& state) {
    const auto fixture = std::make_unique<Entries>(Names::Short);
    Entries& entries = *fixture;
    const std::vector<ZtDbItemKey*>& keys = entries.keys;
    const ZtDbObj& db = entries.db_obj;
    std::vector<ZtString> names;
    for (auto _ : state) {
        peers::list_by_name(keys, db, names);
        benchmark::DoNotOptimize(names.data());
    }
}

// Counting the valid entries.

void BM_TableValidEntries(benchmark::State& state) {
    const auto fixture = std::make_unique<Entries>(Names::Short);
    Entries& entries = *fixture;
    const ZtDbObjectTable& table = entries.table;
    for (auto _ : state) {
        std::uint64_t n = table.n_valid_entries();
        benchmark::DoNotOptimize(n);
    }
}

void BM_HandLoopValidEntries(benchmark::State& state) {
    const auto fixture = std::make_unique<Entries>(Names::Short);
    Entries& entries = *fixture;
    const std::vector<ZtDbItemKey*>& keys = entries.keys;
    for (auto _ : state) {
        std::uint64_t n = peers::valid_entries(keys);
        benchmark::DoNotOptimize(n);
    }
}

// Erasing the first entry of kEntries; a new key for the same item goes back at the end,
// so that every iteration erases from a table of the same size.

void BM_TableEraseFirst(benchmark::State& state) {
    const auto fixture = std::make_unique<Entries>(Names::Short);
    Entries& entries = *fixture;
    BenchTable& table = entries.table;
    ZtDbObjectTable& base = table;
    for (auto _ : state) {
        const auto* first = static_cast<const BenchKey*>(base.get_itemkey_by_index(0));
        const std::uint64_t item = first->item();
        bool erased = base.erase_entry(0);
        benchmark::DoNotOptimize(erased);
        table.place(new BenchKey(item));
    }
}

void BM_HandLoopEraseFirst(benchmark::State& state) {
    const auto fixture = std::make_unique<Entries>(Names::Short);
    Entries& entries = *fixture;
    // The hand loop erases, so it owns keys of its own.
    std::vector<ZtDbItemKey*> keys;
    for (const ZtDbItemKey* key : entries.keys) {
        keys.push_back(key->clone());
    }
    ZtDbObj& db = entries.db_obj;
    for (auto _ : state) {
        const std::uint64_t item = static_cast<const BenchKey*>(keys.front())->item();
        bool erased = peers::erase_first(keys, db);
        benchmark::DoNotOptimize(erased);
        keys.push_back(new BenchKey(item));
    }
    for (ZtDbItemKey* key : keys) {
        delete key;
    }
}

// The dump at level 2, and the same lines written straight to the stream.

void BM_TableDump(benchmark::State& state) {
    const auto fixture = std::make_unique<Entries>(Names::Short);
    Entries& entries = *fixture;
    const ZtDbObjectTable& table = entries.table;
    bench::DiscardStream stream;
    ZtJournal journal(stream);
    for (auto _ : state) {
        table.debug(journal, 2, false, 0);
        benchmark::ClobberMemory();
    }
}

void BM_OstreamDump(benchmark::State& state) {
    const auto fixture = std::make_unique<Entries>(Names::Short);
    Entries& entries = *fixture;
    const std::vector<ZtDbItemKey*>& keys = entries.keys;
    const ZtDbObj& db = entries.db_obj;
    const ZtString table_name;
    bench::DiscardStream stream;
    for (auto _ : state) {
        peers::dump(stream, keys, db, table_name, true, NO_INDEX);
        benchmark::ClobberMemory();
    }
}

} // namespace

// Growing and loading at a million and ten million slots, against a vector doing the same
// in one block: the table must not copy its block at each of the append policy's steps
// (a cost that grows with the square of the count), so the ratio stays flat with the count.

void BM_TableResize(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    BenchDb db;
    for (auto _ : state) {
        BenchTable table(&db);
        table.resize(count);
        benchmark::DoNotOptimize(table.slots());
        state.PauseTiming(); // the block goes outside the timing, as the vector's
        table.resize(0);
        state.ResumeTiming();
    }
}

void BM_VectorResize(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<ZtDbItemKey*> slots;
        slots.resize(count);
        benchmark::DoNotOptimize(slots.data());
        state.PauseTiming();
        std::vector<ZtDbItemKey*>().swap(slots);
        state.ResumeTiming();
    }
}

// The key pointers both sides of the load pair store: one key, many times over (a load
// stores pointers and never follows them), so that ten million cost no ten million keys.
// The table gives them back unharmed (forget_keys).
const std::vector<ZtDbItemKey*>& load_keys(std::size_t count) {
    static BenchDb db;
    static const std::unique_ptr<ZtDbItemKey> key(db.add_item(ZtString("k")));
    static std::vector<ZtDbItemKey*> keys;
    keys.resize(std::max(keys.size(), count), key.get());
    return keys;
}

void BM_TableLoad(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<ZtDbItemKey*>& keys = load_keys(count);
    BenchDb db;
    for (auto _ : state) {
        BenchTable table(&db);
        table.load_keys(keys.data(), count);
        benchmark::DoNotOptimize(table.slots());
        state.PauseTiming();
        table.forget_keys();
        table.resize(0);
        state.ResumeTiming();
    }
}

void BM_VectorLoad(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<ZtDbItemKey*>& keys = load_keys(count);
    for (auto _ : state) {
        std::vector<ZtDbItemKey*> slots;
        slots.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            slots.push_back(keys[i]);
        }
        benchmark::DoNotOptimize(slots.data());
        state.PauseTiming();
        std::vector<ZtDbItemKey*>().swap(slots);
        state.ResumeTiming();
    }
}

ZTDB_BENCHMARK(BM_TableResize)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_VectorResize)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_TableLoad)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
ZTDB_BENCHMARK(BM_VectorLoad)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

ZTDB_BENCHMARK_CAPTURE(BM_TableIndexByName, short_names, Names::Short);
ZTDB_BENCHMARK_CAPTURE(BM_HandLoopIndexByName, short_names, Names::Short);
ZTDB_BENCHMARK_CAPTURE(BM_TableIndexByName, long_names, Names::Long);
ZTDB_BENCHMARK_CAPTURE(BM_HandLoopIndexByName, long_names, Names::Long);
ZTDB_BENCHMARK(BM_TableIndexByItemKey);
ZTDB_BENCHMARK(BM_HandLoopIndexByItemKey);
ZTDB_BENCHMARK(BM_TableListByName);
ZTDB_BENCHMARK(BM_HandLoopListByName);
ZTDB_BENCHMARK(BM_TableValidEntries);
ZTDB_BENCHMARK(BM_HandLoopValidEntries);
ZTDB_BENCHMARK(BM_TableEraseFirst);
ZTDB_BENCHMARK(BM_HandLoopEraseFirst);
ZTDB_BENCHMARK(BM_TableDump);
ZTDB_BENCHMARK(BM_OstreamDump);
