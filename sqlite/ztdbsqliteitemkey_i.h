// ZtDbSqliteItemKey: the key of one item (row) of a ZtDbSqliteObj, carrying the row id.
// Keys are plain values: two keys with the same id denote the same item.
#ifndef ZTDBSQLITEITEMKEY_I_H
#define ZTDBSQLITEITEMKEY_I_H

#include "ztdbsqlite_export.h"

#include <ztdbitemkey_i.h>
#include <ztstring_i.h>

#include <cstdint>

class ZTDBSQLITE_EXPORT ZtDbSqliteItemKey : public ZtDbItemKey {
public:
    explicit ZtDbSqliteItemKey(std::int64_t id);
    ZtDbSqliteItemKey(const ZtDbSqliteItemKey& other);
    ZtDbSqliteItemKey& operator=(const ZtDbSqliteItemKey& other);
    ~ZtDbSqliteItemKey() override;

    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    // A new key with the same id.
    ZtDbItemKey* clone() const override;
    // True when `other` is a ZtDbSqliteItemKey with the same id; false for null.
    bool same_key(const ZtDbItemKey* other) const override;
    std::uint64_t hash_value() const override;
    // "#<id>".
    ZtString to_string() const override;

    std::int64_t id() const noexcept { return id_; }

    // `key` as a ZtDbSqliteItemKey, or null when it is null or of another class.
    static const ZtDbSqliteItemKey* cast(const ZtDbItemKey* key) noexcept;
    // The number of keys of this class alive in the process, for leak checks.
    static long live_count() noexcept;

    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    std::int64_t id_;
};

#endif
