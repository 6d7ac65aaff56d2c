/*
 * Holds a name and a text payload, the one class of object that ZtDbSqliteObj accepts for storing
 * and builds when reading. The address of class_name_ is its type identity, so cast tests an
 * object's class by comparing pointers before it downcasts.
 */
#include "ztdbsqliteentry_i.h"

const ZtString ZtDbSqliteEntry::class_name_("ZtDbSqliteEntry");

ZtDbSqliteEntry::ZtDbSqliteEntry(const ZtString& name, const ZtString& payload)
    : name_(name), payload_(payload) {}

ZtDbSqliteEntry& ZtDbSqliteEntry::operator=(const ZtDbSqliteEntry& other) {
    ZtObject::operator=(other);
    name_ = other.name_;
    payload_ = other.payload_;
    return *this;
}

ZtDbSqliteEntry::~ZtDbSqliteEntry() = default;

const ZtString& ZtDbSqliteEntry::class_name() const {
    return class_name_;
}

const ZtString* ZtDbSqliteEntry::type() const {
    return &class_name_;
}

const char* ZtDbSqliteEntry::module_name() const {
    return "ztdbsqlite";
}

bool ZtDbSqliteEntry::isA(const ZtString* type) const {
    return type == &class_name_ || ZtObject::isA(type);
}

void ZtDbSqliteEntry::debug(ZtJournal& journal, ZtDebug, bool, int indent) const {
    Zt_DebugIndentation(journal, indent);
    journal << "ZtDbSqliteEntry \"" << name_ << "\": " << payload_ << ztEndExpr;
}

const ZtDbSqliteEntry* ZtDbSqliteEntry::cast(const ZtObject& object) noexcept {
    // isA chains to the base class, so an object of a derived class passes too and the downcast
    // still holds.
    return object.isA(type_id()) ? static_cast<const ZtDbSqliteEntry*>(&object) : nullptr;
}
