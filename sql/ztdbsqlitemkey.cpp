/*
 * Wraps a single row id as a copyable key, with equality and hash resting on that id alone. Class
 * checks compare the address of one static name string, which is what makes the static_cast in
 * cast valid. The constructors and the destructor keep a process-wide count of living keys.
 */
#include "ztdbsqlitemkey_i.h"

#include <atomic>
#include <string>

namespace {
// Assignment leaves this alone, because it neither makes nor ends a key.
std::atomic<long> live_keys{0};
}

const ZtString ZtDbSqlItemKey::class_name_("ZtDbSqlItemKey");

ZtDbSqlItemKey::ZtDbSqlItemKey(std::int64_t id) : id_(id) {
    ++live_keys;
}

ZtDbSqlItemKey::ZtDbSqlItemKey(const ZtDbSqlItemKey& other) : ZtDbItemKey(other), id_(other.id_) {
    ++live_keys;
}

ZtDbSqlItemKey& ZtDbSqlItemKey::operator=(const ZtDbSqlItemKey& other) {
    ZtDbItemKey::operator=(other);
    id_ = other.id_;
    return *this;
}

ZtDbSqlItemKey::~ZtDbSqlItemKey() {
    --live_keys;
}

const ZtString& ZtDbSqlItemKey::class_name() const {
    return class_name_;
}

const ZtString* ZtDbSqlItemKey::type() const {
    return &class_name_;
}

const char* ZtDbSqlItemKey::module_name() const {
    return "ztdbsql";
}

bool ZtDbSqlItemKey::isA(const ZtString* type) const {
    return type == &class_name_ || ZtDbItemKey::isA(type);
}

ZtDbItemKey* ZtDbSqlItemKey::clone() const {
    return new ZtDbSqlItemKey(*this);
}

bool ZtDbSqlItemKey::same_key(const ZtDbItemKey* other) const {
    const ZtDbSqlItemKey* key = cast(other);
    return key != nullptr && key->id_ == id_;
}

// A negative id wraps modulo 2^64, so -1 hashes to 18446744073709551615; equal ids still hash
// alike.
std::uint64_t ZtDbSqlItemKey::hash_value() const {
    return static_cast<std::uint64_t>(id_);
}

ZtString ZtDbSqlItemKey::to_string() const {
    return ZtString(("#" + std::to_string(id_)).c_str());
}

const ZtDbSqlItemKey* ZtDbSqlItemKey::cast(const ZtDbItemKey* key) noexcept {
    if (key == nullptr || !key->isA(type_id())) {
        return nullptr;
    }
    return static_cast<const ZtDbSqlItemKey*>(key);
}

long ZtDbSqlItemKey::live_count() noexcept {
    return live_keys.load();
}
