/// @file
/// ZtOwnType<Derived, Base>: gives a module's class a type identity of its own (its name,
/// type(), type_id() and isA) without writing the static string and three overrides by hand.
#ifndef ZTOWNTYPE_I_H
#define ZTOWNTYPE_I_H

#include "ztcore_export.h"
#include "ztstring_i.h"

/// Derive from it instead of Base and name the class in a `kClassName` member:
///   class NoteEntry : public ZtOwnType<NoteEntry, ZtObject> {
///   public:
///       static constexpr const char* kClassName = "NoteEntry";
///       ...
///   };
/// Base's constructors are inherited. The name string is made on first use, so type_id()
/// may be asked during static initialisation. Within one program, each Derived has one
/// type; a class compiled into two shared objects with hidden visibility has one per object,
/// as any inline static would.
template <class Derived, class Base>
class ZtOwnType : public Base {
public:
    using Base::Base;

    /// Derived::kClassName.
    const ZtString& class_name() const override { return name(); }
    /// The address of that name, as type_id().
    const ZtString* type() const override { return &name(); }
    /// True for Derived's type, otherwise Base's answer.
    bool isA(const ZtString* type) const override { return type == &name() || Base::isA(type); }

    /// Derived's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &name(); }

private:
    static const ZtString& name() noexcept {
        static const ZtString class_name(Derived::kClassName);
        return class_name;
    }
};

#endif
