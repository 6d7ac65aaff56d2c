/*
 * Derived destructors call this one, so it needs a body although it is pure.
 */
#include "ztobjecttable_i.h"

ZtObjectTable::~ZtObjectTable() = default;
