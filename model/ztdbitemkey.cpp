/*
 * Numbers item keys for identity(): each constructor, the copying one included, draws a fresh
 * number, and assignment alone makes two keys share one.
 */
#include "ztdbitemkey_i.h"

#include "ztdbdynamicclass.h"
#include "ztdbidentity.h"

ZtDbItemKey::ZtDbItemKey() : identity_(ztdb_internal::IdentityCounter::draw()) {}

ZtDbItemKey::ZtDbItemKey(const ZtDbItemKey& other)
    : ZtDynObj(), identity_(ztdb_internal::IdentityCounter::draw()) {
    (void)other;
}

// Nothing is taken from the database key; it only selects this constructor.
ZtDbItemKey::ZtDbItemKey(const ZtDbDBKey& db_key)
    : identity_(ztdb_internal::IdentityCounter::draw()) {
    (void)db_key;
}

ZtDbItemKey& ZtDbItemKey::operator=(const ZtDbItemKey& other) {
    identity_ = other.identity_;
    return *this;
}

ZtDbItemKey::~ZtDbItemKey() = default;

ZTDB_DEFINE_TYPE_IDENTITY(ZtDbItemKey, ZtDynObj)
