/*
 * Draws a number for each newly made query; assignment replaces it with the source's number.
 */
#include "ztdbquery_i.h"

#include "ztdbdynamicclass.h"
#include "ztdbidentity.h"

ZtDbQuery::ZtDbQuery() : identity_(ztdb_internal::IdentityCounter::draw()) {}

ZtDbQuery& ZtDbQuery::operator=(const ZtDbQuery& other) {
    identity_ = other.identity_;
    return *this;
}

ZtDbQuery::~ZtDbQuery() = default;

ZTDB_DEFINE_TYPE_IDENTITY(ZtDbQuery, ZtDynObj)
