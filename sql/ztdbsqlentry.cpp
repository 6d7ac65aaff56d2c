/*
 * Holds a name and payload in memory and lets callers recover that type from a plain ZtObject. The
 * address of the static class name serves as the type tag. cast() depends on isA(), which tries
 * this tag and then defers to the base class.
 */
#include "ztdbsqlentry_i.h"

const ZtString ZtDbSqlEntry::class_name_("ZtDbSqlEntry");

ZtDbSqlEntry::ZtDbSqlEntry(const ZtString& name, const ZtString& payload)
    : name_(name), payload_(payload) {}

ZtDbSqlEntry& ZtDbSqlEntry::operator=(const ZtDbSqlEntry& other) {
    // The base part is assigned explicitly, as a hand-written operator does not do it by itself.
    ZtObject::operator=(other);
    name_ = other.name_;
    payload_ = other.payload_;
    return *this;
}

ZtDbSqlEntry::~ZtDbSqlEntry() = default;

const ZtString& ZtDbSqlEntry::class_name() const {
    return class_name_;
}

const ZtString* ZtDbSqlEntry::type() const {
    return &class_name_;
}

const char* ZtDbSqlEntry::module_name() const {
    return "ztdbsql";
}

bool ZtDbSqlEntry::isA(const ZtString* type) const {
    return type == &class_name_ || ZtObject::isA(type);
}

void ZtDbSqlEntry::debug(ZtJournal& journal, ZtDebug, bool, int indent) const {
    Zt_DebugIndentation(journal, indent);
    journal << "ZtDbSqlEntry \"" << name_ << "\": " << payload_ << ztEndExpr;
}

const ZtDbSqlEntry* ZtDbSqlEntry::cast(const ZtObject& object) noexcept {
    // The result points at the caller's object, not a copy, so it must not outlive it.
    return object.isA(type_id()) ? static_cast<const ZtDbSqlEntry*>(&object) : nullptr;
}
