/// @file
/// ZtDebug: a diagnostic dump level. Dumps compare it as a plain integer; any value, negative
/// ones included, is a level.
#ifndef ZTDEBUG_I_H
#define ZTDEBUG_I_H

#include "ztcore_export.h"

/// A diagnostic dump level.
class ZtDebug {
public:
    ///@{
    /// Converts from and to the level's number.
    constexpr ZtDebug(int level = 0) noexcept : level_(level) {}
    constexpr operator int() const noexcept { return level_; }
    ///@}

private:
    int level_;
};

#endif
