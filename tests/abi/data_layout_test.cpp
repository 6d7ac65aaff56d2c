// The data layout of the exported classes: which member lies where and how large each
// part is. Modules that derive from these classes place their own members after them and
// read the protected ones by offset, so the order here is part of the binary interface.
#include "abi_slot.h"

#include <gtest/gtest.h>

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
#include <ztevent_i.h>
#include <ztinterface_i.h>
#include <ztobject_i.h>
#include <ztobjecttable_i.h>
#include <ztrcobj_i.h>
#include <zttoken_i.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>

using abicheck::offset_of;

// Tags naming the private members read through abicheck::Expose.
#define ZTDB_ABI_EXPOSE(TagName, Class, Type, member)                                              \
    namespace abicheck {                                                                           \
    struct TagName {                                                                               \
        using type = Type Class::*;                                                                \
        friend type member_pointer(TagName);                                                       \
    };                                                                                             \
    template struct Expose<TagName, &Class::member>;                                               \
    }

using KeyArray = ZtArray<ZtDbItemKey*, ZtAllocator<ZtDbItemKey*>>;
using IndexArray = ZtArray<unsigned int, ZtAllocator<unsigned int>>;
using NameArray = ZtArray<ZtString, ZtAllocator<ZtString>>;

// Fixes the byte offsets and sizes of the exported classes, partly through static_asserts that
// stop the build and partly through tests that compare offsets at run time. Each use of the macro
// declares a tag and explicitly instantiates Expose, which defines the `member_pointer` overload
// that the tests call with that tag. Protected members of the table are reached through a derived
// class instead, and DerivedProbe measures where a base's own data ends. The uses must stay at
// global scope, because the macro opens namespace abicheck itself. All the numbers assume 8-byte
// pointers.
ZTDB_ABI_EXPOSE(KeyArrayAllocator, KeyArray, ZtAllocator<ZtDbItemKey*>, allocator_)
ZTDB_ABI_EXPOSE(KeyArrayItems, KeyArray, ZtDbItemKey**, items_)
ZTDB_ABI_EXPOSE(KeyArrayCapacity, KeyArray, std::uint64_t, capacity_)
ZTDB_ABI_EXPOSE(KeyArrayCount, KeyArray, std::uint64_t, count_)
ZTDB_ABI_EXPOSE(IndexArrayAllocator, IndexArray, ZtAllocator<unsigned int>, allocator_)
ZTDB_ABI_EXPOSE(IndexArrayItems, IndexArray, unsigned int*, items_)
ZTDB_ABI_EXPOSE(IndexArrayCapacity, IndexArray, std::uint64_t, capacity_)
ZTDB_ABI_EXPOSE(IndexArrayCount, IndexArray, std::uint64_t, count_)
ZTDB_ABI_EXPOSE(NameArrayAllocator, NameArray, ZtAllocator<ZtString>, allocator_)
ZTDB_ABI_EXPOSE(NameArrayItems, NameArray, ZtString*, items_)
ZTDB_ABI_EXPOSE(NameArrayCapacity, NameArray, std::uint64_t, capacity_)
ZTDB_ABI_EXPOSE(NameArrayCount, NameArray, std::uint64_t, count_)
ZTDB_ABI_EXPOSE(IteratorRecord, ZtConstDbObjectTableIterator, ZtConstArraySTLIter<ZtDbItemKey*>,
                iter_)
ZTDB_ABI_EXPOSE(IteratorIndex, ZtConstDbObjectTableIterator, unsigned int, table_index_)
ZTDB_ABI_EXPOSE(DBKeyIdentity, ZtDbDBKey, int, identity_)
ZTDB_ABI_EXPOSE(ItemKeyIdentity, ZtDbItemKey, int, identity_)
ZTDB_ABI_EXPOSE(FilterIdentity, ZtDbFilter, int, identity_)
ZTDB_ABI_EXPOSE(QueryIdentity, ZtDbQuery, int, identity_)
ZTDB_ABI_EXPOSE(DbObjIdentity, ZtDbObj, int, identity_)
ZTDB_ABI_EXPOSE(IteratorIdentity, ZtDbIterator, int, identity_)

