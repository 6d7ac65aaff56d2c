/*
 * Numbers iterators as the other model classes are numbered and routes the const forms of first()
 * and current_item() to the derived iterator's own.
 */
#include "ztdbiterator_i.h"

#include "ztdbdynamicclass.h"
#include "ztdbidentity.h"

// Emits the template's members for item keys here.
template class ZtDynIterator<ZtDbItemKey>;

ZtDbIterator::ZtDbIterator() : identity_(ztdb_internal::IdentityCounter::draw()) {}

ZtDbIterator::ZtDbIterator(const ZtDbIterator& other)
    : ZtDynIterator<ZtDbItemKey>(), ZtDynObj(), identity_(ztdb_internal::IdentityCounter::draw()) {
    (void)other;
}

ZtDbIterator& ZtDbIterator::operator=(const ZtDbIterator& other) {
    identity_ = other.identity_;
    return *this;
}

ZtDbIterator::~ZtDbIterator() = default;

// The cast selects the non-const virtual; without it the function would call itself. The iterator
// does move.
const ZtDbItemKey* ZtDbIterator::first() const {
    return const_cast<ZtDbIterator*>(this)->first();
}

const ZtDbItemKey* ZtDbIterator::current_item() const {
    return const_cast<ZtDbIterator*>(this)->current_item();
}

ZTDB_DEFINE_TYPE_IDENTITY(ZtDbIterator, ZtDynObj)
