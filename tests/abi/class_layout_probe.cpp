// Compiled with -fdump-lang-class by check_class_layout.sh: makes every exported class
// complete so that GCC writes its virtual table and base layout.
#include <ztarray_i.h>
#include <ztconstdbobjecttableiterator_i.h>
#include <ztdbdbkey_i.h>
#include <ztdbfilter_i.h>
#include <ztdbgraphicstateproperty_i.h>
#include <ztdbitemkey_i.h>
#include <ztdbiterator_i.h>
#include <ztdbnode_i.h>
#include <ztdbobj_i.h>
#include <ztdbobjecttable_i.h>
#include <ztdbquery_i.h>
#include <ztdbsaverestore_i.h>
#include <ztdyniterator_i.h>
#include <ztdynobj_i.h>
#include <ztobject_i.h>

static_assert(sizeof(ZtArray<ZtDbItemKey*>) > 0);
static_assert(sizeof(ZtArray<unsigned int>) > 0);
static_assert(sizeof(ZtArray<ZtString>) > 0);
static_assert(sizeof(ZtDynIterator<ZtDbItemKey>) > 0);
