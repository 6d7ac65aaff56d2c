/*
 * Identifies a SQL database by its location text and its sharing flag. The class name string
 * doubles as the type tag: isA() compares its address, never its characters. same_db() relies on
 * that test before it reads another key's fields.
 */
#include "ztdbsqldbkey_i.h"

const ZtString ZtDbSqlDBKey::class_name_("ZtDbSqlDBKey");

ZtDbSqlDBKey::ZtDbSqlDBKey(const ZtString& location, bool shared)
    : location_(location), shared_(shared) {}

ZtDbSqlDBKey::ZtDbSqlDBKey(const ZtDbSqlDBKey& other)
    : ZtDbDBKey(other), location_(other.location_), shared_(other.shared_) {}

ZtDbSqlDBKey::~ZtDbSqlDBKey() = default;

const ZtString& ZtDbSqlDBKey::class_name() const {
    return class_name_;
}

const ZtString* ZtDbSqlDBKey::type() const {
    return &class_name_;
}

const char* ZtDbSqlDBKey::module_name() const {
    return "ztdbsql";
}

bool ZtDbSqlDBKey::isA(const ZtString* type) const {
    return type == &class_name_ || ZtDbDBKey::isA(type);
}

ZtDbDBKey* ZtDbSqlDBKey::clone() const {
    return new ZtDbSqlDBKey(*this);
}

bool ZtDbSqlDBKey::same_db(const ZtDbDBKey* other) const {
    if (other == nullptr || !other->isA(type_id())) {
        return false;
    }
    // The cast is valid only because null and keys of other classes were turned away above.
    const auto* key = static_cast<const ZtDbSqlDBKey*>(other);
    // Two unshared keys at different addresses differ even when both locations read ":memory:";
    // shared ones match on equal text.
    return key == this || (shared_ && key->shared_ && key->location_ == location_);
}

ZtString ZtDbSqlDBKey::get_location() const {
    return location_;
}
