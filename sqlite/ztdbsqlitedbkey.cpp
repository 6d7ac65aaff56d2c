/*
 * Identifies a SQLite database by the path text it was opened with. The address of class_name_
 * serves as the type's identity, which lets same_db check the other key's class before downcasting
 * it.
 */
#include "ztdbsqlitedbkey_i.h"

#include <cstring>

const ZtString ZtDbSqliteDBKey::class_name_("ZtDbSqliteDBKey");

ZtDbSqliteDBKey::ZtDbSqliteDBKey(const ZtString& path) : path_(path) {}

ZtDbSqliteDBKey::ZtDbSqliteDBKey(const ZtDbSqliteDBKey& other)
    : ZtDbDBKey(other), path_(other.path_) {}

ZtDbSqliteDBKey::~ZtDbSqliteDBKey() = default;

const ZtString& ZtDbSqliteDBKey::class_name() const {
    return class_name_;
}

const ZtString* ZtDbSqliteDBKey::type() const {
    return &class_name_;
}

const char* ZtDbSqliteDBKey::module_name() const {
    return "ztdbsqlite";
}

bool ZtDbSqliteDBKey::isA(const ZtString* type) const {
    return type == &class_name_ || ZtDbDBKey::isA(type);
}

ZtDbDBKey* ZtDbSqliteDBKey::clone() const {
    return new ZtDbSqliteDBKey(*this);
}

bool ZtDbSqliteDBKey::same_db(const ZtDbDBKey* other) const {
    if (other == nullptr || !other->isA(type_id())) {
        return false;
    }
    const auto* key = static_cast<const ZtDbSqliteDBKey*>(other);
    if (key == this) {
        return true;
    }
    // Paths compare as text, so "a.db" and "./a.db" count as different databases even when both
    // reach one file.
    return std::strcmp(path_.c_str(), ":memory:") != 0 && key->path_ == path_;
}

ZtString ZtDbSqliteDBKey::get_location() const {
    return path_;
}
