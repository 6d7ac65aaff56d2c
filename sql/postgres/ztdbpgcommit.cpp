#include "ztdbpgdriver_i.h"
#include "ztdbpgstatements.h"

#include <libpq-fe.h>

#include <chrono>
#include <string>
#include <thread>

// The commit, and its outcome when the connection broke during it: asked of the server
// (reconnected) by the transaction's id, which is known before COMMIT goes out.

using namespace ztdb_internal::pg;

ZtDbSqlStatus ZtDbPgDriver::commit() {
    // The transaction's id (none when it wrote nothing) and session, by which the outcome
    // of a commit cut off is asked of the server afterwards: known before COMMIT goes out,
    // most often read with the transaction's first write.
    if (xid_.empty()) {
        Reply id;
        const ZtDbSqlStatus result =
            run(TRANSACTION_ID, 0, nullptr, nullptr, step_doing(Step::COMMIT), id);
        if (!result.ok()) {
            return result;
        }
        xid_ = id.rows() == 1 && !id.is_null(0, 0) ? id.bytes(0, 0) : "";
    }
    const std::string xid = xid_;
    const int backend = PQbackendPID(conn_);
    // A version read asked for goes with the COMMIT, before it.
    Reply reply;
    ZtDbSqlStatus sent;
    if (has_pending()) {
        Reply parse;
        bool again = false;
        sent = exec_pipelined(0, 0, nullptr, nullptr, step_doing(Step::COMMIT), parse, reply, again,
                              step_sql(Step::COMMIT));
    } else {
        reply.result = PQexec(conn_, step_sql(Step::COMMIT));
    }
    if (PQresultStatus(reply.result) == PGRES_COMMAND_OK) {
        xid_.clear();
        token_table_ = 0;
        token_count_ = 0;
        return ZtDbSqlStatus();
    }
    if (token_count_ > 0 && PQstatus(conn_) == CONNECTION_BAD) {
        // The count the transaction raised on this writer's counter row is there only if
        // the transaction was committed, on whichever server took over.
        return resolve_token(token_table_, token_count_,
                             "cannot commit: the connection to the server was lost during the "
                             "commit (" +
                                 trimmed(PQerrorMessage(conn_)) + ")");
    }
    if (!xid.empty() && PQstatus(conn_) == CONNECTION_BAD) {
        return resolve_commit(xid, backend);
    }
    return sent.ok() ? fail_reply(reply, step_doing(Step::COMMIT)) : sent;
}

ZtDbSqlStatus ZtDbPgDriver::resolve_commit(const std::string& xid, int backend_pid) {
    const std::string head =
        "cannot commit: the connection to the server was lost during the commit (" +
        trimmed(PQerrorMessage(conn_)) + ")";
    const std::string unknown = ": the outcome is unknown: check before retrying";
    // Whatever the server says, the transaction's levels are over; only a commit it made
    // leaves them for the layer to end as committed.
    const auto ended = [this](ZtResult::CodeID code, const std::string& message) {
        depth_ = 0;
        failed_ = false;
        schema_level_ = 0;
        return ZtDbSqlStatus::failure(code, message, std::string(), Level::ENDED);
    };
    const ZtDbSqlStatus reconnected = reconnect();
    if (!reconnected.ok()) {
        return ended(ZtResult::OUTCOME_UNKNOWN,
                     head + "; the server cannot be reached to ask whether it was committed (" +
                         reconnected.message() + ")" + unknown);
    }
    const std::string pid = std::to_string(backend_pid);
    const char* values[] = {xid.c_str(), pid.c_str()};
    // The old session may not have seen its end yet: it is ended (if it still runs the
    // transaction), and the status asked again, for a bounded while.
    for (int attempt = 0; attempt < 50; ++attempt) {
        Reply status;
        status.result = PQexecParams(conn_, "SELECT pg_xact_status($1::xid8)", 1, nullptr, values,
                                     nullptr, nullptr, 0);
        if (PQresultStatus(status.result) != PGRES_TUPLES_OK || status.rows() != 1) {
            // Another server (a standby promoted without it) does not know the id at all.
            return ended(ZtResult::OUTCOME_UNKNOWN,
                         head + "; the server cannot tell whether it was committed (" +
                             trimmed(PQerrorMessage(conn_)) + ")" + unknown);
        }
        const std::string answer = status.is_null(0, 0) ? "" : PQgetvalue(status.result, 0, 0);
        if (answer == "committed") {
            return ZtDbSqlStatus();
        }
        if (answer == "aborted") {
            return ended(ZtResult::CONNECTION_LOST,
                         head + "; the server did not commit it: nothing of it was stored");
        }
        if (answer != "in progress") {
            return ended(ZtResult::OUTCOME_UNKNOWN,
                         head + "; the server no longer knows the transaction" + unknown);
        }
        Reply stopped;
        stopped.result = PQexecParams(
            conn_,
            "SELECT pg_terminate_backend(pid, 2000) FROM pg_stat_activity WHERE pid = $2::int "
            "AND backend_xid::text = ($1::xid8::text::numeric % 4294967296)::text",
            2, nullptr, values, nullptr, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ended(ZtResult::OUTCOME_UNKNOWN,
                 head + "; the transaction is still in progress on the server" + unknown);
}
