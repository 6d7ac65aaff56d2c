// Lets GoogleTest print ZtStrings in failure messages: the printers of ztdb::testing.
#ifndef ZTDB_TESTS_ZTSTRING_PRINT_H
#define ZTDB_TESTS_ZTSTRING_PRINT_H

#include <ztdbprinters_i.h>

#endif
