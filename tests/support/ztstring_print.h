// Lets GoogleTest print ZtStrings in failure messages.
#ifndef ZTDB_TESTS_ZTSTRING_PRINT_H
#define ZTDB_TESTS_ZTSTRING_PRINT_H

#include <ztstring_i.h>

#include <ostream>

inline void PrintTo(const ZtString& text, std::ostream* out) {
    *out << '"' << text.c_str() << '"';
}

#endif
