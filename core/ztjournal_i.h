/// @file
/// ZtJournal: the framework's diagnostic output. Writes chain; integers come out in decimal,
/// strings as their text, and ztEndExpr ends a line.
#ifndef ZTJOURNAL_I_H
#define ZTJOURNAL_I_H

#include "ztcore_export.h"
#include "ztstring_i.h"
#include "zttoken_i.h"

#include <cstdint>
#include <ostream>

/// The framework's diagnostic output.
class ZTCORE_EXPORT ZtJournal {
public:
    /// A journal on std::clog.
    ZtJournal();
    /// A journal on `stream`, which must outlive it.
    explicit ZtJournal(std::ostream& stream) noexcept : stream_(&stream) {}

    ZtJournal(const ZtJournal&) = delete;
    ZtJournal& operator=(const ZtJournal&) = delete;

    ///@{
    /// Each writes its argument and returns this journal. A null text writes nothing.
    /// Integers are written in plain decimal whatever the stream's flags and locale; the
    /// stream's state, padding, tied stream and flushing are honoured as by its own
    /// operators. A good stream without any of those gets the characters straight into
    /// its buffer.
    ZtJournal& operator<<(const char* text);
    ZtJournal& operator<<(ZtToken& token);
    ZtJournal& operator<<(int value);
    ZtJournal& operator<<(unsigned int value);
    ZtJournal& operator<<(std::uint64_t value);
    ZtJournal& operator<<(const ZtString& text);
    ///@}

    /// The stream the journal writes to.
    std::ostream& stream() const noexcept { return *stream_; }

private:
    std::ostream* stream_;
};

/// Writes `width` blanks (none when width <= 0).
ZTCORE_EXPORT void Zt_DebugIndentation(ZtJournal& journal, int width);
/// The width of one indentation level: 2.
ZTCORE_EXPORT int Zt_DebugIndentStep();

#endif
