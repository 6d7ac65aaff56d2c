// The array instances the object table's signatures use, built and exported here once.
#include <ztarray_i.h>
#include <ztdbitemkey_i.h>

template class ZtArray<ZtDbItemKey*, ZtAllocator<ZtDbItemKey*>>;
template class ZtArray<unsigned int, ZtAllocator<unsigned int>>;
template class ZtArray<ZtString, ZtAllocator<ZtString>>;
