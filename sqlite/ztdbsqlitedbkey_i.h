// ZtDbSqliteDBKey: the key of one SQLite database, naming it by the path it was opened
// with (":memory:" for an in-memory database).
#ifndef ZTDBSQLITEDBKEY_I_H
#define ZTDBSQLITEDBKEY_I_H

#include "ztdbsqlite_export.h"

#include <ztdbdbkey_i.h>
#include <ztstring_i.h>

class ZTDBSQLITE_EXPORT ZtDbSqliteDBKey : public ZtDbDBKey {
public:
    explicit ZtDbSqliteDBKey(const ZtString& path);
    ZtDbSqliteDBKey(const ZtDbSqliteDBKey& other);
    ~ZtDbSqliteDBKey() override;

    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    ZtDbDBKey* clone() const override;
    // True for a ZtDbSqliteDBKey with the same path. In-memory databases are private to
    // their connection, so two ":memory:" keys never name the same database.
    bool same_db(const ZtDbDBKey* other) const override;
    ZtString get_location() const override;

    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    ZtString path_;
};

#endif
