// The virtual-table order of every exported class, read from member pointers. Modules
// compiled against an earlier build call these operations by slot, so a declaration moved
// in a header must fail here.
#include "abi_slot.h"

#include <gtest/gtest.h>

#include <ztarray_i.h>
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
#include <ztrcobj_i.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using abicheck::Slot;
using abicheck::slot_of;

// One named virtual operation and the slot it must hold.
struct Expected {
    // Shown by SCOPED_TRACE when a check fails. Overloads carry their parameters or constness in
    // the name, because the bare name would not tell which of them moved.
    const char* name;
    // Counted in pointer-sized steps from where the object's table pointer points. In most tables
    // here the destructor pair holds 0 and 1, so the first named operation is 2.
    std::ptrdiff_t index;
    // Decoded from the compiled member pointer. An operation that is no longer virtual gives an
    // index of -1 here and so fails against any expected slot.
    Slot actual;
};

// One virtual table: the part of the object it belongs to, the slot of the destructor's
// pair (complete, then deleting), or -1 when the table holds no destructor of its own
// (the operations the compiler appends for a second base), and every other operation.
struct VirtualTable {
    // Printed on failure and turned into the test's name suffix, so two tables must still differ
    // after punctuation is replaced.
    std::string name;
    // 0 for the table at the start of the object, 8 for the table of a second base that follows a
    // lone table pointer.
    std::ptrdiff_t adj;
    // The first slot of the pair; the second is taken to be the next one. At 4, for example, the
    // pair holds 4 and 5.
    std::ptrdiff_t destructor;
    // The order of the rows is free: one test checks each row by itself and the other sorts the
    // slots first.
    std::vector<Expected> slots;
};

// GoogleTest uses this for the parameter in its messages instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const VirtualTable& table) {
    return out << table.name;
}

// Overloads and const forms are picked by the member pointer's type.
template <class Signature, class Class>
using Member = Signature Class::*;

// The six slots every dynamic class takes from ZtDynObj, seen through class C.
template <class C>
std::vector<Expected> dynobj_slots() {
    // For an operation that C inherits, `&C::name` has the type of the declaring class, and the
    // cast converts it to a member of C. The slot stays the same and `adj` gains the offset of the
    // base. So these rows also check that the ZtDynObj part lies at the start of C. They do not
    // suit ZtDbIterator, whose ZtDynObj part lies at 8 and whose overriders get slots of their
    // own.
    return {
        {"class_name", 2, slot_of(Member<const ZtString&() const, C>(&C::class_name))},
        {"type", 3, slot_of(Member<const ZtString*() const, C>(&C::type))},
        {"module_name", 4, slot_of(Member<const char*() const, C>(&C::module_name))},
        {"isA", 5, slot_of(Member<bool(const ZtString*) const, C>(&C::isA))},
        {"identity", 6, slot_of(Member<int() const, C>(&C::identity))},
    };
}

