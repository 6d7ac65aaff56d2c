#include "ztdbpgconninfo.h"
#include "ztdbpgdriver_i.h"
#include "ztdbpgstatements.h"

#include <libpq-fe.h>

#include <cstring>
#include <string>
#include <utility>

// Statements run through the pipeline: what waits (see ztdbpgpipeline.h) goes with the
// next statement, in its round trip, and a statement this connection has not prepared is
// prepared in it too.

using namespace ztdb_internal::pg;

std::string ZtDbPgDriver::failed_earlier(const std::string& doing) const {
    // The server's reason for the failure, kept when it came: the end of a pipeline clears
    // the connection's own last error.
    std::string cause = failed_cause_;
    cause = cause.substr(0, cause.find('\n'));
    return doing + ": the transaction failed earlier" + (cause.empty() ? "" : " (" + cause + ")") +
           "; roll it back";
}

ZtDbSqlStatus ZtDbPgDriver::fail_reply(const Reply& reply, const char* doing) {
    if (PQstatus(conn_) == CONNECTION_BAD) {
        return lost(doing);
    }
    const char* state =
        reply.result != nullptr ? PQresultErrorField(reply.result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = reply.result != nullptr
                              ? PQresultErrorField(reply.result, PG_DIAG_MESSAGE_PRIMARY)
                              : nullptr;
    std::string message =
        std::string(doing) + ": " +
        (primary != nullptr ? std::string(primary) : trimmed(PQerrorMessage(conn_)));
    const ZtResult::CodeID code = code_of(state);
    const char* standby = PQparameterStatus(conn_, "in_hot_standby");
    const bool on_standby =
        code == ZtResult::READ_ONLY && standby != nullptr && std::strcmp(standby, "on") == 0;
    if (code == ZtResult::CONFLICT) {
        message += " (another client changed the same rows; try again)";
    } else if (code == ZtResult::LOCKED) {
        message += " (database is locked: another client holds the rows)";
    } else if (on_standby) {
        // The standby's own words name whatever statement met it first; what the user needs
        // is where to write instead.
        message = std::string(doing) + ": the server is a standby (read-only); connect to the " +
                  "primary, for instance with target_session_attrs=read-write in the " +
                  "connection string";
    }
    Level level = Level::KEPT;
    if (depth_ > 0) {
        // The server refuses everything but a rollback in the transaction from here on.
        level = Level::FAILED;
        failed_ = true;
        failed_cause_ = primary != nullptr ? primary : trimmed(PQerrorMessage(conn_));
        // On a standby no transaction can write: what to do instead was said already.
        if (!on_standby) {
            message += "; the transaction failed and must be rolled back";
        }
    }
    return ZtDbSqlStatus::failure(code, message, state != nullptr ? state : "", level);
}

ZtDbSqlStatus ZtDbPgDriver::run(int statement, int n_params, const char* const* values,
                                const int* lengths, const char* doing, Reply& reply) {
    ZtDbSqlStatus result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (failed_) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED, failed_earlier(doing));
    }
    static const int formats[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const auto answered = [&reply] {
        const ExecStatusType status = PQresultStatus(reply.result);
        return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    };
    const bool unprepared =
        !per_transaction_ && !prepared_.test(statement_slot(statement, blocks_ready_));
    if (unprepared || has_pending()) {
        // Kept, so that what a pooler refused outside a transaction goes again, whole.
        const bool setup = pipeline_.setup;
        const VersionRead reads[] = {pipeline_.reads[0], pipeline_.reads[1]};
        for (int attempt = 0;; ++attempt) {
            Reply parse;
            bool again = false;
            result =
                exec_pipelined(statement, n_params, values, lengths, doing, parse, reply, again);
            if (!again) {
                if (!result.ok() || answered()) {
                    return result;
                }
                const bool parsed =
                    parse.result == nullptr || PQresultStatus(parse.result) == PGRES_COMMAND_OK;
                return fail_reply(parsed ? reply : parse, doing);
            }
            if (!result.ok()) {
                return result;
            }
            if (attempt > 0) {
                return fail_reply(reply, doing);
            }
            pipeline_.setup = setup;
            pipeline_.reads[0] = reads[0];
            pipeline_.reads[1] = reads[1];
        }
    } else if (!per_transaction_) {
        const std::string& name = statement_name(statement, blocks_ready_);
        PQclear(reply.result);
        last_sent_ = true; // a connection that breaks now may have taken it
        reply.result = PQexecPrepared(conn_, name.c_str(), n_params, values, lengths, formats, 1);
        if (answered()) {
            return ZtDbSqlStatus();
        }
        result = statement_lost(reply, doing);
        if (!per_transaction_ || !result.ok()) {
            return result;
        }
    }
    // The statement whole, with its parameters: nothing of it outlives the transaction.
    const StatementText& text = statement_text(statement);
    PQclear(reply.result);
    last_sent_ = true;
    reply.result = PQexecParams(conn_, statement_sql(statement, blocks_ready_).c_str(), n_params,
                                reinterpret_cast<const Oid*>(n_params > 0 ? text.types : nullptr),
                                values, lengths, formats, 1);
    return answered() ? ZtDbSqlStatus() : fail_reply(reply, doing);
}

