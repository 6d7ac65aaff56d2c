/// @file
/// ZtInterface: what ZtObject::get_interface hands out; modules derive their interfaces from it.
#ifndef ZTINTERFACE_I_H
#define ZTINTERFACE_I_H

#include "ztcore_export.h"

/// What ZtObject::get_interface hands out.
class ZTCORE_EXPORT ZtInterface {
public:
    ///@{
    /// The base holds no data: construction, copy and destruction do nothing.
    ZtInterface() = default;
    ZtInterface(const ZtInterface&) = default;
    ZtInterface& operator=(const ZtInterface&) = default;
    virtual ~ZtInterface();
    ///@}
};

#endif
