/// @file
/// ZtDbSqlError: one failure of a SQL engine as a single value (the library's code, the
/// message, and the engine's own code as it gave it), and ZtDbSqlNativeCode, a row of a
/// driver's table that turns the engine's codes into the library's.
#ifndef ZTDBSQLERROR_I_H
#define ZTDBSQLERROR_I_H

#include "ztdbsql_export.h"

#include <ztresult_i.h>

#include <cstddef>
#include <cstring>
#include <string>

/// One failure of a SQL engine: the library's code, the message and the engine's code.
struct ZTDBSQL_EXPORT ZtDbSqlError {
    ZtResult result;     ///< the code; ok after a success
    std::string message; ///< why, empty after a success; never holds a password
    std::string native;  ///< the engine's own code ("23505", "2067"), empty when none
};

/// One row of a driver's error table: the engine's code, or a class of codes (a prefix
/// ending in '*'), and the library's code it stands for.
struct ZtDbSqlNativeCode {
    const char* native;    ///< the engine's code, or a class of codes ending in '*'
    ZtResult::CodeID code; ///< the library's code it stands for
};

/// The first row of `table` that matches `native` (exactly, or by its class), or null.
/// Rows are tried in order, so exact codes go before the classes that hold them.
template <std::size_t N>
const ZtDbSqlNativeCode* ztdb_sql_find_code(const ZtDbSqlNativeCode (&table)[N],
                                            const std::string& native) {
    for (const ZtDbSqlNativeCode& row : table) {
        const std::size_t length = std::strlen(row.native);
        const bool is_class = length > 0 && row.native[length - 1] == '*';
        if (is_class ? native.compare(0, length - 1, row.native, length - 1) == 0
                     : native == row.native) {
            return &row;
        }
    }
    return nullptr;
}

#endif
