// ZtCriticalKorRegion: the single process-wide critical region, entered for the lifetime
// of an object. It is recursive, so a thread already inside may enter again.
#ifndef ZTCRITICALKORREGION_I_H
#define ZTCRITICALKORREGION_I_H

#include "ztcore_export.h"

class ZTCORE_EXPORT ZtCriticalKorRegion {
public:
    // Enters the region; blocks while another thread is inside.
    ZtCriticalKorRegion();
    // Leaves the region.
    ~ZtCriticalKorRegion();

    ZtCriticalKorRegion(const ZtCriticalKorRegion&) = delete;
    ZtCriticalKorRegion& operator=(const ZtCriticalKorRegion&) = delete;
};

#endif
