/// @file
/// ZtOwner<T*>: marks a raw pointer that hands its object over. Whoever receives a
/// ZtOwner<T*> destroys the object (delete, or a std::unique_ptr that adopts it); a plain T*
/// in a signature never hands anything over.
#ifndef ZTOWNER_I_H
#define ZTOWNER_I_H

#include "ztdb_export.h"

#include <type_traits>

/// An alias and nothing more: ZtOwner<T*> is T*, so that marking a signature changes neither
/// its mangled name nor the binary interface. Only pointer types may be marked.
template <class T, class = std::enable_if_t<std::is_pointer<T>::value>>
using ZtOwner = T;

#endif
