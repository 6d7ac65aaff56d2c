/// @file
/// ZtOwnType<Derived, Base>: gives a module's class a type identity of its own (its name,
/// type(), type_id() and isA) without writing the static string and three overrides by hand.
#ifndef ZTOWNTYPE_I_H
#define ZTOWNTYPE_I_H

#include "ztcore_export.h"
#include "ztstring_i.h"

#include <type_traits>

/// Declares, in a public section of `Derived`, the function that holds its name string,
/// which ZT_OWN_TYPE_DEFINE then defines once in the module's source. `EXPORT` is the
/// module's export macro, or nothing when the whole class carries it. This is the form for
/// a class of a shared library: every library and program that uses the class then shares
/// its one name string, so its type is the same everywhere.
#define ZT_OWN_TYPE_DECLARE(EXPORT) EXPORT static const ::ZtString& zt_own_type_name() noexcept

/// Defines, in exactly one source file of the module, the name string of `Derived`, whose
/// class declares it with ZT_OWN_TYPE_DECLARE; `NAME` is the class name as a C string.
#define ZT_OWN_TYPE_DEFINE(Derived, NAME)                                                          \
    const ::ZtString& Derived::zt_own_type_name() noexcept {                                       \
        static const ::ZtString zt_own_type_name_string(NAME);                                     \
        return zt_own_type_name_string;                                                            \
    }

namespace ztcore_internal {
/// Whether `T` declares its name string out of line (ZT_OWN_TYPE_DECLARE).
template <class T, class = void>
struct HasOwnTypeName : std::false_type {};
/// @cond
template <class T>
struct HasOwnTypeName<T, std::void_t<decltype(T::zt_own_type_name())>> : std::true_type {};
/// @endcond
} // namespace ztcore_internal

/// Gives `Derived` a type of its own on top of `Base`. Derive from it instead of Base, and
/// name the class one of two ways:
///
/// - in a shared library (the usual case for a module), declare the name string in the
///   class and define it in the module's source, so that it is one exported string:
///   @code
///   class NOTES_EXPORT NoteEntry : public ZtOwnType<NoteEntry, ZtObject> {
///   public:
///       ZT_OWN_TYPE_DECLARE();
///       ...
///   };
///   ZT_OWN_TYPE_DEFINE(NoteEntry, "NoteEntry") // in notes.cpp
///   @endcode
/// - in a class compiled into one program only, a `kClassName` member is enough:
///   @code
///   class NoteEntry : public ZtOwnType<NoteEntry, ZtObject> {
///   public:
///       static constexpr const char* kClassName = "NoteEntry";
///   };
///   @endcode
///   Its name string is then an inline static, of which a class used by several shared
///   objects built with hidden visibility has one per object: an object made in one
///   answers false to isA() with the type_id() of another. Use the first form there.
///
/// Base's constructors are inherited. The name string is made on first use, so type_id()
/// may be asked during static initialisation.
template <class Derived, class Base>
class ZtOwnType : public Base {
public:
    using Base::Base;

    /// Derived's name.
    const ZtString& class_name() const override { return name(); }
    /// The address of that name, as type_id().
    const ZtString* type() const override { return &name(); }
    /// True for Derived's type, otherwise Base's answer.
    bool isA(const ZtString* type) const override { return type == &name() || Base::isA(type); }

    /// Derived's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &name(); }

private:
    static const ZtString& name() noexcept {
        if constexpr (ztcore_internal::HasOwnTypeName<Derived>::value) {
            return Derived::zt_own_type_name();
        } else {
            static const ZtString class_name(Derived::kClassName);
            return class_name;
        }
    }
};

#endif
