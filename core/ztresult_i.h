/// @file
/// ZtResult: the answer of a database object's service. Code 0 is the one success code;
/// every other code says why the service was not carried out.
#ifndef ZTRESULT_I_H
#define ZTRESULT_I_H

#include "ztcore_export.h"

#include <ostream>

/// The answer of a database object's service.
class ZTCORE_EXPORT ZtResult {
public:
    /// What a service's answer says.
    enum CodeID {
        OK = 0,            ///< carried out
        FAILED = 1,        ///< not carried out, no more specific reason
        NOT_SUPPORTED = 2, ///< the service is not offered
        INVALID_ARGUMENT = 3,
        NOT_FOUND = 4, ///< no such item, or no such database
        BUSY = 5,      ///< another connection holds the database
        LOCKED = 6,    ///< a conflicting lock inside this connection
        READ_ONLY = 7, ///< the database may not be written
        FULL = 8,      ///< the disk or database is full
        CORRUPT = 9,   ///< the database is damaged or is not a database
        IO_ERROR = 10,
        NO_MEMORY = 11,
        /// Codes of client-server databases.
        CONNECTION_REFUSED = 12, ///< the server cannot be reached or refuses the connection
        CONNECTION_LOST = 13,    ///< the connection broke during the service
        AUTH_FAILED = 14,        ///< the server refused the credentials
        CONFLICT = 15,           ///< a concurrent transaction's change (serialization, deadlock)
        DUPLICATE = 16,          ///< a value that must be unique is taken
        CANCELLED = 17,          ///< the statement was cancelled or timed out
        OUTCOME_UNKNOWN = 18     ///< the connection broke during a commit and the server
                                 ///< cannot tell whether it was carried out: check first
    };

    /// A result with code OK.
    ZtResult() noexcept = default;
    /// A result with `code`, so that a service can answer `return ZtResult::NOT_FOUND;`.
    ZtResult(CodeID code) noexcept : code_(code) {}
    ///@{
    /// Results are values: copies carry the code.
    ZtResult(const ZtResult&) noexcept = default;
    ZtResult& operator=(const ZtResult&) noexcept = default;
    ///@}
    /// Does nothing.
    virtual ~ZtResult();

    /// Replaces the code.
    void set_code(CodeID code) noexcept { code_ = code; }
    /// The code: OK, or why the service was not carried out.
    CodeID code() const noexcept { return code_; }
    /// True when the service was carried out (code OK).
    bool ok() const noexcept { return code_ == OK; }

    /// A short English name of `code`, such as "not supported".
    static const char* code_name(CodeID code) noexcept;
    /// The name of this result's code.
    const char* name() const noexcept { return code_name(code_); }

    ///@{
    /// Equal when the codes are; a code converts, so `result == ZtResult::BUSY` reads.
    friend bool operator==(const ZtResult& a, const ZtResult& b) noexcept {
        return a.code_ == b.code_;
    }
    friend bool operator!=(const ZtResult& a, const ZtResult& b) noexcept {
        return a.code_ != b.code_;
    }
    ///@}

private:
    CodeID code_ = OK;
};

/// Writes the code's name and number, such as "not supported (2)".
inline std::ostream& operator<<(std::ostream& out, const ZtResult& result) {
    return out << result.name() << " (" << static_cast<int>(result.code()) << ")";
}

#endif
