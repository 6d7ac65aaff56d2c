/// @file
/// ZtObjectTable: the framework's abstract table interface. It holds no data; tables of the
/// layers above derive from it.
#ifndef ZTOBJECTTABLE_I_H
#define ZTOBJECTTABLE_I_H

#include "ztcore_export.h"

/// The framework's abstract table interface.
class ZTCORE_EXPORT ZtObjectTable {
public:
    /// Holds nothing.
    ZtObjectTable() noexcept = default;
    /// Pure, so that only derived tables exist; it still has a body.
    virtual ~ZtObjectTable() = 0;

protected:
    ///@{
    /// Copied only as part of a derived table.
    ZtObjectTable(const ZtObjectTable&) noexcept = default;
    ZtObjectTable& operator=(const ZtObjectTable&) noexcept = default;
    ///@}
};

#endif
