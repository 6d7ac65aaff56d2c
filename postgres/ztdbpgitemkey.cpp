/*
 * Identifies an item by its row id alone: comparison, hash and text all derive from it.
 * Constructors and the destructor also keep a process-wide count of the keys alive.
 */
#include "ztdbpgitemkey_i.h"

#include <atomic>
#include <string>

namespace {
// Atomic because keys may be made and destroyed on different threads.
std::atomic<long> live_keys{0};
}

const ZtString ZtDbPgItemKey::class_name_("ZtDbPgItemKey");

ZtDbPgItemKey::ZtDbPgItemKey(std::int64_t id) : id_(id) {
    ++live_keys;
}

ZtDbPgItemKey::ZtDbPgItemKey(const ZtDbPgItemKey& other) : ZtDbItemKey(other), id_(other.id_) {
    ++live_keys;
}

// No key comes into being here, so the count stays as it is.
ZtDbPgItemKey& ZtDbPgItemKey::operator=(const ZtDbPgItemKey& other) {
    ZtDbItemKey::operator=(other);
    id_ = other.id_;
    return *this;
}

ZtDbPgItemKey::~ZtDbPgItemKey() {
    --live_keys;
}

const ZtString& ZtDbPgItemKey::class_name() const {
    return class_name_;
}

const ZtString* ZtDbPgItemKey::type() const {
    return &class_name_;
}

const char* ZtDbPgItemKey::module_name() const {
    return "ztdbpg";
}

bool ZtDbPgItemKey::isA(const ZtString* type) const {
    return type == &class_name_ || ZtDbItemKey::isA(type);
}

ZtDbItemKey* ZtDbPgItemKey::clone() const {
    return new ZtDbPgItemKey(*this);
}

// A null key or one of another class never matches, because cast() answers null for both.
bool ZtDbPgItemKey::same_key(const ZtDbItemKey* other) const {
    const ZtDbPgItemKey* key = cast(other);
    return key != nullptr && key->id_ == id_;
}

// Depends on the id only, so keys equal under same_key() hash alike.
std::uint64_t ZtDbPgItemKey::hash_value() const {
    return static_cast<std::uint64_t>(id_);
}

// Id 42 gives "#42".
ZtString ZtDbPgItemKey::to_string() const {
    return ZtString(("#" + std::to_string(id_)).c_str());
}

const ZtDbPgItemKey* ZtDbPgItemKey::cast(const ZtDbItemKey* key) noexcept {
    if (key == nullptr || !key->isA(type_id())) {
        return nullptr;
    }
    return static_cast<const ZtDbPgItemKey*>(key);
}

long ZtDbPgItemKey::live_count() noexcept {
    return live_keys.load();
}
