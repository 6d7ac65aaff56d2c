/*
 * Numbers filters for identity(): construction and copying each draw a new number, while
 * assignment makes the target carry the number of the filter it was assigned from.
 */
#include "ztdbfilter_i.h"

#include "ztdbdynamicclass.h"
#include "ztdbidentity.h"

ZtDbFilter::ZtDbFilter() : identity_(ztdb_internal::IdentityCounter::draw()) {}

ZtDbFilter::ZtDbFilter(const ZtDbFilter& other)
    : ZtDynObj(), identity_(ztdb_internal::IdentityCounter::draw()) {
    (void)other;
}

ZtDbFilter& ZtDbFilter::operator=(const ZtDbFilter& other) {
    identity_ = other.identity_;
    return *this;
}

ZtDbFilter::~ZtDbFilter() = default;

ZTDB_DEFINE_TYPE_IDENTITY(ZtDbFilter, ZtDynObj)
