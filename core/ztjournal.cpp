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
    std::ostream& stream = journal.stream();
    for (int i = 0; i < width; ++i) {
        stream.put(' ');
    }
}

int Zt_DebugIndentStep() {
    return 2;
}
