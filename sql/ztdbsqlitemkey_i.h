/// @file
/// ZtDbSqlItemKey: the key of one item (row) of a SQL-backed database object, carrying the
/// row id. Keys are plain values: two keys with the same id denote the same item.
#ifndef ZTDBSQLITEMKEY_I_H
#define ZTDBSQLITEMKEY_I_H

#include "ztdbsql_export.h"

#include <ztdbitemkey_i.h>
#include <ztstring_i.h>

#include <cstdint>

/// The key of one item (row) of a SQL-backed database object: its row id.
class ZTDBSQL_EXPORT ZtDbSqlItemKey : public ZtDbItemKey {
public:
    /// The key of the row numbered `id`.
    explicit ZtDbSqlItemKey(std::int64_t id);
    /// A key with `other`'s id.
    ZtDbSqlItemKey(const ZtDbSqlItemKey& other);
    /// Takes `other`'s id.
    ZtDbSqlItemKey& operator=(const ZtDbSqlItemKey& other);
    ~ZtDbSqlItemKey() override;

    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    /// A new key with the same id.
    ZtDbItemKey* clone() const override;
    /// True when `other` is a ZtDbSqlItemKey with the same id; false for null.
    bool same_key(const ZtDbItemKey* other) const override;
    std::uint64_t hash_value() const override;
    /// "#<id>".
    ZtString to_string() const override;

    /// The row id the key denotes.
    std::int64_t id() const noexcept { return id_; }

    /// `key` as a ZtDbSqlItemKey, or null when it is null or of another class.
    static const ZtDbSqlItemKey* cast(const ZtDbItemKey* key) noexcept;
    /// The number of keys of this class alive in the process, for leak checks.
    static long live_count() noexcept;

    /// ZtDbSqlItemKey's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    std::int64_t id_;
};

#endif
