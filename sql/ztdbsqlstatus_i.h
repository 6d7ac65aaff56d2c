/// @file
/// ZtDbSqlStatus: what one primitive of a SQL driver (ZtDbSqlDriver) answers the layer: the
/// outcome as one error value, and what became of the open transaction. The layer applies
/// it, setting its error value and its transaction bookkeeping from it, so that a driver
/// never calls back up into the layer.
#ifndef ZTDBSQLSTATUS_I_H
#define ZTDBSQLSTATUS_I_H

#include "ztdbsql_export.h"
#include "ztdbsqlerror_i.h"

#include <ztresult_i.h>

#include <string>
#include <utility>

/// The answer of one driver primitive: its outcome and what it did to the open transaction.
struct ZTDBSQL_EXPORT ZtDbSqlStatus {
    /// What the primitive did to the open transaction.
    enum class Level {
        KEPT,   ///< nothing: the levels are open as they were
        FAILED, ///< the engine failed the open transaction: until its level is rolled back,
                ///< nothing but a rollback may run
        ENDED   ///< the engine ended every level (a lost connection, SQLite's rollback after
                ///< some failures): nothing of the transaction stays
    };

    ZtDbSqlError error;        ///< OK, or why the primitive failed
    Level level = Level::KEPT; ///< what became of the open transaction

    /// A success that kept the levels.
    ZtDbSqlStatus() = default;
    /// A failure with `code` (FAILED for OK, which is no failure), `message` and the
    /// engine's own code.
    static ZtDbSqlStatus failure(ZtResult::CodeID code, std::string message,
                                 std::string native = std::string(), Level level = Level::KEPT) {
        ZtDbSqlStatus status;
        status.error.result = ZtResult(code == ZtResult::OK ? ZtResult::FAILED : code);
        status.error.message = std::move(message);
        status.error.native = std::move(native);
        status.level = level;
        return status;
    }

    /// True when the primitive was carried out.
    bool ok() const noexcept { return error.result.ok(); }
    /// The outcome's code.
    ZtResult::CodeID code() const noexcept { return error.result.code(); }
    /// Why it failed; empty after a success.
    const std::string& message() const noexcept { return error.message; }
};

#endif
