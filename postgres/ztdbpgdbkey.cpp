/*
 * Names one PostgreSQL database by its connection string and compares such keys by that text. A
 * clone keeps the text but gets a new identity number from the base class.
 */
#include "ztdbpgdbkey_i.h"

const ZtString ZtDbPgDBKey::class_name_("ZtDbPgDBKey");

ZtDbPgDBKey::ZtDbPgDBKey(const ZtString& location) : location_(location) {}

ZtDbPgDBKey::ZtDbPgDBKey(const ZtDbPgDBKey& other) : ZtDbDBKey(other), location_(other.location_) {}

ZtDbPgDBKey::~ZtDbPgDBKey() = default;

const ZtString& ZtDbPgDBKey::class_name() const {
    return class_name_;
}

const ZtString* ZtDbPgDBKey::type() const {
    return &class_name_;
}

const char* ZtDbPgDBKey::module_name() const {
    return "ztdbpg";
}

bool ZtDbPgDBKey::isA(const ZtString* type) const {
    return type == &class_name_ || ZtDbDBKey::isA(type);
}

ZtDbDBKey* ZtDbPgDBKey::clone() const {
    return new ZtDbPgDBKey(*this);
}

// The class is checked before the cast, since any database key may be passed. Equality is textual:
// the same settings written in another order count as another database.
bool ZtDbPgDBKey::same_db(const ZtDbDBKey* other) const {
    if (other == nullptr || !other->isA(type_id())) {
        return false;
    }
    const auto* key = static_cast<const ZtDbPgDBKey*>(other);
    if (key == this) {
        return true;
    }
    return key->location_ == location_;
}

ZtString ZtDbPgDBKey::get_location() const {
    return location_;
}
