/// @file
/// ZtDbSqlEntry: the object of one item of a SQL-backed database object, a name and a text
/// payload. It is what get_object hands out and what append_object and replace_object take.
#ifndef ZTDBSQLENTRY_I_H
#define ZTDBSQLENTRY_I_H

#include "ztdbsql_export.h"

#include <ztdebug_i.h>
#include <ztjournal_i.h>
#include <ztobject_i.h>
#include <ztstring_i.h>

class ZTDBSQL_EXPORT ZtDbSqlEntry : public ZtObject {
public:
    ZtDbSqlEntry() = default;
    ZtDbSqlEntry(const ZtString& name, const ZtString& payload);
    ZtDbSqlEntry(const ZtDbSqlEntry& other) = default;
    ZtDbSqlEntry& operator=(const ZtDbSqlEntry& other);
    ~ZtDbSqlEntry() override;

    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    /// One line at `indent`: the class, the quoted name and the payload, whatever the level.
    void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const override;

    const ZtString& name() const noexcept { return name_; }
    const ZtString& payload() const noexcept { return payload_; }
    void set_name(const ZtString& name) { name_ = name; }
    void set_payload(const ZtString& payload) { payload_ = payload; }

    /// `object` as a ZtDbSqlEntry, or null when it is of another class.
    static const ZtDbSqlEntry* cast(const ZtObject& object) noexcept;

    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    ZtString name_;
    ZtString payload_;
};

#endif
