/// @file
/// The type-identity operations shared by the library's dynamic classes, written once.
/// Internal to the library.
#ifndef ZTDBDYNAMICCLASS_H
#define ZTDBDYNAMICCLASS_H

/// Defines class_name(), type(), isA() and identity() of `Class`, whose direct dynamic base
/// is `Base` and whose identity number is the member `identity_`.
#define ZTDB_DEFINE_TYPE_IDENTITY(Class, Base)                                                     \
    const ZtString& Class::class_name() const {                                                    \
        return class_name_;                                                                        \
    }                                                                                              \
    const ZtString* Class::type() const {                                                          \
        return &class_name_;                                                                       \
    }                                                                                              \
    bool Class::isA(const ZtString* type) const {                                                  \
        return type == &class_name_ || Base::isA(type);                                            \
    }                                                                                              \
    int Class::identity() const {                                                                  \
        return identity_;                                                                          \
    }

#endif
