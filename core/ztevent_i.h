/// @file
/// ZtEvent: a notification passed to ZtObject::notify. The core defines no event kinds of
/// its own; modules derive theirs.
#ifndef ZTEVENT_I_H
#define ZTEVENT_I_H

#include "ztcore_export.h"

/// A notification passed to ZtObject::notify.
class ZTCORE_EXPORT ZtEvent {
public:
    ///@{
    /// The base event holds no data: construction, copy and destruction do nothing.
    ZtEvent() = default;
    ZtEvent(const ZtEvent&) = default;
    ZtEvent& operator=(const ZtEvent&) = default;
    virtual ~ZtEvent();
    ///@}
};

#endif
