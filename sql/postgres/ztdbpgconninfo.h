/// @file
/// The connection string of the PostgreSQL driver, as libpq reads it: a URI
/// (`postgresql://user:password@host/db?key=value`) or keyword = value pairs, whose values
/// may be quoted with '' and hold backslash escapes. One tokenizer of the pairs serves
/// taking the module's own parameter out, masking the password and telling a keyword/value
/// string from other targets. Internal to the library.
#ifndef ZTDBPGCONNINFO_H
#define ZTDBPGCONNINFO_H

#include <cstddef>
#include <string>

namespace ztdb_internal::pg {

/// The connection-string parameter that says how the connection is pooled. libpq knows no
/// such parameter, so it is taken out before libpq sees the string.
extern const char* const kPoolModeKey;

/// One keyword = value pair of a connection string, as positions in it.
struct Pair {
    std::size_t begin = 0;       ///< where its keyword starts
    std::string key;             ///< the keyword
    bool assigned = false;       ///< the keyword is followed (after blanks) by '='
    std::size_t value_begin = 0; ///< where its value starts (a quote included)
    std::size_t end = 0;         ///< just after its value (and closing quote)
    std::string value;           ///< the value, unquoted and unescaped
};
/// Reads the pair that starts at or after `at` (blanks skipped) in `text`, moving `at` past
/// it; false when only blanks are left.
bool next_pair(const std::string& text, std::size_t& at, Pair& pair);

/// Whether `c` separates pairs.
bool is_space(char c);
/// Whether `conninfo` is a URI (postgresql:// or postgres://).
bool is_uri(const std::string& conninfo);
/// Where the password of a URI's user info lies: from the first ':' of the authority to its
/// last '@', so that a password holding an unencoded '@' is taken whole. False when the
/// URI holds none.
bool uri_password(const std::string& uri, std::size_t& begin, std::size_t& end);
/// Takes `key`'s value out of `conninfo` (a URI's query parameter or a keyword = value
/// pair), leaving the rest as it was; false when it is not there.
bool take_parameter(std::string& conninfo, const std::string& key, std::string& value);
/// `conninfo` with the value of its password (URI user info, `password=` parameter or
/// keyword) replaced by "***"; everything else as given.
std::string mask_password(const std::string& conninfo);
/// Whether `target` is a libpq keyword/value string: its first word is one of libpq's
/// connection keywords followed by '='.
bool is_keyword_value(const std::string& target);

} // namespace ztdb_internal::pg

#endif
