/// @file
/// ZtDbItemKey: abstract key of one item of a database object. Tables own item keys and
/// find entries by asking them same_key; database objects make and read them.
#ifndef ZTDBITEMKEY_I_H
#define ZTDBITEMKEY_I_H

#include "ztdb_export.h"
#include "ztowner_i.h"

#include <ztdynobj_i.h>
#include <ztstring_i.h>

#include <cstdint>

class ZtDbDBKey;

/// Abstract key of one item of a database object.
class ZTDB_EXPORT ZtDbItemKey : public ZtDynObj {
public:
    /// Draws a new identity number.
    ZtDbItemKey();
    /// Draws a new identity number; `other` is not read.
    ZtDbItemKey(const ZtDbItemKey& other);
    /// Draws a new identity number; the database key is neither read nor kept.
    explicit ZtDbItemKey(const ZtDbDBKey& db_key);
    /// Takes `other`'s identity number and nothing else; the counter is not touched.
    ZtDbItemKey& operator=(const ZtDbItemKey& other);
    /// Destroys nothing beyond the base part; deleting through a base pointer is safe.
    ~ZtDbItemKey() override;

    /// "ZtDbItemKey".
    const ZtString& class_name() const override;
    /// The address of "ZtDbItemKey", as type_id().
    const ZtString* type() const override;
    /// True for ZtDbItemKey's type, otherwise ZtDynObj's answer.
    bool isA(const ZtString* type) const override;
    /// The identity number: drawn at construction, or the source's after an assignment.
    int identity() const override;

    /// A new key for the same item, owned by the caller (ztdb::clone wraps it in a
    /// std::unique_ptr). Table assignment copies keys so.
    virtual ZtOwner<ZtDbItemKey*> clone() const = 0;
    /// Whether this key and `other` denote the same item; `other` stays the caller's and
    /// may be null.
    virtual bool same_key(const ZtDbItemKey* other) const = 0;
    /// A hash of the item denoted, equal for keys that are the same_key.
    virtual std::uint64_t hash_value() const = 0;
    /// A readable form of the key, for messages and dumps.
    virtual ZtString to_string() const = 0;

    /// ZtDbItemKey's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    int identity_;
};

#endif