const char* ZtDbPgDriver::begin_sql() const {
    // The outermost level sees one snapshot, so that a row another client changed since it
    // began is refused with CONFLICT instead of overwritten.
    return read_only_ ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"
                      : "BEGIN ISOLATION LEVEL REPEATABLE READ";
}

ZtDbSqlStatus ZtDbPgDriver::flush_pending() {
    if (!has_pending()) {
        return ZtDbSqlStatus();
    }
    // Before a statement sent by other means (COPY, a nesting step): what waits goes in
    // one round trip of its own.
    Reply parse;
    Reply reply;
    bool again = false;
    return exec_pipelined(-1, 0, nullptr, nullptr, "", parse, reply, again);
}

bool ZtDbPgDriver::has_pending() const {
    return pipeline_.pending(schema_ready_);
}

ZtDbSqlStatus ZtDbPgDriver::exec_pipelined(int statement, int n_params, const char* const* values,
                                           const int* lengths, const char* main_doing, Reply& parse,
                                           Reply& reply, bool& again, const char* step) {
    again = false;
    // What waits to go with the statement goes in its round trip, in this order: the
    // session's settings, the transaction's BEGIN, the version read before it; after it,
    // the version read after it and the transaction's id. Without a statement (-1, no
    // step) what waits goes alone.
    enum Part { SETUP, IDENTITY, BEGIN, LOCAL, SCHEMA, BEFORE, MAIN, AFTER, XID, PARTS };
    struct Sent {
        bool sent = false;
        int statement = -1; // prepared here when >= 0
        Reply parse;
        Reply reply;
    } parts[PARTS];
    static const int formats[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::bitset<kPreparedSlots> preparing;
    bool sent = PQenterPipelineMode(conn_) == 1;
    const auto send_sql = [&](Part part, const char* sql) {
        sent = sent && PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        parts[part].sent = true;
    };
    const auto send = [&](Part part, int which, int n, const char* const* params,
                          const int* sizes) {
        const StatementText& text = statement_text(which);
        const Oid* types = reinterpret_cast<const Oid*>(n > 0 ? text.types : nullptr);
        const std::string& name = statement_name(which, blocks_ready_);
        const std::string& sql = statement_sql(which, blocks_ready_);
        const std::size_t slot = statement_slot(which, blocks_ready_);
        if (!per_transaction_ && !prepared_.test(slot) && !preparing.test(slot)) {
            sent = sent && PQsendPrepare(conn_, name.c_str(), sql.c_str(), n, types) == 1;
            parts[part].statement = which;
            preparing.set(slot); // once, for a statement sent twice
        }
        sent = sent &&
               (per_transaction_
                    ? PQsendQueryParams(conn_, sql.c_str(), n, types, params, sizes, formats, 1)
                    : PQsendQueryPrepared(conn_, name.c_str(), n, params, sizes, formats, 1)) == 1;
        parts[part].sent = true;
    };
    const int version_statement = changes_ready_ ? TABLE_VERSION : TABLE_VERSION_BEFORE_CHANGES;
    const auto send_version = [&](Part part, Around where) {
        const VersionRead& read = pipeline_.read(where);
        if (!pipeline_.carries(where, schema_ready_)) {
            return;
        }
        const Int8 id(read.table); // libpq copies the values as it sends
        if (read.prefix.known && changes_ready_) {
            // The version with how far the view's prefix still holds, in one snapshot.
            const Int8 expected(read.expected);
            const Int8 removals(read.prefix.removals);
            const MarkValues marks(read.prefix);
            const char* params[] = {id.bytes, expected.bytes, removals.bytes,
                                    marks.positions.bytes.data(), marks.counts.bytes.data()};
            const int sizes[] = {8, 8, 8, marks.positions.size(), marks.counts.size()};
            send(part, TABLE_STATE, 5, params, sizes);
            return;
        }
        const char* params[] = {id.bytes};
        const int sizes[] = {8};
        send(part, version_statement, 1, params, sizes);
    };
    // Before a BEGIN the settings end their own transaction at a sync point of their own,
    // so that they stay whatever becomes of the transaction that follows (libpq sends what
    // it holds at each sync point: two writes). Otherwise they share the statement's
    // transaction, and go again with the next statement when that one fails.
    // The session's own start goes with its settings: by it a commit cut off tells this
    // session from a later one of the same process number.
    const bool setup_alone = pipeline_.setup && pipeline_.begin;
    const std::string setup = pipeline_.setup ? setup_sql(false) : std::string();
    const std::string local = pipeline_.local ? setup_sql(true) : std::string();
    if (pipeline_.setup) {
        send_sql(SETUP, setup.c_str());
        send_sql(IDENTITY, kSessionStartSql);
        if (setup_alone) {
            sent = sent && PQpipelineSync(conn_) == 1;
        }
    }
    if (pipeline_.begin) {
        send_sql(BEGIN, begin_sql());
    }
    if (pipeline_.local) {
        send_sql(LOCAL, local.c_str());
    }
    const bool schema = pipeline_.schema;
    if (schema) {
        send(SCHEMA, SCHEMA_EXISTS, 0, nullptr, nullptr);
    }
    // The schema's answer may change which variants the next statements use: the ones sent
    // now are kept under the variant they were sent as.
    const bool blocks_sent = blocks_ready_;
    send_version(BEFORE, Around::BEFORE_NEXT);
    if (step != nullptr) {
        send_sql(MAIN, step);
    } else if (statement >= 0) {
        send(MAIN, statement, n_params, values, lengths);
    }
    send_version(AFTER, Around::AFTER_NEXT);
    if (pipeline_.want_xid) {
        send(XID, TRANSACTION_ID, 0, nullptr, nullptr);
    }
    sent = sent && PQpipelineSync(conn_) == 1;
    last_sent_ = sent && (statement >= 0 || step != nullptr);
    // A statement outside a transaction is committed at the sync point: its answer may come
    // before a commit that never does (a connection lost while it waits for a standby).
    synced_ = false;
    pipeline_.setup = false;
    pipeline_.begin = false;
    pipeline_.local = false;
    pipeline_.want_xid = false;
    pipeline_.schema = false;
    // Every answer up to the sync point is read, so that the connection leaves pipeline
    // mode clean.
    if (sent) {
        const auto next = [this](Reply& into) {
            into.result = PQgetResult(conn_);
            PQclear(PQgetResult(conn_)); // the end of this query's answers
        };
        for (Sent& part : parts) {
            if (part.sent && part.statement >= 0) {
                next(part.parse);
            }
            if (part.sent) {
                next(part.reply);
            }
            if (&part == &parts[IDENTITY] && part.sent && setup_alone) {
                PQclear(PQgetResult(conn_)); // its sync point
            }
        }
        for (PGresult* rest = PQgetResult(conn_); rest != nullptr; rest = PQgetResult(conn_)) {
            const bool synced = PQresultStatus(rest) == PGRES_PIPELINE_SYNC;
            PQclear(rest);
            if (synced) {
                synced_ = true;
                break;
            }
        }
    }
    PQexitPipelineMode(conn_);
    for (const Sent& part : parts) {
        if (part.statement >= 0 && PQresultStatus(part.parse.result) == PGRES_COMMAND_OK) {
            prepared_.set(statement_slot(part.statement, blocks_sent));
        }
    }
    // The first part that failed: every part after it was skipped by the server.
    const char* const doing[PARTS] = {"cannot set up the session",
                                      "cannot set up the session",
                                      step_doing(Step::BEGIN),
                                      "cannot set up the transaction",
                                      "cannot read the schema",
                                      "cannot read the table's version",
                                      main_doing,
                                      "cannot read the table's version",
                                      step_doing(Step::COMMIT)};
    int failed = PARTS;
    const Reply* failure = &parts[MAIN].reply;
    for (int part = 0; sent && part < PARTS && failed == PARTS; ++part) {
        const Sent& at = parts[part];
        if (!at.sent) {
            continue;
        }
        if (at.statement >= 0 && PQresultStatus(at.parse.result) != PGRES_COMMAND_OK) {
            failed = part;
            failure = &at.parse;
        } else if (PQresultStatus(at.reply.result) != PGRES_TUPLES_OK &&
                   PQresultStatus(at.reply.result) != PGRES_COMMAND_OK) {
            failed = part;
            failure = &at.reply;
        }
    }
    if (parts[SETUP].sent && !setup_alone && failed != PARTS && failed > IDENTITY) {
        pipeline_.setup = !per_transaction_; // undone with the statement's transaction
    }
    if (parts[IDENTITY].sent && failed > IDENTITY && parts[IDENTITY].reply.rows() == 1) {
        session_start_ = parts[IDENTITY].reply.bytes(0, 0);
    }
    if (schema && failed > SCHEMA) {
        read_schema(parts[SCHEMA].reply);
    } else if (schema) {
        pipeline_.schema = true; // asked again with the next statement
    }
    if (failed != PARTS && statement_not_kept(failure->result)) {
        // A pooler shares the server connection: see statement_lost().
        again = true;
        return statement_lost(*failure, doing[failed]);
    }
    // A failure before the statement is the answer, as is one after it inside a
    // transaction, which the server has failed; the caller reads the statement's own.
    ZtDbSqlStatus answer;
    if (!sent) {
        failed = SETUP;
        answer = fail_reply(parts[MAIN].reply, main_doing);
    } else if (failed < MAIN || (failed > MAIN && failed != PARTS && depth_ > 0)) {
        answer = fail_reply(*failure, doing[failed]);
    }
    // The version reads are over whatever happened. A read's own failure is its answer
    // alone, outside a transaction; a lost connection still ends it.
    Level level = Level::KEPT;
    for (const Part part : {BEFORE, AFTER}) {
        VersionRead& read =
            pipeline_.read(part == BEFORE ? Around::BEFORE_NEXT : Around::AFTER_NEXT);
        if (!parts[part].sent) {
            continue;
        }
        read.wanted = false;
        read.done = true;
        if (failed <= part && !answer.ok()) {
            read.error = answer.error;
        } else if (failed < part) {
            read.error.result = ZtResult(ZtResult::FAILED);
            read.error.message = std::string(doing[part]) + ": the statement before it failed";
        } else if (failed == part) {
            const ZtDbSqlStatus read_failure = fail_reply(parts[part].reply, doing[part]);
            read.error = read_failure.error;
            level = read_failure.level;
        } else if (parts[part].reply.rows() == 0) {
            read.error.result = ZtResult(ZtResult::NOT_FOUND);
            read.error.message = "no table item " + ZtDbSqlDriver::id_text(read.table);
        } else {
            const Reply& state = parts[part].reply;
            read.version = state.int8(0, 0);
            read.stable = Prefix::kAll;
            read.now = read.prefix;
            if (read.version != read.expected) {
                read.stable = 0;
                read.now = Prefix();
                if (state.columns() > 4 && !state.is_null(0, 2)) {
                    read.stable = stable_of(state.int8(0, 1), read.prefix);
                    prefix_of(state, 2, read.now);
                }
            }
        }
    }
    if (parts[XID].sent && failed > XID && parts[XID].reply.rows() == 1 &&
        !parts[XID].reply.is_null(0, 0)) {
        xid_ = parts[XID].reply.bytes(0, 0);
    }
    // The statement's own answers go to the caller, which reads them.
    std::swap(parse.result, parts[MAIN].parse.result);
    std::swap(reply.result, parts[MAIN].reply.result);
    if (!answer.ok()) {
        return answer;
    }
    ZtDbSqlStatus done;
    done.level = level;
    return done;
}

ZtDbSqlStatus ZtDbPgDriver::statement_lost(const Reply& reply, const char* doing) {
    if (!statement_not_kept(reply.result)) {
        return fail_reply(reply, doing);
    }
    // From now on every statement goes whole. Outside a transaction nothing ran, so the
    // caller sends it again; inside one the error has failed the transaction.
    per_transaction_ = true;
    prepared_.reset();
    if (depth_ == 0) {
        return ZtDbSqlStatus();
    }
    const ZtDbSqlStatus failed = fail_reply(reply, doing);
    return ZtDbSqlStatus::failure(
        failed.code(),
        failed.message() +
            "; the server connection is shared by a pooler in transaction mode: add " +
            kPoolModeKey + "=transaction to the connection string",
        std::string(), failed.level);
}
