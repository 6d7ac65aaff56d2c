/*
 * Supplies the default answers of a database object: every item is nameless, typeless and without
 * a parent, and renaming is refused. A derived class overrides what it can really answer. Identity
 * numbers are drawn at construction and taken over by assignment.
 */
#include "ztdbobj_i.h"

#include "ztdbdynamicclass.h"
#include "ztdbidentity.h"

namespace {
// Shared by both set_name() forms, so that they refuse with the same code.
ZtResult not_supported() {
    ZtResult result;
    result.set_code(ZtResult::NOT_SUPPORTED);
    return result;
}
} // namespace

ZtDbObj::ZtDbObj() : identity_(ztdb_internal::IdentityCounter::draw()) {}

ZtDbObj::ZtDbObj(const ZtDbDBKey& db_key) : identity_(ztdb_internal::IdentityCounter::draw()) {
    (void)db_key;
}

// Only the number moves over; nothing else of the source is read.
ZtDbObj& ZtDbObj::operator=(const ZtDbObj& other) {
    identity_ = other.identity_;
    return *this;
}

ZtDbObj::~ZtDbObj() = default;

ZTDB_DEFINE_TYPE_IDENTITY(ZtDbObj, ZtDynObj)

const ZtString* ZtDbObj::get_type_id(const ZtDbItemKey* key) const {
    (void)key;
    return nullptr;
}

bool ZtDbObj::same_type(const ZtDbItemKey* key, const ZtString* type) const {
    (void)key;
    (void)type;
    return false;
}

// Overwrites what the caller passed in, so an old name cannot be mistaken for an answer.
void ZtDbObj::get_name(const ZtDbItemKey* key, ZtString& name) const {
    (void)key;
    name = "";
}

ZtString ZtDbObj::get_name(const ZtDbItemKey* key) const {
    (void)key;
    return ZtString();
}

ZtResult ZtDbObj::set_name(const ZtDbItemKey* key, const char* name) {
    (void)key;
    (void)name;
    return not_supported();
}

ZtResult ZtDbObj::set_name(const ZtDbItemKey* key, const ZtString& name) {
    (void)key;
    (void)name;
    return not_supported();
}

ZtDbItemKey* ZtDbObj::parent_key(const ZtDbItemKey* key) const {
    (void)key;
    return nullptr;
}
