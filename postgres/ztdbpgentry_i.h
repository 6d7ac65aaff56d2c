// ZtDbPgEntry: the object of one item of a ZtDbPgObj, a name and a text payload.
// It is what get_object hands out and what append_object and replace_object take.
#ifndef ZTDBPGENTRY_I_H
#define ZTDBPGENTRY_I_H

#include "ztdbpg_export.h"

#include <ztdebug_i.h>
#include <ztjournal_i.h>
#include <ztobject_i.h>
#include <ztstring_i.h>

class ZTDBPG_EXPORT ZtDbPgEntry : public ZtObject {
public:
    ZtDbPgEntry() = default;
    ZtDbPgEntry(const ZtString& name, const ZtString& payload);
    ZtDbPgEntry(const ZtDbPgEntry& other) = default;
    ZtDbPgEntry& operator=(const ZtDbPgEntry& other);
    ~ZtDbPgEntry() override;

    const ZtString& class_name() const override;
    const ZtString* type() const override;
    const char* module_name() const override;
    bool isA(const ZtString* type) const override;

    // One line at `indent`: the class, the quoted name and the payload, whatever the level.
    void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const override;

    const ZtString& name() const noexcept { return name_; }
    const ZtString& payload() const noexcept { return payload_; }
    void set_name(const ZtString& name) { name_ = name; }
    void set_payload(const ZtString& payload) { payload_ = payload; }

    // `object` as a ZtDbPgEntry, or null when it is of another class.
    static const ZtDbPgEntry* cast(const ZtObject& object) noexcept;

    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    ZtString name_;
    ZtString payload_;
};

#endif
