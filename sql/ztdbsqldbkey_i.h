/// @file
/// ZtDbSqlDBKey: the key of one database of a SQL engine, naming it by its location (a file
/// path, or a connection string with its password masked). Two keys name the same database
/// when their locations match, unless the database is private to its connection.
#ifndef ZTDBSQLDBKEY_I_H
#define ZTDBSQLDBKEY_I_H

#include "ztdbsql_export.h"

#include <ztdbdbkey_i.h>
#include <ztstring_i.h>

/// The key of one database of a SQL engine, naming it by its location.
class ZTDBSQL_EXPORT ZtDbSqlDBKey : public ZtDbDBKey {
public:
    /// `location` as the engine names the database; `shared` false for a database no other
    /// connection can reach (an in-memory one), which only its own key names.
    explicit ZtDbSqlDBKey(const ZtString& location, bool shared = true);
    /// A key naming the same database as `other`.
    ZtDbSqlDBKey(const ZtDbSqlDBKey& other);
    ~ZtDbSqlDBKey() override;

    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    ZtDbDBKey* clone() const override;
    /// True for a ZtDbSqlDBKey with the same location, both shared; always for itself.
    bool same_db(const ZtDbDBKey* other) const override;
    ZtString get_location() const override;

    /// ZtDbSqlDBKey's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    ZtString location_;
    bool shared_;
};

#endif
