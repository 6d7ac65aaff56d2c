/// @file
/// How names, texts and messages are printed so that nothing in them can drive a terminal,
/// and so that a quoted word can be typed back (the shell reads these escapes): header-only,
/// for the sessions' messages and the tools that print them alike.
#ifndef ZTDBQUOTING_I_H
#define ZTDBQUOTING_I_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ztdb {

/// `word` in double quotes with the escapes the shell reads, so that it can be typed
/// back: `\\`, `\"`, `\n`, `\t`, and `\xNN` (two lower-case hexadecimal digits) for every
/// other control byte, DEL, a C1 control character and a byte that is no part of a
/// well-formed UTF-8 character. Nothing it prints can drive a terminal.
std::string quote(const std::string& word);
/// The same, appended to `out`, for output built a line at a time.
void append_quoted(std::string& out, const std::string& word);
/// `text` with the same escapes for control bytes, line breaks and tabs, but no quotes and
/// no escaping of quotes and backslashes: for messages and output that are not read back.
std::string printable(const std::string& text);

namespace detail {

/// The length of the UTF-8 sequence starting at `at` when it is well formed (shortest form,
/// no surrogate, at most U+10FFFF) and not a C1 control character (U+0080 to U+009F), which
/// some terminals obey as ESC sequences; 0 otherwise.
inline std::size_t printable_sequence(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07U;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0U) != 0x80U) {
            return 0;
        }
        point = (point << 6) | (byte(at + i) & 0x3FU);
    }
    const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < shortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ||
        point <= 0x9F) {
        return 0;
    }
    return length;
}

/// Appends `word` to `out`: line breaks and tabs as `\n` and `\t`, control bytes, DEL and
/// bytes of no printable character as `\xNN`, printable UTF-8 kept; with `quoting`, quotes and
/// backslashes escaped too. What append_quoted() and printable() share.
inline void append_escaped(std::string& out, const std::string& word, bool quoting) {
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        const auto byte = static_cast<unsigned char>(c);
        if (quoting && (c == '\\' || c == '"')) {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else if (const std::size_t length = byte >= 0x80 ? printable_sequence(word, i) : 0) {
            out.append(word, i, length);
            i += length - 1;
        } else {
            // A control byte, DEL, or a byte of no printable character.
            out += "\\x";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0FU]);
        }
    }
}

} // namespace detail

inline void append_quoted(std::string& out, const std::string& word) {
    out.push_back('"');
    detail::append_escaped(out, word, true);
    out.push_back('"');
}

inline std::string printable(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    detail::append_escaped(shown, text, false);
    return shown;
}

inline std::string quote(const std::string& word) {
    std::string quoted;
    quoted.reserve(word.size() + 2);
    append_quoted(quoted, word);
    return quoted;
}

} // namespace ztdb

#endif
