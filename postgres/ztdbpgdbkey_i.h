// ZtDbPgDBKey: the key of one PostgreSQL database, naming it by the connection string it
// was opened with, its password masked.
#ifndef ZTDBPGDBKEY_I_H
#define ZTDBPGDBKEY_I_H

#include "ztdbpg_export.h"

#include <ztdbdbkey_i.h>
#include <ztstring_i.h>

class ZTDBPG_EXPORT ZtDbPgDBKey : public ZtDbDBKey {
public:
    // `location` is the connection string with its password already masked.
    explicit ZtDbPgDBKey(const ZtString& location);
    ZtDbPgDBKey(const ZtDbPgDBKey& other);
    ~ZtDbPgDBKey() override;

    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    ZtDbDBKey* clone() const override;
    // True for a ZtDbPgDBKey with the same connection string.
    bool same_db(const ZtDbDBKey* other) const override;
    // The masked connection string.
    ZtString get_location() const override;

    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    ZtString location_;
};

#endif
