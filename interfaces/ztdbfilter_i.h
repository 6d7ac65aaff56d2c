/// @file
/// ZtDbFilter: abstract test on the items of a database object, used by iterators and
/// queries to pass over the items it refuses.
#ifndef ZTDBFILTER_I_H
#define ZTDBFILTER_I_H

#include "ztdb_export.h"

#include <ztdynobj_i.h>
#include <ztstring_i.h>

class ZtDbItemKey;
class ZtDbObj;

/// Abstract test on the items of a database object, used by iterators and queries to pass
/// over the items it refuses.
class ZTDB_EXPORT ZtDbFilter : public ZtDynObj {
public:
    /// Draws a new identity number.
    ZtDbFilter();
    /// Draws a new identity number; `other` is not read.
    ZtDbFilter(const ZtDbFilter& other);
    /// Takes `other`'s identity number and nothing else; the counter is not touched.
    ZtDbFilter& operator=(const ZtDbFilter& other);
    /// Destroys nothing beyond the base part; deleting through a base pointer is safe.
    ~ZtDbFilter() override;

    /// "ZtDbFilter".
    const ZtString& class_name() const override;
    /// The address of "ZtDbFilter", as type_id().
    const ZtString* type() const override;
    /// True for ZtDbFilter's type, otherwise ZtDynObj's answer.
    bool isA(const ZtString* type) const override;
    /// The identity number: drawn at construction, or the source's after an assignment.
    int identity() const override;

    /// Whether the item of `db_obj` denoted by `key` passes the filter.
    virtual bool accept(const ZtDbObj& db_obj, const ZtDbItemKey* key) const = 0;

    /// ZtDbFilter's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    int identity_;
};

#endif
