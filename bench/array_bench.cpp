// The entry array against std::vector and a hand-written block of the same growth policy,
// and the table iterator against a raw pointer walk over the same slots.
#include "support/benchconfig.h"
#include "support/benchdb.h"
#include "support/benchkey.h"
#include "support/benchtable.h"

#include <ztarray_i.h>
#include <ztconstdbobjecttableiterator_i.h>
#include <ztdbitemkey_i.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

using KeyArray = ZtArray<ZtDbItemKey*, ZtAllocator<ZtDbItemKey*>>;

// Distinct, never dereferenced pointer values, so that no side can store a constant.
ZtDbItemKey* fake_key(std::int64_t i) {
    return reinterpret_cast<ZtDbItemKey*>(static_cast<std::uintptr_t>(i + 1) * 16);
}

void BM_ZtArrayAppend(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        KeyArray array;
        for (std::int64_t i = 0; i < n; ++i) {
            array.append(fake_key(i));
        }
        benchmark::DoNotOptimize(array.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_VectorPushBack(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        std::vector<ZtDbItemKey*> vector;
        for (std::int64_t i = 0; i < n; ++i) {
            vector.push_back(fake_key(i));
        }
        benchmark::DoNotOptimize(vector.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The least a block with the array's growth policy can do: doubling from the count below
// 64000 elements, then 4096 slots at a time, each growth one allocation and one memcpy.
void BM_PolicyLoopAppend(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        ZtDbItemKey** block = nullptr;
        std::uint64_t capacity = 0;
        std::uint64_t count = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            if (count == capacity) {
                capacity = count + 1 >= 64000 ? count + 4096 : (count > 0 ? 2 * count : 1);
                auto* grown =
                    static_cast<ZtDbItemKey**>(::operator new(capacity * sizeof(ZtDbItemKey*)));
                if (count > 0) {
                    std::memcpy(grown, block, count * sizeof(ZtDbItemKey*));
                }
                ::operator delete(block);
                block = grown;
            }
            block[count++] = fake_key(i);
        }
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        ::operator delete(block);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

constexpr std::int64_t kWalkSlots = 10000;

// A table of kWalkSlots keys; the walks read the slots only.
struct WalkTable {
    BenchDb db;
    BenchTable table{&db};
    WalkTable() {
        for (std::int64_t i = 0; i < kWalkSlots; ++i) {
            table.place(new BenchKey(static_cast<std::uint64_t>(i)));
        }
    }
};

void BM_TableIteratorWalk(benchmark::State& state) {
    WalkTable walk;
    const ZtDbObjectTable& table = walk.table;
    for (auto _ : state) {
        std::uintptr_t sum = 0;
        const ZtConstDbObjectTableIterator end = table.end();
        for (ZtConstDbObjectTableIterator it = table.begin(); it != end; ++it) {
            sum += reinterpret_cast<std::uintptr_t>(*it);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kWalkSlots);
}

void BM_RawPointerWalk(benchmark::State& state) {
    WalkTable walk;
    for (auto _ : state) {
        std::uintptr_t sum = 0;
        const ZtDbItemKey* const* const last = walk.table.slots() + walk.table.slot_count();
        for (const ZtDbItemKey* const* slot = walk.table.slots(); slot != last; ++slot) {
            sum += reinterpret_cast<std::uintptr_t>(*slot);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kWalkSlots);
}

} // namespace

ZTDB_BENCHMARK(BM_ZtArrayAppend)->Arg(1000)->Arg(60000)->Arg(1000000);
ZTDB_BENCHMARK(BM_VectorPushBack)->Arg(1000)->Arg(60000)->Arg(1000000);
ZTDB_BENCHMARK(BM_PolicyLoopAppend)->Arg(1000000);
ZTDB_BENCHMARK(BM_TableIteratorWalk);
ZTDB_BENCHMARK(BM_RawPointerWalk);