namespace {

// Signed, so that it compares with the std::ptrdiff_t results of `offset_of` without mixing
// signedness.
constexpr std::ptrdiff_t kPointer = sizeof(void*);

// The parts without data: a virtual-table pointer and nothing else.
static_assert(sizeof(ZtDynObj) == sizeof(void*));
// This single pointer is why the second base of ZtDbIterator starts at offset 8.
static_assert(sizeof(ZtDynIterator<ZtDbItemKey>) == sizeof(void*));
// Empty, yet as an array member it still takes a byte. Alignment then gives it a whole word, so
// the array's items pointer lies at 16 and not at 8.
static_assert(std::is_empty<ZtAllocator<ZtDbItemKey*>>::value);

// Each model class adds one int, its identity number, right after the ZtDynObj part.
static_assert(sizeof(ZtDbDBKey) == 2 * sizeof(void*));
// 8 bytes of table pointer and 4 of int make 12, which alignment rounds up to 16. A second int
// would fit in the rounding and leave this size as it is; the first-member checks further down
// notice that case.
static_assert(sizeof(ZtDbItemKey) == 2 * sizeof(void*));
static_assert(sizeof(ZtDbFilter) == 2 * sizeof(void*));
static_assert(sizeof(ZtDbQuery) == 2 * sizeof(void*));
static_assert(sizeof(ZtDbObj) == 2 * sizeof(void*));
// Two table pointers and the int make 20 bytes, rounded up to 24.
static_assert(sizeof(ZtDbIterator) == 3 * sizeof(void*));
static_assert(sizeof(ZtDbNode) == sizeof(ZtObject), "a node adds no data");

// The walk record: three pointers in the order current, begin, end.
using Record = ZtConstArraySTLIter<ZtDbItemKey*>;
// Standard layout is what makes offsetof on this type well defined, so the three checks below
// depend on it.
static_assert(std::is_standard_layout<Record>::value);
static_assert(offsetof(Record, current) == 0);
static_assert(offsetof(Record, begin) == sizeof(void*));
static_assert(offsetof(Record, end) == 2 * sizeof(void*));
static_assert(sizeof(Record) == 3 * sizeof(void*));
// The record's 24 bytes and a 4-byte index make 28, rounded up to 32.
static_assert(sizeof(ZtConstDbObjectTableIterator) == 4 * sizeof(void*));
// Under the Itanium ABI a class with a non-trivial copy constructor or destructor is passed by
// value through a hidden address. Giving the iterator either one would change how compiled callers
// hand it over, even with every offset unchanged.
static_assert(std::is_trivially_copyable<ZtConstDbObjectTableIterator>::value);
static_assert(std::is_trivially_destructible<ZtConstDbObjectTableIterator>::value);
// A virtual function would put a table pointer at offset 0 and push the record to 8.
static_assert(!std::is_polymorphic<ZtConstDbObjectTableIterator>::value);

// The table's sizes: its members and nothing between them beyond alignment.
static_assert(sizeof(KeyArray) == 5 * sizeof(void*));
// The parts add up as 8 for the base, 8 for the key, 40 for the ZtString name, 8 for the object
// pointer, 40 for the array, two 4-byte numbers and one byte. That is 113, rounded up to 120.
static_assert(sizeof(ZtDbObjectTable) == 120);

// The `member_pointer` overloads are declared only as friends inside the tags, so
// argument-dependent lookup on the tag is what finds them.
TEST(IdentityLayout, EachModelClassHoldsItsNumberRightAfterTheDynObjPart) {
    EXPECT_EQ(offset_of(member_pointer(abicheck::DBKeyIdentity{})), kPointer);
    EXPECT_EQ(offset_of(member_pointer(abicheck::ItemKeyIdentity{})), kPointer);
    EXPECT_EQ(offset_of(member_pointer(abicheck::FilterIdentity{})), kPointer);
    EXPECT_EQ(offset_of(member_pointer(abicheck::QueryIdentity{})), kPointer);
    EXPECT_EQ(offset_of(member_pointer(abicheck::DbObjIdentity{})), kPointer);
}

// The int comes after both table pointers here, at 16, and not at 8 as in the classes with a
// single base.
TEST(IdentityLayout, IteratorHoldsItsTwoBasesThenItsNumber) {
    // The base offsets come from the adjustment of member pointers into each part.
    using It = ZtDbIterator;
    // Converting a base's member pointer to one of `It` adds that base's offset to `adj`. The cast
    // also picks the non-const overload of `first`.
    const abicheck::Slot first_side =
        abicheck::slot_of(static_cast<ZtDbItemKey* (It::*)()>(&ZtDynIterator<ZtDbItemKey>::first));
    // Naming the operation through ZtDynObj keeps it tied to the second part. `&It::identity`
    // would name the iterator's own overrider, which gives an `adj` of 0.
    const abicheck::Slot second_side =
        abicheck::slot_of(static_cast<int (It::*)() const>(&ZtDynObj::identity));
    EXPECT_EQ(first_side.adj, 0);
    EXPECT_EQ(second_side.adj, kPointer);
    EXPECT_EQ(offset_of(member_pointer(abicheck::IteratorIdentity{})), 2 * kPointer);
}

// The table reaches its protected members through a derived class.
struct TableAccess : ZtDbObjectTable {
    // Access to a protected member through a member pointer is granted only when it is named
    // through the derived class. The struct adds no data, so the offsets are those of
    // ZtDbObjectTable itself.
    static std::ptrdiff_t table_key() { return offset_of(&TableAccess::table_key_); }
    static std::ptrdiff_t name() { return offset_of(&TableAccess::name_); }
    static std::ptrdiff_t db_obj() { return offset_of(&TableAccess::db_obj_); }
    static std::ptrdiff_t entries() { return offset_of(&TableAccess::entries_); }
    static std::ptrdiff_t offset() { return offset_of(&TableAccess::variable_table_offset_); }
    static std::ptrdiff_t active() { return offset_of(&TableAccess::active_index_); }
    static std::ptrdiff_t resizable() { return offset_of(&TableAccess::resizable_); }
};

// Offsets after the name are stated relative to the member before, so a failure points at the
// first part that changed size instead of at everything behind it.
TEST(TableLayout, MembersLieInDeclaredOrderAfterTheBasePart) {
    static_assert(sizeof(ZtObjectTable) == sizeof(void*), "the base holds a table pointer only");
    EXPECT_EQ(TableAccess::table_key(), 8);
    EXPECT_EQ(TableAccess::name(), 16);
    EXPECT_EQ(TableAccess::db_obj(), 16 + static_cast<std::ptrdiff_t>(sizeof(ZtString)));
    EXPECT_EQ(TableAccess::entries(), TableAccess::db_obj() + kPointer);
    EXPECT_EQ(TableAccess::offset(),
              TableAccess::entries() + static_cast<std::ptrdiff_t>(sizeof(KeyArray)));
    // Both numbers are 4 bytes wide and packed without padding. With a 40-byte ZtString they lie
    // at 104 and 108, and `resizable_` at 112.
    EXPECT_EQ(TableAccess::active(), TableAccess::offset() + 4);
    EXPECT_EQ(TableAccess::resizable(), TableAccess::active() + 4);
}

// One layout for the three array instances, whatever the element.
struct ArrayOffsets {
    // Serves as the test's name suffix too, so it must be unique among the instances and hold only
    // letters, digits and underscores.
    const char* instance;
    std::ptrdiff_t allocator;
    std::ptrdiff_t items;
    std::ptrdiff_t capacity;
    std::ptrdiff_t count;
    std::size_t size;
};

// Without this operator GoogleTest would print the parameter as raw bytes.
std::ostream& operator<<(std::ostream& out, const ArrayOffsets& array) {
    return out << array.instance;
}

class ArrayLayout : public testing::TestWithParam<ArrayOffsets> {};

TEST_P(ArrayLayout, AllocatorBlockCapacityCountFollowTheTablePointer) {
    const ArrayOffsets& array = GetParam();
    EXPECT_EQ(array.allocator, kPointer);
    EXPECT_EQ(array.items, 2 * kPointer);
    EXPECT_EQ(array.capacity, 3 * kPointer);
    EXPECT_EQ(array.count, 4 * kPointer);
    EXPECT_EQ(array.size, 5 * sizeof(void*));
}

// Member pointers into the three instances have different types. Reducing them to plain offsets
// here lets one parameter type and one test body serve all of them.
INSTANTIATE_TEST_SUITE_P(
    Instances, ArrayLayout,
    testing::Values(
        ArrayOffsets{"ItemKeys", offset_of(member_pointer(abicheck::KeyArrayAllocator{})),
                     offset_of(member_pointer(abicheck::KeyArrayItems{})),
                     offset_of(member_pointer(abicheck::KeyArrayCapacity{})),
                     offset_of(member_pointer(abicheck::KeyArrayCount{})), sizeof(KeyArray)},
        ArrayOffsets{"Indices", offset_of(member_pointer(abicheck::IndexArrayAllocator{})),
                     offset_of(member_pointer(abicheck::IndexArrayItems{})),
                     offset_of(member_pointer(abicheck::IndexArrayCapacity{})),
                     offset_of(member_pointer(abicheck::IndexArrayCount{})), sizeof(IndexArray)},
        ArrayOffsets{"Names", offset_of(member_pointer(abicheck::NameArrayAllocator{})),
                     offset_of(member_pointer(abicheck::NameArrayItems{})),
                     offset_of(member_pointer(abicheck::NameArrayCapacity{})),
                     offset_of(member_pointer(abicheck::NameArrayCount{})), sizeof(NameArray)}),
    [](const testing::TestParamInfo<ArrayOffsets>& info) { return info.param.instance; });

// Where a module's derived class puts its first member: right after the base's own data,
// inside the base's tail padding when there is some. A member added to the base there
// keeps sizeof unchanged, yet lands where modules built against the old header keep theirs.
template <class Base>
struct DerivedProbe : Base {
    // A char has alignment 1, so no padding can come before it and its offset is exactly where the
    // base's data ends. After the table's 113 bytes an int would land at 116 and hide up to three
    // added bytes.
    char first;
};

// Forming the member pointer needs no object, so this works for an abstract Base as well.
template <class Base>
std::ptrdiff_t first_derived_member() {
    return offset_of(&DerivedProbe<Base>::first);
}

struct DerivedCase {
    const char* base;
    std::ptrdiff_t first_member;
    std::ptrdiff_t expected;
};

std::ostream& operator<<(std::ostream& out, const DerivedCase& derived) {
    return out << derived.base;
}

class DerivedLayout : public testing::TestWithParam<DerivedCase> {};

// The expected numbers are data sizes, not sizeof: ZtDbItemKey has a size of 16, but its data ends
// at 12.
TEST_P(DerivedLayout, FirstMemberLandsRightAfterTheBaseData) {
    EXPECT_EQ(GetParam().first_member, GetParam().expected)
        << "a module's member moved: the data of " << GetParam().base << " changed size";
}

// ZtObject's 24 is 8 for the first table pointer, 12 for the ZtRCObj part and 4 for the identity
// number, which sits in that part's tail padding at 20. ZtDbIterator's 20 is two table pointers
// and an int. ZtDbNode must match ZtObject, as it adds no data. Change a number here only together
// with a deliberate break of the binary interface, since modules have to be rebuilt then.
INSTANTIATE_TEST_SUITE_P(
    BasesOfModuleClasses, DerivedLayout,
    testing::Values(
        // The core: a table pointer, a count after the table pointer, both parts and the
        // identity number.
        DerivedCase{"ZtDynObj", first_derived_member<ZtDynObj>(), 8},
        DerivedCase{"ZtRCObj", first_derived_member<ZtRCObj>(), 12},
        DerivedCase{"ZtObject", first_derived_member<ZtObject>(), 24},
        DerivedCase{"ZtObjectTable", first_derived_member<ZtObjectTable>(), 8},
        DerivedCase{"ZtInterface", first_derived_member<ZtInterface>(), 8},
        DerivedCase{"ZtEvent", first_derived_member<ZtEvent>(), 8},
        DerivedCase{"ZtToken", first_derived_member<ZtToken>(), 8},
        // The model: the identity number after the ZtDynObj part.
        DerivedCase{"ZtDbDBKey", first_derived_member<ZtDbDBKey>(), 12},
        DerivedCase{"ZtDbItemKey", first_derived_member<ZtDbItemKey>(), 12},
        DerivedCase{"ZtDbFilter", first_derived_member<ZtDbFilter>(), 12},
        DerivedCase{"ZtDbQuery", first_derived_member<ZtDbQuery>(), 12},
        DerivedCase{"ZtDbObj", first_derived_member<ZtDbObj>(), 12},
        DerivedCase{"ZtDynIterator", first_derived_member<ZtDynIterator<ZtDbItemKey>>(), 8},
        DerivedCase{"ZtDbIterator", first_derived_member<ZtDbIterator>(), 20},
        DerivedCase{"ZtDbNode", first_derived_member<ZtDbNode>(), 24},
        DerivedCase{"ZtDbSaveRestore", first_derived_member<ZtDbSaveRestore>(), 8},
        DerivedCase{"ZtDbGraphicStateProperty", first_derived_member<ZtDbGraphicStateProperty>(),
                    8},
        // The table: resizable_ is its last byte, at 112.
        DerivedCase{"ZtDbObjectTable", first_derived_member<ZtDbObjectTable>(), 113}),
    [](const testing::TestParamInfo<DerivedCase>& info) { return std::string(info.param.base); });

// The record fills its 24 bytes without tail padding, so the index can start no earlier than 24.
TEST(IteratorLayout, RecordThenIndex) {
    EXPECT_EQ(offset_of(member_pointer(abicheck::IteratorRecord{})), 0);
    EXPECT_EQ(offset_of(member_pointer(abicheck::IteratorIndex{})), 3 * kPointer);
}

} // namespace
