/// @file
/// Identity numbers of the model classes: drawn from the core's process-wide counter while
/// the core's critical region is held. Internal to the library.
#ifndef ZTDBIDENTITY_H
#define ZTDBIDENTITY_H

#include <ztdynobj_i.h>

namespace ztdb_internal {

/// Reaches ZtDynObj's protected counter; never instantiated.
class IdentityCounter : public ZtDynObj {
public:
    /// Returns the counter's value and advances it by one, both inside the region.
    static int draw();
};

} // namespace ztdb_internal

#endif
