/*
 * Gives each constructed or copied database key a number of its own, while assignment takes over
 * the source's number, so that two keys then share one.
 */
#include "ztdbdbkey_i.h"

#include "ztdbdynamicclass.h"
#include "ztdbidentity.h"

ZtDbDBKey::ZtDbDBKey() : identity_(ztdb_internal::IdentityCounter::draw()) {}

ZtDbDBKey::ZtDbDBKey(const ZtDbDBKey& other)
    : ZtDynObj(), identity_(ztdb_internal::IdentityCounter::draw()) {
    (void)other;
}

ZtDbDBKey& ZtDbDBKey::operator=(const ZtDbDBKey& other) {
    identity_ = other.identity_;
    return *this;
}

ZtDbDBKey::~ZtDbDBKey() = default;

ZTDB_DEFINE_TYPE_IDENTITY(ZtDbDBKey, ZtDynObj)
