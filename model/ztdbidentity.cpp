/*
 * Draws an identity number by reading the shared counter and storing its successor under one lock,
 * held until the return.
 */
#include "ztdbidentity.h"

#include <ztcriticalkorregion_i.h>

namespace ztdb_internal {

int IdentityCounter::draw() {
    const ZtCriticalKorRegion region;
    const int identity = IDENTITY_INDEX_;
    IDENTITY_INDEX_ = next_identity(IDENTITY_INDEX_);
    return identity;
}

} // namespace ztdb_internal
