/// @file
/// GoogleTest printers for the library's values, so that a failing expectation shows a
/// string's text, a result's code in words and a key through its to_string, not raw bytes.
/// Every double's header includes this one; a test that prints these values without the
/// doubles includes it itself.
#ifndef ZTDBPRINTERS_I_H
#define ZTDBPRINTERS_I_H

#include "ztdbrecordingitemkey_i.h"

#include <ztdbitemkey_i.h>
#include <ztdbobjecttable_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

/// Found by argument-dependent lookup in the global namespace, where the classes live.

/// The text in double quotes, with GoogleTest's escapes: "Hammer".
inline void PrintTo(const ZtString& text, std::ostream* out) {
    *out << ::testing::PrintToString(std::string(text.view()));
}

/// The code's name and number: not supported (2).
inline void PrintTo(const ZtResult& result, std::ostream* out) {
    *out << result;
}

namespace ztdb_testing_detail {
/// What a key prints: its to_string, except that a recording key is described without
/// recording a call, so that printing a failure does not change the ledger it shows.
inline std::string key_text(const ZtDbItemKey& key) {
    if (const auto* recording = dynamic_cast<const ZtDbRecordingItemKey*>(&key)) {
        return "key " + std::to_string(recording->id());
    }
    return std::string(key.to_string().view());
}
} // namespace ztdb_testing_detail

///@{
/// The key's to_string: key 3. The stream form serves the keys of derived classes, which
/// GoogleTest's own template would otherwise take and print as bytes. (A key pointer prints
/// as an address, as GoogleTest's own pointers do: the key may be gone by the time a
/// failure is printed.)
inline std::ostream& operator<<(std::ostream& out, const ZtDbItemKey& key) {
    return out << ztdb_testing_detail::key_text(key);
}
inline void PrintTo(const ZtDbItemKey& key, std::ostream* out) {
    *out << key;
}
///@}

///@{
/// A table by its name and slot count: table "Tools" with 3 slots. Through the stream form
/// for the same reason as keys; the slots are not read, since a failure may be printed
/// while the database object is gone.
inline std::ostream& operator<<(std::ostream& out, const ZtDbObjectTable& table) {
    return out << "table " << ::testing::PrintToString(table.get_name()) << " with " << table.size()
               << (table.size() == 1 ? " slot" : " slots");
}
inline void PrintTo(const ZtDbObjectTable& table, std::ostream* out) {
    *out << table;
}
///@}

#endif
