// Type tests against dynamic_cast, and the identity draw of a construction against the
// cheapest shared counter.
#include "support/benchconfig.h"
#include "support/benchhierarchy.h"

#include <ztcriticalkorregion_i.h>
#include <ztdbitemkey_i.h>
#include <ztdbobj_i.h>
#include <ztdynobj_i.h>

#include <atomic>

namespace {

// The objects are reached through ZtDynObj pointers that the optimiser cannot see through,
// so both sides answer at run time.
const ZtDynObj* opaque(const ZtDynObj* object) {
    benchmark::DoNotOptimize(object);
    return object;
}

template <class Object>
void BM_IsA(benchmark::State& state, const ZtString* tested) {
    const Object object;
    const ZtDynObj* subject = opaque(&object);
    for (auto _ : state) {
        benchmark::DoNotOptimize(subject);
        bool answer = subject->isA(tested);
        benchmark::DoNotOptimize(answer);
    }
}

template <class Object, class Tested>
void BM_DynamicCast(benchmark::State& state) {
    const Object object;
    const ZtDynObj* subject = opaque(&object);
    for (auto _ : state) {
        benchmark::DoNotOptimize(subject);
        bool answer = dynamic_cast<const Tested*>(subject) != nullptr;
        benchmark::DoNotOptimize(answer);
    }
}

void BM_IsA_Depth1(benchmark::State& state) {
    BM_IsA<LevelOneKey>(state, ZtDbItemKey::type_id());
}
void BM_DynamicCast_Depth1(benchmark::State& state) {
    BM_DynamicCast<LevelOneKey, ZtDbItemKey>(state);
}
void BM_IsA_Depth3(benchmark::State& state) {
    BM_IsA<LevelThreeKey>(state, ZtDbItemKey::type_id());
}
void BM_DynamicCast_Depth3(benchmark::State& state) {
    BM_DynamicCast<LevelThreeKey, ZtDbItemKey>(state);
}
// A miss walks the whole chain: the object is no database object.
void BM_IsA_Miss(benchmark::State& state) {
    BM_IsA<LevelThreeKey>(state, ZtDbObj::type_id());
}
void BM_DynamicCast_Miss(benchmark::State& state) {
    BM_DynamicCast<LevelThreeKey, ZtDbObj>(state);
}

// A construction draws an identity number under the core's lock; the peer draws a number
// from an atomic counter, the least a process-wide unique number can cost.
void BM_ConstructModelObject(benchmark::State& state) {
    for (auto _ : state) {
        const LevelOneKey key;
        benchmark::DoNotOptimize(&key);
    }
}

// The floor under the library's share: the core's region around a plain read and
// increment, which is all a draw must do, without any object around it.
int region_counter = 1;

void BM_CoreRegionDraw(benchmark::State& state) {
    for (auto _ : state) {
        const ZtCriticalKorRegion region;
        int number = region_counter;
        region_counter = number + 1;
        benchmark::DoNotOptimize(number);
    }
}

std::atomic<int> peer_counter{1};

void BM_AtomicFetchAdd(benchmark::State& state) {
    for (auto _ : state) {
        int number = peer_counter.fetch_add(1);
        benchmark::DoNotOptimize(number);
    }
}

} // namespace

ZTDB_BENCHMARK(BM_IsA_Depth1);
ZTDB_BENCHMARK(BM_DynamicCast_Depth1);
ZTDB_BENCHMARK(BM_IsA_Depth3);
ZTDB_BENCHMARK(BM_DynamicCast_Depth3);
ZTDB_BENCHMARK(BM_IsA_Miss);
ZTDB_BENCHMARK(BM_DynamicCast_Miss);
ZTDB_BENCHMARK(BM_ConstructModelObject)->Threads(1)->Threads(8)->UseRealTime();
ZTDB_BENCHMARK(BM_CoreRegionDraw)->Threads(1)->Threads(8)->UseRealTime();
ZTDB_BENCHMARK(BM_AtomicFetchAdd)->Threads(1)->Threads(8)->UseRealTime();
