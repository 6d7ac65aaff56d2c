/*
 * Holds an item's name and payload as two strings and gives them a type identity, so that the
 * database object can recognise an entry among other objects before it stores one.
 */
#include "ztdbpgentry_i.h"

const ZtString ZtDbPgEntry::class_name_("ZtDbPgEntry");

ZtDbPgEntry::ZtDbPgEntry(const ZtString& name, const ZtString& payload)
    : name_(name), payload_(payload) {}

// The base part is assigned explicitly, because a hand-written operator does not do it by itself.
ZtDbPgEntry& ZtDbPgEntry::operator=(const ZtDbPgEntry& other) {
    ZtObject::operator=(other);
    name_ = other.name_;
    payload_ = other.payload_;
    return *this;
}

ZtDbPgEntry::~ZtDbPgEntry() = default;

const ZtString& ZtDbPgEntry::class_name() const {
    return class_name_;
}

const ZtString* ZtDbPgEntry::type() const {
    return &class_name_;
}

const char* ZtDbPgEntry::module_name() const {
    return "ztdbpg";
}

bool ZtDbPgEntry::isA(const ZtString* type) const {
    return type == &class_name_ || ZtObject::isA(type);
}

void ZtDbPgEntry::debug(ZtJournal& journal, ZtDebug, bool, int indent) const {
    Zt_DebugIndentation(journal, indent);
    journal << "ZtDbPgEntry \"" << name_ << "\": " << payload_ << ztEndExpr;
}

// The pointer refers to the argument itself, so it is good only while that object lives.
const ZtDbPgEntry* ZtDbPgEntry::cast(const ZtObject& object) noexcept {
    return object.isA(type_id()) ? static_cast<const ZtDbPgEntry*>(&object) : nullptr;
}
