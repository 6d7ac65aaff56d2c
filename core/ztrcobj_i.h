/// @file
/// ZtRCObj: base of reference-counted objects. An object starts with no reference; the
/// release of the last one destroys it. A new object (from get_object or get_entry) has no
/// reference to release: its owner destroys it with delete, or calls add_ref() first and
/// remove_ref() when done. remove_ref() without a matching add_ref() destroys nothing.
#ifndef ZTRCOBJ_I_H
#define ZTRCOBJ_I_H

#include "ztcore_export.h"

#include <atomic>

/// Base of reference-counted objects.
class ZTCORE_EXPORT ZtRCObj {
public:
    /// No reference is held.
    ZtRCObj() noexcept = default;
    /// A copy starts with no reference: references belong to an object, not to its value.
    ZtRCObj(const ZtRCObj&) noexcept {}
    /// The count is the object's own and is not assigned.
    ZtRCObj& operator=(const ZtRCObj&) noexcept { return *this; }
    /// Does nothing; it does not look at the count.
    virtual ~ZtRCObj();

    /// Takes one reference.
    virtual void add_ref() const;
    /// Drops one reference; dropping the last destroys the object through its destructor.
    virtual void remove_ref() const;
    /// The number of references held.
    virtual int n_refs() const;

private:
    mutable std::atomic<int> n_refs_{0};
};

#endif
