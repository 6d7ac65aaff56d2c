#include "ztjournal_i.h"

#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

ZtToken::~ZtToken() = default;

namespace {

// Whether characters can go straight into the stream's buffer with the same result as the
// stream's own operations: a good stream with no tied stream to flush first, no flush
// after every write, and no exceptions asked for (into which the buffer's failures would
// have to be turned); for a formatted insertion also no padding due.
bool writes_straight(const std::ostream& stream, bool formatted) noexcept {
    return stream.rdstate() == std::ios_base::goodbit && (!formatted || stream.width() == 0) &&
           stream.tie() == nullptr && stream.exceptions() == std::ios_base::goodbit &&
           (stream.flags() & std::ios_base::unitbuf) == 0;
}

// The longest text written one character at a time.
constexpr std::size_t short_text = 16;

// Writes `length` characters as the stream's insertion of a string would (`formatted`) or
// as its `write` would; the output and the stream's state come out the same either way.
void write_chars(std::ostream& stream, const char* text, std::size_t length, bool formatted) {
    if (!writes_straight(stream, formatted)) {
        if (formatted) {
            stream << std::string_view(text, length);
        } else {
            stream.write(text, static_cast<std::streamsize>(length));
        }
        return;
    }
    std::streambuf& buffer = *stream.rdbuf();
    try {
        if (length <= short_text) {
            // Short pieces, most of a dump, one character at a time: sputc stores into the
            // put area inline, where sputn would make a virtual call for a few bytes.
            for (std::size_t i = 0; i < length; ++i) {
                if (std::streambuf::traits_type::eq_int_type(buffer.sputc(text[i]),
                                                             std::streambuf::traits_type::eof())) {
                    stream.setstate(std::ios_base::badbit);
                    return;
                }
            }
        } else if (const auto wanted = static_cast<std::streamsize>(length);
                   buffer.sputn(text, wanted) != wanted) {
            stream.setstate(std::ios_base::badbit);
        }
    } catch (...) {
        // As the stream's own output does: a buffer that throws marks the stream bad.
        stream.setstate(std::ios_base::badbit);
    }
}

void write_text(std::ostream& stream, const char* text) {
    write_chars(stream, text, std::char_traits<char>::length(text), true);
}

// Integers come out in plain decimal, whatever the stream's base flags and locale. The
// digits are made here rather than by std::to_chars, whose digit table would be exported
// from the core as a weak symbol of the standard library's.
template <class Unsigned>
void write_decimal(std::ostream& stream, Unsigned magnitude, bool negative) {
    char digits[24];
    char* const end = digits + sizeof digits;
    char* first = end;
    do {
        *--first = static_cast<char>('0' + magnitude % 10U);
        magnitude /= 10U;
    } while (magnitude != 0U);
    if (negative) {
        *--first = '-';
    }
    write_chars(stream, first, static_cast<std::size_t>(end - first), true);
}

} // namespace

void ZtEndExprToken::write_to(std::ostream& stream) const {
    write_chars(stream, "\n", 1, false);
}

ZtEndExprToken ztEndExpr;

ZtJournal::ZtJournal() : stream_(&std::clog) {}

ZtJournal& ZtJournal::operator<<(const char* text) {
    if (text != nullptr) {
        write_text(*stream_, text);
    }
    return *this;
}

ZtJournal& ZtJournal::operator<<(ZtToken& token) {
    token.write_to(*stream_);
    return *this;
}

ZtJournal& ZtJournal::operator<<(int value) {
    // The magnitude without overflow, also of the smallest int.
    const unsigned int magnitude =
        value < 0 ? static_cast<unsigned int>(-(value + 1)) + 1U : static_cast<unsigned int>(value);
    write_decimal(*stream_, magnitude, value < 0);
    return *this;
}

ZtJournal& ZtJournal::operator<<(unsigned int value) {
    write_decimal(*stream_, value, false);
    return *this;
}

ZtJournal& ZtJournal::operator<<(std::uint64_t value) {
    write_decimal(*stream_, value, false);
    return *this;
}

ZtJournal& ZtJournal::operator<<(const ZtString& text) {
    write_text(*stream_, text.c_str());
    return *this;
}

void Zt_DebugIndentation(ZtJournal& journal, int width) {
    // Written in runs rather than one put per blank: dumps indent every line, and each put
    // costs a whole stream operation.
    static constexpr char blanks[] = "                                ";
    constexpr int run = static_cast<int>(sizeof blanks) - 1;
    std::ostream& stream = journal.stream();
    for (; width > 0; width -= run) {
        write_chars(stream, blanks, static_cast<std::size_t>(width < run ? width : run), false);
    }
}

int Zt_DebugIndentStep() {
    return 2;
}
