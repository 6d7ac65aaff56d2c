/// @file
/// ZtString: the framework's text value. Names of tables, entries and classes are ZtStrings.
#ifndef ZTSTRING_I_H
#define ZTSTRING_I_H

#include "ztcore_export.h"

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

/// The framework's text value.
class ZTCORE_EXPORT ZtString {
public:
    /// The empty string.
    ZtString() = default;
    /// A copy of `text`; a null pointer gives the empty string.
    ZtString(const char* text);
    /// A copy of `text`, every character of it (c_str() stops at an embedded NUL).
    ZtString(std::string_view text) : text_(text) {}
    /// A copy of `text`, every character of it: a std::string is taken wherever a ZtString
    /// is (`ztdb::find_key(db, nullptr, name)`), not only where it is built explicitly.
    ZtString(const std::string& text) : text_(text) {}
    /// Takes `text` over.
    ZtString(std::string&& text) noexcept : text_(std::move(text)) {}
    /// An independent copy of `other`.
    ZtString(const ZtString& other) = default;
    /// Takes `other`'s text, leaving it valid but unspecified.
    ZtString(ZtString&& other) noexcept = default;
    /// Frees the text.
    virtual ~ZtString();

    /// Replaces the text by `text`; a null pointer or "" empties it.
    ZtString& operator=(const char* text);
    ///@{
    /// Replaces the text by a copy of `other`'s, or takes it over from a temporary.
    ZtString& operator=(const ZtString& other) = default;
    ZtString& operator=(ZtString&& other) noexcept = default;
    ///@}

    /// True when both hold the same characters.
    bool operator==(const ZtString& other) const { return text_ == other.text_; }
    /// True when they differ in any character.
    bool operator!=(const ZtString& other) const { return !(*this == other); }
    ///@{
    /// The same against a view, a std::string or a C string (a null pointer reads as the empty
    /// string), without making a ZtString of it.
    friend bool operator==(const ZtString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(std::string_view a, const ZtString& b) noexcept { return b == a; }
    friend bool operator!=(const ZtString& a, std::string_view b) noexcept { return !(a == b); }
    friend bool operator!=(std::string_view a, const ZtString& b) noexcept { return !(b == a); }
    friend bool operator==(const ZtString& a, const char* b) noexcept {
        return a.view() == (b != nullptr ? std::string_view(b) : std::string_view());
    }
    friend bool operator==(const char* a, const ZtString& b) noexcept { return b == a; }
    friend bool operator!=(const ZtString& a, const char* b) noexcept { return !(a == b); }
    friend bool operator!=(const char* a, const ZtString& b) noexcept { return !(b == a); }
    friend bool operator==(const ZtString& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const std::string& a, const ZtString& b) noexcept { return b == a; }
    friend bool operator!=(const ZtString& a, const std::string& b) noexcept { return !(a == b); }
    friend bool operator!=(const std::string& a, const ZtString& b) noexcept { return !(b == a); }
    ///@}

    /// The text, NUL-terminated; valid until the string changes or goes.
    const char* c_str() const noexcept { return text_.c_str(); }
    ///@{
    /// The text as a view, every character of it; valid until the string changes or goes.
    std::string_view view() const noexcept { return text_; }
    operator std::string_view() const noexcept { return text_; }
    ///@}
    ///@{
    /// The number of characters.
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    ///@}

private:
    std::string text_;
};

/// Writes the text, every character of it, as it stands.
inline std::ostream& operator<<(std::ostream& out, const ZtString& text) {
    return out << text.view();
}

#endif
