#include "ztcriticalkorregion_i.h"

#include <mutex>

namespace {
// A function-local static would be built lazily under a guard on every call path; a plain
// namespace-scope object is ready before any caller can reach the library.
std::recursive_mutex korRegionMutex;
} // namespace

ZtCriticalKorRegion::ZtCriticalKorRegion() {
    korRegionMutex.lock();
}

ZtCriticalKorRegion::~ZtCriticalKorRegion() {
    korRegionMutex.unlock();
}
