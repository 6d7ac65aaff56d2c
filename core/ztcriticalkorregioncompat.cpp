// The region's out-of-line constructor and destructor, which callers built while they were
// not inline still call: the same entry and exit on the same state as the inline ones.
//
// They are defined under the constructor's and destructor's symbols (complete and base
// object alike) in a translation unit that does not see the class, since the class itself
// declares them inline, and the compiler would keep such symbols hidden.
#include "ztcore_export.h"

void ztcore_region_enter_out_of_line() noexcept;
void ztcore_region_leave_out_of_line() noexcept;

struct ZtCriticalKorRegion;

// Each takes the object's address, as a constructor or destructor does, and ignores it.
ZTCORE_EXPORT void zt_region_construct(ZtCriticalKorRegion*) noexcept
    __asm__("_ZN19ZtCriticalKorRegionC1Ev");
ZTCORE_EXPORT void zt_region_construct_base(ZtCriticalKorRegion*) noexcept
    __asm__("_ZN19ZtCriticalKorRegionC2Ev");
ZTCORE_EXPORT void zt_region_destruct(ZtCriticalKorRegion*) noexcept
    __asm__("_ZN19ZtCriticalKorRegionD1Ev");
ZTCORE_EXPORT void zt_region_destruct_base(ZtCriticalKorRegion*) noexcept
    __asm__("_ZN19ZtCriticalKorRegionD2Ev");

void zt_region_construct(ZtCriticalKorRegion*) noexcept {
    ztcore_region_enter_out_of_line();
}

void zt_region_construct_base(ZtCriticalKorRegion*) noexcept {
    ztcore_region_enter_out_of_line();
}

void zt_region_destruct(ZtCriticalKorRegion*) noexcept {
    ztcore_region_leave_out_of_line();
}

void zt_region_destruct_base(ZtCriticalKorRegion*) noexcept {
    ztcore_region_leave_out_of_line();
}
