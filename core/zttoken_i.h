/// @file
/// ZtToken: a control word written to a journal; ZtEndExprToken ends the current line.
#ifndef ZTTOKEN_I_H
#define ZTTOKEN_I_H

#include "ztcore_export.h"

#include <ostream>

/// A control word written to a journal.
class ZTCORE_EXPORT ZtToken {
public:
    ///@{
    /// Tokens hold no data: construction, copy and destruction do nothing.
    ZtToken() = default;
    ZtToken(const ZtToken&) = default;
    ZtToken& operator=(const ZtToken&) = default;
    virtual ~ZtToken();
    ///@}

    /// Writes what the token stands for to the journal's stream.
    virtual void write_to(std::ostream& stream) const = 0;
};

/// The token that ends a line of the journal.
class ZTCORE_EXPORT ZtEndExprToken : public ZtToken {
public:
    /// Ends the line: one newline.
    void write_to(std::ostream& stream) const override;
};

/// Written to a journal, ends the current line.
extern ZTCORE_EXPORT ZtEndExprToken ztEndExpr;

#endif