// Appends a class's own operations to the inherited ones. The slot numbers in both lists are
// absolute, so nothing is renumbered: a tail that follows `dynobj_slots` must itself start at 7. C
// cannot be deduced from the arguments and has to be given by the caller.
template <class C>
std::vector<Expected> with(std::vector<Expected> head, std::vector<Expected> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// ZtObject's own operations after the ZtDynObj part, seen through class C.
template <class C>
std::vector<Expected> object_slots() {
    // Used for ZtObject and for ZtDbNode alike, so the node is held to the same slots 7 to 10 as
    // its base. The two `notify` forms differ only in their parameters, and the cast to the full
    // signature tells them apart.
    return with<C>(
        dynobj_slots<C>(),
        {
            {"debug", 7, slot_of(Member<void(ZtJournal&, ZtDebug, bool, int) const, C>(&C::debug))},
            {"get_interface", 8,
             slot_of(Member<ZtInterface*(const ZtString*) const, C>(&C::get_interface))},
            {"notify(const ZtEvent&)", 9, slot_of(Member<void(const ZtEvent&), C>(&C::notify))},
            {"notify()", 10, slot_of(Member<void(), C>(&C::notify))},
        });
}

// The ZtRCObj part of class C, which lies `adj` bytes into the object.
template <class C>
std::vector<Expected> rcobj_slots() {
    // The operations are named through ZtRCObj and not through C. If C overrides one,
    // `&C::add_ref` could name an entry in C's first table, while this form always gives the slot
    // in the ZtRCObj table, with `adj` set by the conversion to C.
    return {
        {"add_ref", 2, slot_of(Member<void() const, C>(&ZtRCObj::add_ref))},
        {"remove_ref", 3, slot_of(Member<void() const, C>(&ZtRCObj::remove_ref))},
        {"n_refs", 4, slot_of(Member<int() const, C>(&ZtRCObj::n_refs))},
    };
}

// ZtDynIterator<ZtDbItemKey>'s operations, seen through class C.
template <class C>
std::vector<Expected> dyniterator_slots() {
    using Key = ZtDbItemKey;
    // The const and non-const forms of `first` and `current_item` hold separate slots. Exchanging
    // the two declarations would still compile everywhere, but modules already built would then
    // call the other form. The same rows serve ZtDbIterator, because its ZtDynIterator base comes
    // first and shares the start of its table.
    return {
        {"first()", 2, slot_of(Member<Key*(), C>(&C::first))},
        {"first() const", 3, slot_of(Member<const Key*() const, C>(&C::first))},
        {"next", 4, slot_of(Member<Key*(), C>(&C::next))},
        {"is_done", 5, slot_of(Member<bool() const, C>(&C::is_done))},
        {"n_items", 6, slot_of(Member<std::uint64_t() const, C>(&C::n_items))},
        {"current_item()", 7, slot_of(Member<Key*(), C>(&C::current_item))},
        {"current_item() const", 8, slot_of(Member<const Key*() const, C>(&C::current_item))},
    };
}

// The array's two virtual operations after its destructor.
template <class T>
VirtualTable array_table(const char* name) {
    using A = ZtArray<T, ZtAllocator<T>>;
    // Each instance of the template has a virtual table of its own, so each gets its own row in
    // the list, though the expected slots do not depend on T.
    return {
        name,
        0,
        0,
        {
            {"set_size", 2, slot_of(Member<void(std::uint64_t, bool), A>(&A::set_size))},
            {"set_capacity", 3, slot_of(Member<void(std::uint64_t, bool), A>(&A::set_capacity))},
        }};
}

// Reaches the table's protected is_resizable by naming it through a derived class.
struct TableAccess : ZtDbObjectTable {
    // The protected name is accessible only when written through the derived struct. The cast then
    // gives a pointer to a member of ZtDbObjectTable, so the slot and `adj` are read as for the
    // public operations. TableAccess declares nothing virtual and changes no slot.
    static Slot is_resizable_slot() {
        return slot_of(Member<bool() const, ZtDbObjectTable>(&TableAccess::is_resizable));
    }
};

// The table does not start with the ZtDynObj operations: its own begin right after the destructor,
// at 2, and run without a break to 34. With the destructor pair that makes 35 slots.
VirtualTable table_table() {
    using T = ZtDbObjectTable;
    using Index = unsigned int;
    // Neighbouring overloads such as `set_name` at 7 and 8 or `get_index_by_name` at 13 and 14
    // need the most care. If their declarations changed places, an older module would pass a
    // `const char*` to the form that expects a reference to a ZtString.
    return {
        "ZtDbObjectTable",
        0,
        0,
        {
            {"size", 2, slot_of(Member<std::uint64_t() const, T>(&T::size))},
            {"n_valid_entries", 3, slot_of(Member<std::uint64_t() const, T>(&T::n_valid_entries))},
            {"resize", 4, slot_of(Member<bool(std::uint64_t), T>(&T::resize))},
            {"get_name()", 5, slot_of(Member<ZtString&(), T>(&T::get_name))},
            {"get_name() const", 6, slot_of(Member<const ZtString&() const, T>(&T::get_name))},
            {"set_name(const ZtString&)", 7,
             slot_of(Member<bool(const ZtString&), T>(&T::set_name))},
            {"set_name(const char*)", 8, slot_of(Member<bool(const char*), T>(&T::set_name))},
            {"list_by_name", 9,
             slot_of(Member<bool(ZtArray<ZtString>&) const, T>(&T::list_by_name))},
            {"list_by_valid_indices", 10,
             slot_of(Member<void(ZtArray<unsigned int>&) const, T>(&T::list_by_valid_indices))},
            {"get_variable_table_offset", 11,
             slot_of(Member<Index() const, T>(&T::get_variable_table_offset))},
            {"set_variable_table_offset", 12,
             slot_of(Member<bool(Index), T>(&T::set_variable_table_offset))},
            {"get_index_by_name(const char*)", 13,
             slot_of(Member<Index(const char*) const, T>(&T::get_index_by_name))},
            {"get_index_by_name(const ZtString&)", 14,
             slot_of(Member<Index(const ZtString&) const, T>(&T::get_index_by_name))},
            {"get_name_by_index", 15,
             slot_of(Member<bool(Index, ZtString&) const, T>(&T::get_name_by_index))},
            {"get_entry", 16, slot_of(Member<bool(Index, ZtObject*&) const, T>(&T::get_entry))},
            {"get_active_entry_index", 17,
             slot_of(Member<Index() const, T>(&T::get_active_entry_index))},
            {"set_active_entry", 18, slot_of(Member<bool(Index), T>(&T::set_active_entry))},
            {"reset_active_entry", 19, slot_of(Member<bool(), T>(&T::reset_active_entry))},
            {"rename_entry", 20,
             slot_of(Member<bool(Index, const ZtString&), T>(&T::rename_entry))},
            {"replace_entry", 21,
             slot_of(Member<bool(Index, const ZtObject&), T>(&T::replace_entry))},
            {"append_entry", 22, slot_of(Member<bool(const ZtObject&), T>(&T::append_entry))},
            {"delete_entry", 23, slot_of(Member<bool(Index), T>(&T::delete_entry))},
            {"erase_entry", 24, slot_of(Member<bool(Index), T>(&T::erase_entry))},
            {"is_entry_valid", 25, slot_of(Member<bool(Index) const, T>(&T::is_entry_valid))},
            {"is_index_valid", 26, slot_of(Member<bool(Index) const, T>(&T::is_index_valid))},
            {"load_entries", 27, slot_of(Member<bool(), T>(&T::load_entries))},
            {"get_entry_type", 28, slot_of(Member<const ZtString*() const, T>(&T::get_entry_type))},
            {"debug", 29,
             slot_of(Member<void(ZtJournal&, ZtDebug, bool, int) const, T>(&T::debug))},
            {"is_resizable", 30, TableAccess::is_resizable_slot()},
            {"get_table_key", 31, slot_of(Member<ZtDbItemKey*() const, T>(&T::get_table_key))},
            {"remove_entry", 32, slot_of(Member<bool(Index), T>(&T::remove_entry))},
            {"get_itemkey_by_index", 33,
             slot_of(Member<const ZtDbItemKey*(Index) const, T>(&T::get_itemkey_by_index))},
            {"get_index_by_itemkey", 34,
             slot_of(Member<Index(const ZtDbItemKey*) const, T>(&T::get_index_by_itemkey))},
        }};
}

// Kept apart from the full list because of its length; the list takes only its slots and states
// the name, offset and destructor again.
VirtualTable dbobj_table() {
    using O = ZtDbObj;
    using Key = const ZtDbItemKey*;
    // Slots 2 to 6 come from the ZtDynObj part and the object's own operations follow from 7 to
    // 26. The two `get_name` forms and the two `set_name` forms are told apart by the signature in
    // the cast, as are the three transaction calls by name alone, since these share one signature.
    return {
        "ZtDbObj", 0, 0,
        with<O>(
            dynobj_slots<O>(),
            {
                {"get_db_key", 7, slot_of(Member<const ZtDbDBKey*() const, O>(&O::get_db_key))},
                {"is_read_only", 8, slot_of(Member<bool() const, O>(&O::is_read_only))},
                {"flush", 9, slot_of(Member<ZtResult(), O>(&O::flush))},
                {"get_type_id", 10,
                 slot_of(Member<const ZtString*(Key) const, O>(&O::get_type_id))},
                {"same_type", 11,
                 slot_of(Member<bool(Key, const ZtString*) const, O>(&O::same_type))},
                {"get_name(key, name)", 12,
                 slot_of(Member<void(Key, ZtString&) const, O>(&O::get_name))},
                {"get_name(key)", 13, slot_of(Member<ZtString(Key) const, O>(&O::get_name))},
                {"set_name(key, const char*)", 14,
                 slot_of(Member<ZtResult(Key, const char*), O>(&O::set_name))},
                {"set_name(key, const ZtString&)", 15,
                 slot_of(Member<ZtResult(Key, const ZtString&), O>(&O::set_name))},
                {"parent_key", 16, slot_of(Member<ZtDbItemKey*(Key) const, O>(&O::parent_key))},
                {"get_object", 17,
                 slot_of(Member<ZtResult(Key, ZtObject*&) const, O>(&O::get_object))},
                {"delete_object", 18, slot_of(Member<ZtResult(Key), O>(&O::delete_object))},
                {"replace_object", 19,
                 slot_of(Member<ZtResult(Key, const ZtObject&), O>(&O::replace_object))},
                {"append_object", 20,
                 slot_of(Member<ZtResult(const ZtObject&, ZtDbItemKey*&, ZtDbItemKey*), O>(
                     &O::append_object))},
                {"begin_transaction", 21, slot_of(Member<ZtResult(), O>(&O::begin_transaction))},
                {"commit_transaction", 22, slot_of(Member<ZtResult(), O>(&O::commit_transaction))},
                {"rollback_transaction", 23,
                 slot_of(Member<ZtResult(), O>(&O::rollback_transaction))},
                {"create_iterator", 24,
                 slot_of(
                     Member<ZtDbIterator*(Key, const ZtDbFilter*) const, O>(&O::create_iterator))},
                {"n_children", 25, slot_of(Member<std::uint64_t(Key) const, O>(&O::n_children))},
                {"find_key", 26,
                 slot_of(Member<ZtDbItemKey*(Key, const ZtString&) const, O>(&O::find_key))},
            })};
}

// Builds one entry for each virtual table, not for each class: a class with two polymorphic bases
// appears twice, the second time with an offset of 8. A new virtual operation needs its own row
// here before its place is held, and a new exported class needs an entry for each of its tables.
std::vector<VirtualTable> all_tables() {
    using K = ZtDbDBKey;
    using I = ZtDbItemKey;
    using F = ZtDbFilter;
    using Q = ZtDbQuery;
    using It = ZtDbIterator;
    using S = ZtDbSaveRestore;
    using G = ZtDbGraphicStateProperty;
    using N = ZtDbNode;
    // ZtDbIterator shows why one function can have two slots. `&It::class_name` names the
    // iterator's overrider, at slot 12 of the first table, while `&ZtDynObj::class_name` converted
    // to `It` gives slot 2 of the table 8 bytes in. A caller holding a ZtDynObj pointer uses the
    // second and a caller holding a ZtDbIterator pointer the first, so both must stay.
    // `module_name` has a row only in the second table.
    return {
        {"ZtDynObj", 0, 0, dynobj_slots<ZtDynObj>()},
        {"ZtObject", 0, 0, object_slots<ZtObject>()},
        {"ZtObject (ZtRCObj part)", 8, 0, rcobj_slots<ZtObject>()},
        {"ZtDbDBKey", 0, 0,
         with<K>(dynobj_slots<K>(),
                 {
                     {"clone", 7, slot_of(Member<K*() const, K>(&K::clone))},
                     {"same_db", 8, slot_of(Member<bool(const K*) const, K>(&K::same_db))},
                     {"get_location", 9, slot_of(Member<ZtString() const, K>(&K::get_location))},
                 })},
        {"ZtDbItemKey", 0, 0,
         with<I>(dynobj_slots<I>(),
                 {
                     {"clone", 7, slot_of(Member<I*() const, I>(&I::clone))},
                     {"same_key", 8, slot_of(Member<bool(const I*) const, I>(&I::same_key))},
                     {"hash_value", 9, slot_of(Member<std::uint64_t() const, I>(&I::hash_value))},
                     {"to_string", 10, slot_of(Member<ZtString() const, I>(&I::to_string))},
                 })},
        {"ZtDbFilter", 0, 0,
         with<F>(
             dynobj_slots<F>(),
             {
                 {"accept", 7,
                  slot_of(Member<bool(const ZtDbObj&, const ZtDbItemKey*) const, F>(&F::accept))},
             })},
        {"ZtDbQuery", 0, 0,
         with<Q>(dynobj_slots<Q>(),
                 {
                     {"execute", 7,
                      slot_of(Member<ZtDbIterator*(const ZtDbObj&) const, Q>(&Q::execute))},
                 })},
        {"ZtDynIterator<ZtDbItemKey>", 0, 0, dyniterator_slots<ZtDynIterator<ZtDbItemKey>>()},
        // The iterator's own three follow current_item() const; GCC then appends the
        // overriders of the ZtDynObj part's operations, in declaration order.
        {"ZtDbIterator", 0, 0,
         with<It>(
             dyniterator_slots<It>(),
             {
                 {"set_filter", 9, slot_of(Member<bool(const ZtDbFilter*), It>(&It::set_filter))},
                 {"get_parent_key", 10,
                  slot_of(Member<const ZtDbItemKey*() const, It>(&It::get_parent_key))},
                 {"get_db_obj", 11, slot_of(Member<const ZtDbObj*() const, It>(&It::get_db_obj))},
                 {"class_name", 12, slot_of(Member<const ZtString&() const, It>(&It::class_name))},
                 {"type", 13, slot_of(Member<const ZtString*() const, It>(&It::type))},
                 {"isA", 14, slot_of(Member<bool(const ZtString*) const, It>(&It::isA))},
                 {"identity", 15, slot_of(Member<int() const, It>(&It::identity))},
             })},
        {"ZtDbIterator (ZtDynObj part)",
         8,
         0,
         {
             {"class_name", 2, slot_of(Member<const ZtString&() const, It>(&ZtDynObj::class_name))},
             {"type", 3, slot_of(Member<const ZtString*() const, It>(&ZtDynObj::type))},
             {"module_name", 4, slot_of(Member<const char*() const, It>(&ZtDynObj::module_name))},
             {"isA", 5, slot_of(Member<bool(const ZtString*) const, It>(&ZtDynObj::isA))},
             {"identity", 6, slot_of(Member<int() const, It>(&ZtDynObj::identity))},
         }},
        {"ZtDbSaveRestore",
         0,
         0,
         {
             {"save", 2, slot_of(Member<bool(const ZtDbObj&, const ZtDbItemKey*), S>(&S::save))},
             {"restore", 3,
              slot_of(Member<bool(ZtDbObj&, const ZtDbItemKey*) const, S>(&S::restore))},
             {"is_saved", 4, slot_of(Member<bool() const, S>(&S::is_saved))},
             {"discard", 5, slot_of(Member<void(), S>(&S::discard))},
             {"get_label", 6, slot_of(Member<const ZtString&() const, S>(&S::get_label))},
             {"set_label", 7, slot_of(Member<void(const ZtString&), S>(&S::set_label))},
             {"saved_size", 8, slot_of(Member<std::uint64_t() const, S>(&S::saved_size))},
         }},
        // The one class whose destructor comes last.
        {"ZtDbGraphicStateProperty",
         0,
         4,
         {
             {"get_property_name", 0,
              slot_of(Member<const ZtString&() const, G>(&G::get_property_name))},
             {"get_value", 1, slot_of(Member<bool(ZtString&) const, G>(&G::get_value))},
             {"set_value", 2, slot_of(Member<bool(const ZtString&), G>(&G::set_value))},
             {"reset_to_default", 3, slot_of(Member<void(), G>(&G::reset_to_default))},
         }},
        {"ZtDbObj", 0, 0, dbobj_table().slots},
        {"ZtDbNode", 0, 0, object_slots<N>()},
        {"ZtDbNode (ZtRCObj part)", 8, 0, rcobj_slots<N>()},
        table_table(),
        array_table<ZtDbItemKey*>("ZtArray<ZtDbItemKey*>"),
        array_table<unsigned int>("ZtArray<unsigned int>"),
        array_table<ZtString>("ZtArray<ZtString>"),
    };
}

class VirtualTableOrder : public testing::TestWithParam<VirtualTable> {};

// Compares each decoded place with the expected one. An operation inserted in the middle of a
// class shifts all later ones by one, so a single moved declaration usually shows up as a run of
// failures, and the first of them marks the spot.
TEST_P(VirtualTableOrder, EveryNamedOperationHoldsItsSlot) {
    const VirtualTable& table = GetParam();
    for (const Expected& slot : table.slots) {
        // The two checks below are the same source lines for every operation; the trace adds the
        // operation's name to a failure.
        SCOPED_TRACE(slot.name);
        // EXPECT rather than ASSERT, so that the loop goes on and reports all the moved slots in
        // one run.
        EXPECT_EQ(slot.actual.index, slot.index);
        // A slot number means nothing without its table: slot 2 exists in both tables of ZtObject.
        // This check notices an operation that went to another base part but kept its number.
        EXPECT_EQ(slot.actual.adj, table.adj);
    }
}

// Destructors cannot be named by a member pointer. Every other operation of the table is
// named above, so the two slots that none of them holds, and no others below the last,
// are the destructor's.
TEST_P(VirtualTableOrder, DestructorHoldsTheSlotsNoOperationHolds) {
    const VirtualTable& table = GetParam();
    // Filled from the decoded slots, not the expected ones, so the result describes the real table
    // even when the other test fails.
    std::vector<std::ptrdiff_t> taken;
    for (const Expected& slot : table.slots) {
        taken.push_back(slot.actual.index);
    }
    // A table with a destructor of -1 adds nothing here, and its named operations alone must then
    // fill the range from 0.
    if (table.destructor >= 0) {
        // Both counts are taken before the pair is added below; afterwards each would be at least
        // 1.
        EXPECT_EQ(std::count(taken.begin(), taken.end(), table.destructor), 0);
        EXPECT_EQ(std::count(taken.begin(), taken.end(), table.destructor + 1), 0);
        // Adding the pair closes the gap it leaves. ZtDbGraphicStateProperty's operations hold 0
        // to 3, and the pair adds 4 and 5.
        taken.push_back(table.destructor);
        taken.push_back(table.destructor + 1);
    }
    // Rows may come in any order, and the comparison below needs them ascending. A -1 from a
    // non-virtual operation sorts to the front and fails against 0.
    std::sort(taken.begin(), taken.end());
    // The reference list 0, 1, 2 and so on, as long as `taken`. Equality with it rules out gaps
    // and doubles at once: 0, 1, 2, 4 differs from 0, 1, 2, 3 at the last place, and 0, 1, 2, 2
    // does too.
    std::vector<std::ptrdiff_t> dense(taken.size());
    for (std::size_t i = 0; i < dense.size(); ++i) {
        dense[i] = static_cast<std::ptrdiff_t>(i);
    }
    EXPECT_EQ(taken, dense) << "slots must run from 0 without gaps or doubles";
}

// GoogleTest accepts only letters, digits and underscores in parameter names and requires them to
// be unique, so the readable table names are converted. "ZtObject (ZtRCObj part)" becomes
// "ZtObject_ZtRCObj_part". Because punctuation is dropped, an added "ZtArray<ZtDbItemKey>" would
// clash with the existing "ZtArray<ZtDbItemKey*>".
INSTANTIATE_TEST_SUITE_P(ExportedClasses, VirtualTableOrder, testing::ValuesIn(all_tables()),
                         [](const testing::TestParamInfo<VirtualTable>& info) {
                             std::string name;
                             for (const char c : info.param.name) {
                                 // `std::isalnum` is undefined for negative values other than EOF,
                                 // which a plain char may hold, hence the cast.
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                                     // Letters and digits pass unchanged, so the class names stay
                                     // searchable in the test output.
                                     name += c;
                                 } else if (!name.empty() && name.back() != '_') {
                                     // Reached only after a letter or digit, so a run such as the
                                     // space and bracket in " (" gives a single underscore and a
                                     // name never starts with one.
                                     name += '_';
                                 }
                             }
                             // Drops the underscore left by a closing bracket, as in
                             // "ZtArray<unsigned int>", which ends up as "ZtArray_unsigned_int".
                             // The check for empty comes first because `back` on an empty string
                             // is undefined.
                             while (!name.empty() && name.back() == '_') {
                                 name.pop_back();
                             }
                             return name;
                         });

} // namespace
