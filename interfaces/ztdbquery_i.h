/// @file
/// ZtDbQuery: abstract query over a database object; running it gives an iterator over the
/// keys of the items it selects.
#ifndef ZTDBQUERY_I_H
#define ZTDBQUERY_I_H

#include "ztdb_export.h"
#include "ztowner_i.h"

#include <ztdynobj_i.h>
#include <ztstring_i.h>

class ZtDbIterator;
class ZtDbObj;

/// Abstract query over a database object.
class ZTDB_EXPORT ZtDbQuery : public ZtDynObj {
public:
    /// Draws a new identity number.
    ZtDbQuery();
    /// Takes `other`'s identity number: no number is drawn and no lock is taken.
    ZtDbQuery(const ZtDbQuery& other) noexcept = default;
    /// Takes `other`'s identity number and nothing else; the counter is not touched.
    ZtDbQuery& operator=(const ZtDbQuery& other);
    /// Destroys nothing beyond the base part; deleting through a base pointer is safe.
    ~ZtDbQuery() override;

    /// "ZtDbQuery".
    const ZtString& class_name() const override;
    /// The address of "ZtDbQuery", as type_id().
    const ZtString* type() const override;
    /// True for ZtDbQuery's type, otherwise ZtDynObj's answer.
    bool isA(const ZtString* type) const override;
    /// The identity number: drawn at construction, or the source's after an assignment.
    int identity() const override;

    /// Runs the query on `db_obj`: a new iterator over the selected keys, owned by the
    /// caller, or null when the query cannot run there.
    virtual ZtOwner<ZtDbIterator*> execute(const ZtDbObj& db_obj) const = 0;

    /// ZtDbQuery's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    int identity_;
};

#endif
