/// @file
/// ZtDbDBKey: abstract key of a database, the handle through which modules name one
/// database among several. Concrete keys come from the modules that open databases.
#ifndef ZTDBDBKEY_I_H
#define ZTDBDBKEY_I_H

#include "ztdb_export.h"
#include "ztowner_i.h"

#include <ztdynobj_i.h>
#include <ztstring_i.h>

/// Abstract key of a database, the handle through which modules name one database among
/// several.
class ZTDB_EXPORT ZtDbDBKey : public ZtDynObj {
public:
    /// Draws a new identity number.
    ZtDbDBKey();
    /// Draws a new identity number; `other` is not read.
    ZtDbDBKey(const ZtDbDBKey& other);
    /// Takes `other`'s identity number and nothing else; the counter is not touched.
    ZtDbDBKey& operator=(const ZtDbDBKey& other);
    /// Destroys nothing beyond the base part; deleting through a base pointer is safe.
    ~ZtDbDBKey() override;

    /// "ZtDbDBKey".
    const ZtString& class_name() const override;
    /// The address of "ZtDbDBKey", as type_id().
    const ZtString* type() const override;
    /// True for ZtDbDBKey's type, otherwise ZtDynObj's answer.
    bool isA(const ZtString* type) const override;
    /// The identity number: drawn at construction, or the source's after an assignment.
    int identity() const override;

    /// A new key for the same database, owned by the caller.
    virtual ZtOwner<ZtDbDBKey*> clone() const = 0;
    /// Whether this key and `other` name the same database.
    virtual bool same_db(const ZtDbDBKey* other) const = 0;
    /// Where the database lives (a path, an address), for messages.
    virtual ZtString get_location() const = 0;

    /// ZtDbDBKey's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    int identity_;
};

#endif
