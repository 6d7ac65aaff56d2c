/// @file
/// ZtDbFeature: what a module may offer beyond the library's interfaces, asked the same way
/// of a session (ZtDbSession::has_feature()), of the SQL layer's database object and of its
/// driver. Only what a caller asks is listed.
#ifndef ZTDBFEATURE_I_H
#define ZTDBFEATURE_I_H

/// An optional service of a module.
enum class ZtDbFeature {
    TRANSACTIONS, ///< begin/commit/rollback_transaction work, and nest
    BULK_APPEND,  ///< many entries are appended at once, without waiting for each answer
    /// Outside a transaction, a change of one entry with the check armed before it
    /// (ZtDbSession::expect()) is a transaction of its own: stored whole or not at all, and
    /// answered only once its commit is acknowledged (or its outcome found out).
    CHECKED_CHANGES
};

#endif
