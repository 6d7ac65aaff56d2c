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

/// The object of one item of a SQL-backed database object: a name and a text payload.
class ZTDBSQL_EXPORT ZtDbSqlEntry : public ZtObject {
public:
    ZtDbSqlEntry() = default;
    /// An entry holding copies of `name` and `payload`.
    ZtDbSqlEntry(const ZtString& name, const ZtString& payload);
    /// A copy of `other`'s name and payload.
    ZtDbSqlEntry(const ZtDbSqlEntry& other) = default;
    /// Takes `other`'s name and payload.
    ZtDbSqlEntry& operator=(const ZtDbSqlEntry& other);
    ~ZtDbSqlEntry() override;

    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    /// One line at `indent`: the class, the quoted name and the payload, whatever the level.
    void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const override;

    /// The item's name, as stored (bytes, verbatim).
    const ZtString& name() const noexcept { return name_; }
    /// The item's payload, as stored (bytes, verbatim).
    const ZtString& payload() const noexcept { return payload_; }
    /// Replaces the name in this object only; the database changes by replace_object.
    void set_name(const ZtString& name) { name_ = name; }
    /// Replaces the payload in this object only; the database changes by replace_object.
    void set_payload(const ZtString& payload) { payload_ = payload; }

    /// `object` as a ZtDbSqlEntry, or null when it is of another class.
    static const ZtDbSqlEntry* cast(const ZtObject& object) noexcept;

    /// ZtDbSqlEntry's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    ZtString name_;
    ZtString payload_;
};

#endif
