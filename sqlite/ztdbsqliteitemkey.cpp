/*
 * Wraps a row id as a key that can be compared, hashed and printed, and counts how many such keys
 * exist. Comparison goes through cast, so a null key or one of another class compares unequal
 * instead of being misread.
 */
#include "ztdbsqliteitemkey_i.h"

#include <atomic>
#include <string>

namespace {
// Atomic, so keys made and destroyed on different threads still add up. Both constructors add one
// and the destructor takes one away; assignment creates no key and leaves it alone.
std::atomic<long> live_keys{0};
}

const ZtString ZtDbSqliteItemKey::class_name_("ZtDbSqliteItemKey");

ZtDbSqliteItemKey::ZtDbSqliteItemKey(std::int64_t id) : id_(id) {
    ++live_keys;
}

ZtDbSqliteItemKey::ZtDbSqliteItemKey(const ZtDbSqliteItemKey& other)
    : ZtDbItemKey(other), id_(other.id_) {
    ++live_keys;
}

ZtDbSqliteItemKey& ZtDbSqliteItemKey::operator=(const ZtDbSqliteItemKey& other) {
    ZtDbItemKey::operator=(other);
    id_ = other.id_;
    return *this;
}

ZtDbSqliteItemKey::~ZtDbSqliteItemKey() {
    --live_keys;
}

const ZtString& ZtDbSqliteItemKey::class_name() const {
    return class_name_;
}

const ZtString* ZtDbSqliteItemKey::type() const {
    return &class_name_;
}

const char* ZtDbSqliteItemKey::module_name() const {
    return "ztdbsqlite";
}

bool ZtDbSqliteItemKey::isA(const ZtString* type) const {
    return type == &class_name_ || ZtDbItemKey::isA(type);
}

ZtDbItemKey* ZtDbSqliteItemKey::clone() const {
    return new ZtDbSqliteItemKey(*this);
}

bool ZtDbSqliteItemKey::same_key(const ZtDbItemKey* other) const {
    const ZtDbSqliteItemKey* key = cast(other);
    return key != nullptr && key->id_ == id_;
}

std::uint64_t ZtDbSqliteItemKey::hash_value() const {
    // A negative id wraps modulo 2^64, so -1 gives 18446744073709551615.
    return static_cast<std::uint64_t>(id_);
}

ZtString ZtDbSqliteItemKey::to_string() const {
    return ZtString(("#" + std::to_string(id_)).c_str());
}

const ZtDbSqliteItemKey* ZtDbSqliteItemKey::cast(const ZtDbItemKey* key) noexcept {
    if (key == nullptr || !key->isA(type_id())) {
        return nullptr;
    }
    return static_cast<const ZtDbSqliteItemKey*>(key);
}

long ZtDbSqliteItemKey::live_count() noexcept {
    return live_keys.load();
}
