/// @file
/// What the PostgreSQL driver sends with its next statement, in that statement's round trip
/// (a pipeline of libpq's): the session's settings after a connection is made, the
/// outermost transaction's BEGIN, the deferred reads of a table's version before and after
/// the statement, and after a write the read of the transaction's id. The sending itself is
/// ZtDbPgDriver::exec_pipelined() (ztdbpgpipeline.cpp). Internal to the library.
#ifndef ZTDBPGPIPELINE_H
#define ZTDBPGPIPELINE_H

#include <ztdbsqldriver_i.h>

namespace ztdb_internal::pg {

/// What waits to go with the driver's next statement.
struct Pipeline {
    bool setup = false; ///< the session's settings, once per connection made
    bool begin = false; ///< the outermost level's BEGIN, not sent yet
    /// The settings for the transaction alone (behind a pooler in transaction mode, where
    /// a setting of the session would stay for the next client): after its BEGIN, or with
    /// a statement that is its own transaction.
    bool local = false;
    bool want_xid = false; ///< the transaction's id, read after the statement (a write)
    /// The schema's check, before the statement, which takes the schema to be as this
    /// module makes it: a connection's first statement asks both in one round trip.
    bool schema = false;
    /// The deferred version reads, before and after the statement; their requests outlive
    /// a closed connection, as the layer made them.
    ZtDbSqlDriver::VersionRead reads[2];

    /// The deferred read at `where`.
    ZtDbSqlDriver::VersionRead& read(ZtDbSqlDriver::Around where) {
        return reads[where == ZtDbSqlDriver::Around::BEFORE_NEXT ? 0 : 1];
    }
    /// Whether the read at `where` goes with the next statement: asked for, and the schema
    /// (`schema_ready`) holds a table to read.
    bool carries(ZtDbSqlDriver::Around where, bool schema_ready) const {
        const ZtDbSqlDriver::VersionRead& at =
            reads[where == ZtDbSqlDriver::Around::BEFORE_NEXT ? 0 : 1];
        return at.wanted && !at.done && schema_ready;
    }
    /// Whether anything waits to go.
    bool pending(bool schema_ready) const {
        return setup || begin || local || want_xid || schema ||
               carries(ZtDbSqlDriver::Around::BEFORE_NEXT, schema_ready) ||
               carries(ZtDbSqlDriver::Around::AFTER_NEXT, schema_ready);
    }
    /// Forgets what belongs to the open transaction (its BEGIN, its id's read), gone with
    /// a lost connection; the reads stay asked for.
    void forget_transaction() {
        begin = false;
        local = false;
        want_xid = false;
        schema = false;
    }
};

} // namespace ztdb_internal::pg

#endif
