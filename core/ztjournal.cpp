#include "ztjournal_i.h"

#include <iostream>

ZtToken::~ZtToken() = default;

void ZtEndExprToken::write_to(std::ostream& stream) const {
    stream.put('\n');
}

ZtEndExprToken ztEndExpr;

ZtJournal::ZtJournal() : stream_(&std::clog) {}

ZtJournal& ZtJournal::operator<<(const char* text) {
    if (text != nullptr) {
        *stream_ << text;
    }
    return *this;
}

ZtJournal& ZtJournal::operator<<(ZtToken& token) {
    token.write_to(*stream_);
    return *this;
}

ZtJournal& ZtJournal::operator<<(int value) {
    *stream_ << value;
    return *this;
}

ZtJournal& ZtJournal::operator<<(unsigned int value) {
    *stream_ << value;
    return *this;
}

ZtJournal& ZtJournal::operator<<(std::uint64_t value) {
    *stream_ << value;
    return *this;
}

ZtJournal& ZtJournal::operator<<(const ZtString& text) {
    *stream_ << text.c_str();
    return *this;
}

void Zt_DebugIndentation(ZtJournal& journal, int width) {
    // Written in runs rather than one put per blank: dumps indent every line, and each put
    // costs a whole stream operation.
    static constexpr char blanks[] = "                                ";
    constexpr int run = static_cast<int>(sizeof blanks) - 1;
    std::ostream& stream = journal.stream();
    for (; width > 0; width -= run) {
        stream.write(blanks, width < run ? width : run);
    }
}

int Zt_DebugIndentStep() {
    return 2;
}
