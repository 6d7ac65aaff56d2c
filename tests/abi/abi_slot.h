// Reading the binary form of member pointers on the Itanium C++ ABI, so that tests can
// state where a virtual operation sits in a virtual table and where a data member sits in
// an object, without an object and without friends.
#ifndef ZTDB_TESTS_ABI_SLOT_H
#define ZTDB_TESTS_ABI_SLOT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace abicheck {

// A pointer to a member function: for a virtual one `ptr` is the byte offset of its slot
// in the virtual table plus one, and `adj` the offset of the base part whose table it is.
struct MemberFunctionRep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
};

// A virtual operation's place: its slot number in the table of the part `adj` bytes into
// the object.
struct Slot {
    std::ptrdiff_t index; // -1 when the member pointer names no virtual operation
    std::ptrdiff_t adj;
};

template <class MemberFunction>
Slot slot_of(MemberFunction member) {
    static_assert(std::is_member_function_pointer<MemberFunction>::value);
    static_assert(sizeof(MemberFunction) == sizeof(MemberFunctionRep));
    MemberFunctionRep rep;
    std::memcpy(&rep, &member, sizeof rep);
    if ((rep.ptr & 1U) == 0) {
        return {-1, rep.adj};
    }
    return {static_cast<std::ptrdiff_t>((rep.ptr - 1) / sizeof(void*)), rep.adj};
}

// A pointer to a data member holds the member's byte offset in the object.
template <class MemberObject>
std::ptrdiff_t offset_of(MemberObject member) {
    static_assert(std::is_member_object_pointer<MemberObject>::value);
    static_assert(sizeof(MemberObject) == sizeof(std::ptrdiff_t));
    std::ptrdiff_t offset;
    std::memcpy(&offset, &member, sizeof offset);
    return offset;
}

// Private data members are reached through an explicit instantiation, where access is not
// checked: Expose<Tag, &Class::member_> makes `member_pointer(Tag{})` answer the pointer.
template <class Tag, typename Tag::type Member>
struct Expose {
    friend typename Tag::type member_pointer(Tag) { return Member; }
};

} // namespace abicheck

#endif
