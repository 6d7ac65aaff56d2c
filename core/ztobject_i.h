/// @file
/// ZtObject: the framework's object, dynamic and reference-counted, with a diagnostic dump
/// and notifications. Database objects hand out the contents of their items as ZtObjects.
#ifndef ZTOBJECT_I_H
#define ZTOBJECT_I_H

#include "ztcore_export.h"
#include "ztdebug_i.h"
#include "ztdynobj_i.h"
#include "ztevent_i.h"
#include "ztinterface_i.h"
#include "ztjournal_i.h"
#include "ztrcobj_i.h"
#include "ztstring_i.h"

/// The framework's object, dynamic and reference-counted, with a diagnostic dump and
/// notifications.
class ZTCORE_EXPORT ZtObject : public ZtDynObj, public ZtRCObj {
public:
    /// Draws a new identity number.
    ZtObject();
    /// Draws a new identity number; nothing is taken from `other`.
    ZtObject(const ZtObject& other);
    /// Destroys the object whatever its reference count; remove_ref() is the usual way.
    ~ZtObject() override;

    /// "ZtObject"; a derived class names itself by overriding both.
    const ZtString& class_name() const override;
    const ZtString* type() const override;
    /// True for ZtObject's own type, otherwise ZtDynObj's answer.
    bool isA(const ZtString* type) const override;
    /// The identity number drawn at construction, or the source's after an assignment.
    int identity() const override;

    /// Writes one line, "ZtObject <identity>", at indentation `indent`, whatever the level.
    /// This is what the table's level-3 dump and the shell's `show` write for an entry, so
    /// an entry class overrides it to show its contents (its text, its fields).
    virtual void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const;
    /// The interface of that name the object offers: none, null.
    virtual ZtInterface* get_interface(const ZtString* name) const;
    /// Tells the object of an event; the base ignores it.
    virtual void notify(const ZtEvent& event);
    /// Tells the object that something it depends on changed; the base ignores it.
    virtual void notify();

    /// The address of ZtObject's name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

protected:
    /// Takes `other`'s identity number; the reference count stays this object's.
    ZtObject& operator=(const ZtObject& other);

private:
    static const ZtString class_name_;
    int identity_;
};

#endif
