// The class-name strings of the library's dynamic classes. Their addresses are the types
// that every type test compares, so each is defined here once and exported as data.
//
// They are built from their literals when the library is loaded, in the order below, and
// destroyed in the reverse order when it is unloaded; none reads another. The library has
// no per-thread work and on this platform a shared library is not told of thread starts
// and ends at all, so there is nothing to switch off for them.
#include <ztdbdbkey_i.h>
#include <ztdbfilter_i.h>
#include <ztdbitemkey_i.h>
#include <ztdbiterator_i.h>
#include <ztdbnode_i.h>
#include <ztdbobj_i.h>
#include <ztdbquery_i.h>

const ZtString ZtDbDBKey::class_name_("ZtDbDBKey");
const ZtString ZtDbFilter::class_name_("ZtDbFilter");
const ZtString ZtDbItemKey::class_name_("ZtDbItemKey");
const ZtString ZtDbIterator::class_name_("ZtDbIterator");
const ZtString ZtDbNode::class_name_("ZtDbNode");
const ZtString ZtDbObj::class_name_("ZtDbObj");
const ZtString ZtDbQuery::class_name_("ZtDbQuery");
