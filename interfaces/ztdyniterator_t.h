/// @file
/// Bodies of ZtDynIterator<T>; included at the end of ztdyniterator_i.h.
#ifndef ZTDYNITERATOR_T_H
#define ZTDYNITERATOR_T_H

#ifndef ZTDYNITERATOR_I_H
#error "ztdyniterator_t.h holds template bodies only: include <ztdyniterator_i.h> instead"
#else

// The class has no data members, so there is nothing to copy.
template <class T>
ZtDynIterator<T>::ZtDynIterator(const ZtDynIterator&) noexcept {}

template <class T>
ZtDynIterator<T>& ZtDynIterator<T>::operator=(const ZtDynIterator&) noexcept {
    return *this;
}

template <class T>
ZtDynIterator<T>::~ZtDynIterator() = default;

// Dropping const makes the call pick the pure virtual first(), which lands in the derived class;
// without the cast this overload would call itself for ever.
template <class T>
const T* ZtDynIterator<T>::first() const {
    return const_cast<ZtDynIterator*>(this)->first();
}

// Reaches the derived class by the same cast as first().
template <class T>
const T* ZtDynIterator<T>::current_item() const {
    return const_cast<ZtDynIterator*>(this)->current_item();
}

#endif // ZTDYNITERATOR_I_H

#endif
