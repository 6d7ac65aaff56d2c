#include "ztdbpgdriver_i.h"
#include "ztdbpgstatements.h"

#include <ztdbsqlentry_i.h>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

// The driver's primitives over the statements of ztdbpgstatements.h, each prepared once
// per connection when first used.

using namespace ztdb_internal::pg;

namespace {

// A pause of random length before a conflicting statement runs again, longer at each
// attempt, so that clients that met once do not meet again in step.
void pause_before_retry(int attempt) {
    thread_local std::minstd_rand random(std::random_device{}());
    const int most = 10 << std::min(attempt, 5);
    std::uniform_int_distribution<int> wait(1, most);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
}

} // namespace

ZtDbSqlStatus ZtDbPgDriver::reclaim_space(std::string& report) {
    ZtDbSqlStatus result = check_open();
    if (!result.ok()) {
        report = redact(result.message());
        return result;
    }
    if (depth_ > 0) {
        report = "the space cannot be given back inside a transaction";
        return ZtDbSqlStatus::failure(ZtResult::FAILED, report);
    }
    if (!(result = flush_pending()).ok()) {
        report = redact(result.message());
        return result;
    }
    PGresult* reply = PQexec(conn_, "VACUUM ztdb.items");
    if (PQresultStatus(reply) != PGRES_COMMAND_OK) {
        report = trimmed(PQresultErrorMessage(reply));
        PQclear(reply);
        return ZtDbSqlStatus::failure(ZtResult::FAILED, "cannot reclaim space: " + report);
    }
    PQclear(reply);
    report = "the server marked the space of deleted rows for reuse (VACUUM ztdb.items; "
             "VACUUM FULL gives it back to the system but locks the table for every client: "
             "its administrator's choice)";
    return ZtDbSqlStatus();
}

bool ZtDbPgDriver::has_feature(ZtDbFeature feature) const {
    return feature == ZtDbFeature::BULK_APPEND || ZtDbSqlDriver::has_feature(feature);
}

const char* ZtDbPgDriver::entry_tag() const {
    return "ZtDbPgEntry";
}

const char* ZtDbPgDriver::table_tag() const {
    return "ZtDbPgTable";
}

ZtDbSqlStatus ZtDbPgDriver::begin_own() {
    ZtDbSqlStatus result = check_open();
    if (result.ok() && failed_) {
        result =
            ZtDbSqlStatus::failure(ZtResult::FAILED, failed_earlier(step_doing(Step::SAVEPOINT)));
    }
    return result.ok() ? run_step(Step::BEGIN) : result;
}

ZtDbSqlStatus ZtDbPgDriver::commit_own() {
    ZtDbSqlStatus result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (failed_) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED, failed_earlier("cannot commit"));
    }
    result = run_step(Step::COMMIT);
    if (result.ok()) {
        // A commit cut off and found carried out has forgotten the levels already.
        level_ended(true, depth_ > 0 ? depth_ - 1 : 0, false);
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::rollback_own() {
    ZtDbSqlStatus result = check_open();
    if (!result.ok()) {
        return result;
    }
    const bool failed = failed_;
    failed_ = false;
    result = run_step(Step::ROLLBACK);
    if (result.ok() || transaction_gone()) {
        depth_ = 0;
    }
    level_ended(false, depth_, depth_ > 0 && !result.ok() ? failed_ || failed : failed_);
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::undo_own(const ZtDbSqlStatus& reason) {
    if (depth_ == 0) {
        return reason; // the engine ended the levels with the failure, which stands
    }
    const ZtDbSqlStatus result = rollback_own();
    if (!result.ok()) {
        return result;
    }
    ZtDbSqlStatus kept = reason;
    kept.level = Level::KEPT; // rolled back: nothing is left open
    return kept;
}

ZtDbSqlStatus ZtDbPgDriver::run_write(int statement, int n_params, const char* const* values,
                                      const int* lengths, const char* doing, Reply& reply) {
    // A transaction of the driver's own goes through begin_own(), commit_own() and
    // undo_own(), the steps the layer would run, so that the levels and their ends are
    // the same.
    if (read_only_ && depth_ == 0) {
        // In a read-only transaction of its own, which the server refuses to write.
        ZtDbSqlStatus result = begin_own();
        if (result.ok()) {
            const ZtDbSqlStatus kept = run(statement, n_params, values, lengths, doing, reply);
            rollback_own();
            result =
                kept.code() == ZtResult::READ_ONLY
                    ? ZtDbSqlStatus::failure(ZtResult::READ_ONLY,
                                             std::string(doing) + ": the connection is read-only")
                    : ZtDbSqlStatus::failure(kept.code(), kept.message());
        }
        return result;
    }
    ZtDbSqlStatus result = ensure_schema(true);
    if (!result.ok()) {
        return result;
    }
    if (depth_ > 0) {
        // The transaction's id comes back with its first write, for a commit cut off that
        // raised no counter.
        pipeline_.want_xid = xid_.empty();
        const ZtDbSqlStatus result = run(statement, n_params, values, lengths, doing, reply);
        pipeline_.want_xid = false;
        return result;
    }
    // Outside a transaction the statement gets one of its own: a commit cut off is then
    // resolved rather than guessed, a conflict with another client is safe to run again, a
    // few times, after a pause, and so is a refusal by a server that takes no writes, once,
    // with a wait for a primary.
    bool waited = false;
    for (int attempt = 0;; ++attempt) {
        result = begin_own();
        if (result.ok()) {
            result = run(statement, n_params, values, lengths, doing, reply);
        }
        if (result.ok()) {
            result = commit_own();
        }
        if (result.ok()) {
            return result;
        }
        const ZtDbSqlStatus answer = depth_ > 0 ? undo_own(result) : result;
        if (result.code() == ZtResult::READ_ONLY && primary_wait_ms_ > 0 && !waited) {
            waited = true;
            const ZtDbSqlStatus primary = wait_for_primary(primary_wait_ms_);
            if (!primary.ok()) {
                return ZtDbSqlStatus::failure(primary.code(),
                                              answer.message() + "; " + primary.message(),
                                              std::string(), primary.level);
            }
            continue;
        }
        if (result.code() != ZtResult::CONFLICT || attempt == 5) {
            return answer;
        }
        ++retries_;
        pause_before_retry(attempt);
    }
}

ZtDbSqlStatus ZtDbPgDriver::run_autocommit(int statement, int n_params, const char* const* values,
                                           const int* lengths, const char* doing, Reply& reply,
                                           std::int64_t table) {
    if (read_only_) {
        return run_write(statement, n_params, values, lengths, doing, reply);
    }
    ZtDbSqlStatus result = ensure_schema(true);
    if (!result.ok()) {
        return result;
    }
    // The count the statement raises on this writer's row of the table, by which its
    // outcome is asked after a lost reply: only this writer's statements move it.
    const auto known = counts_.find(table);
    const std::int64_t count = (known != counts_.end() ? known->second : 0) + 1;
    resolved_ = false;
    bool waited = false;
    for (int attempt = 0;; ++attempt) {
        pipeline_.local = per_transaction_;
        last_sent_ = false;
        synced_ = true;
        result = run(statement, n_params, values, lengths, doing, reply);
        if (result.ok() && (!synced_ || PQstatus(conn_) == CONNECTION_BAD)) {
            // Answered, but the commit at its end was not: the server may or may not have
            // made it.
            result = lost(doing);
        }
        if (!result.ok() && result.code() == ZtResult::CONNECTION_LOST && last_sent_) {
            return resolve_token(table, count,
                                 std::string(doing) +
                                     ": the connection to the server was lost before the "
                                     "change's commit was acknowledged");
        }
        if (result.ok() || attempt == 5) {
            return result;
        }
        if (result.code() == ZtResult::READ_ONLY && primary_wait_ms_ > 0 && !waited) {
            waited = true;
            const ZtDbSqlStatus primary = wait_for_primary(primary_wait_ms_);
            if (!primary.ok()) {
                return ZtDbSqlStatus::failure(primary.code(),
                                              result.message() + "; " + primary.message(),
                                              std::string(), primary.level);
            }
            continue;
        }
        if (result.code() != ZtResult::CONFLICT) {
            return result;
        }
        // A deadlock: nothing of the statement stayed, so it may run again.
        ++retries_;
        pause_before_retry(attempt);
    }
}

void ZtDbPgDriver::counted(std::int64_t table, std::int64_t count) {
    if (table == 0) {
        return;
    }
    counts_[table] = count;
    if (depth_ > 0) {
        token_table_ = table;
        token_count_ = count;
    }
}

ZtDbSqlStatus ZtDbPgDriver::resolve_token(std::int64_t table, std::int64_t count,
                                          const std::string& head) {
    const std::string unknown = ": the outcome is unknown: check before retrying";
    const auto ended = [this](ZtResult::CodeID code, const std::string& message) {
        depth_ = 0;
        failed_ = false;
        schema_level_ = 0;
        token_table_ = 0;
        token_count_ = 0;
        return ZtDbSqlStatus::failure(code, message, std::string(), Level::ENDED);
    };
    const int old_pid = PQbackendPID(conn_);
    const std::string old_start = session_start_;
    // The server (a pooler, a standby being promoted) may take a while to answer again: the
    // lookup waits for it as long as a primary is waited for, and ten seconds at least.
    using Clock = std::chrono::steady_clock;
    const int bound_ms = std::max(primary_wait_ms_, 10000);
    const auto deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
    ZtDbSqlStatus reconnected = reconnect();
    while (!reconnected.ok() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        reconnected = connect(0, "cannot reconnect to");
    }
    if (!reconnected.ok()) {
        return ended(ZtResult::OUTCOME_UNKNOWN,
                     head + "; the server cannot be reached to ask whether it was committed (" +
                         reconnected.message() + ")" + unknown);
    }
    const Int8 table_id(table);
    const Int8 writer(writer_);
    const std::string pid = std::to_string(old_pid);
    const char* values[] = {table_id.bytes, writer.bytes, pid.c_str(), old_start.c_str()};
    const int lengths[] = {8, 8, 0, 0};
    const int formats[] = {1, 1, 0, 0};
    for (;;) {
        Reply answer;
        answer.result = PQexecParams(conn_, kTokenSql, 4, nullptr, values, lengths, formats, 1);
        if (PQresultStatus(answer.result) != PGRES_TUPLES_OK || answer.rows() != 1) {
            // A server without the module's tables (a standby promoted before it had them)
            // cannot have it either, but one that refuses to answer cannot tell.
            return ended(ZtResult::OUTCOME_UNKNOWN,
                         head + "; the server cannot tell whether it was committed (" +
                             trimmed(PQerrorMessage(conn_)) + ")" + unknown);
        }
        const std::int64_t stored = answer.is_null(0, 0) ? 0 : answer.int8(0, 0);
        if (stored >= count) {
            // Committed: the statement's answer is lost, but not what it did.
            counted(table, count);
            resolved_ = true;
            resolved_item_ = answer.is_null(0, 2) ? 0 : answer.int8(0, 2);
            return ZtDbSqlStatus();
        }
        // Only the session that sent it could still commit it: once it has ended, or waits
        // for its next statement, the count is final.
        if (old_start.empty() || !answer.boolean(0, 1)) {
            return ended(ZtResult::CONNECTION_LOST,
                         head + "; the server did not commit it: nothing of it was stored");
        }
        if (Clock::now() >= deadline) {
            return ended(ZtResult::OUTCOME_UNKNOWN,
                         head + "; the change is still in progress on the server" + unknown);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

ZtDbSqlStatus ZtDbPgDriver::ensure_schema(bool create) {
    if (schema_ready_ && ((changes_ready_ && watchers_ready_) || !create)) {
        return create ? ensure_blocks() : ZtDbSqlStatus();
    }
    Reply reply;
    ZtDbSqlStatus result = run(SCHEMA_EXISTS, 0, nullptr, nullptr, "cannot read the schema", reply);
    if (!result.ok()) {
        return result;
    }
    read_schema(reply);
    // A schema of an earlier version is read as it is; its first write here completes it.
    if (schema_ready_ && ((changes_ready_ && watchers_ready_) || !create)) {
        return create ? ensure_blocks() : ZtDbSqlStatus();
    }
    if (!create) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "the database holds no items yet");
    }
    return create_schema();
}

void ZtDbPgDriver::read_schema(const Reply& reply) {
    const auto yes = [&](int column) {
        return reply.rows() == 1 && PQgetlength(reply.result, 0, column) == 1 &&
               PQgetvalue(reply.result, 0, column)[0] != 0;
    };
    schema_ready_ = yes(0);
    changes_ready_ = yes(1);
    watchers_ready_ = yes(3);
    blocks_ready_ = schema_ready_ && yes(2);
}

ZtDbSqlStatus ZtDbPgDriver::ensure_blocks() {
    // Outside a transaction only: the counts are made in one of their own, whose statements
    // each see every entry committed before them.
    if (blocks_ready_ || blocks_tried_ || read_only_ || depth_ > 0 || !schema_ready_ ||
        !changes_ready_ || conn_ == nullptr) {
        return ZtDbSqlStatus();
    }
    Reply reply;
    reply.result = PQexec(conn_, kBlocksSql);
    if (PQresultStatus(reply.result) == PGRES_COMMAND_OK) {
        blocks_ready_ = true;
        return ZtDbSqlStatus();
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        return fail_reply(reply, "cannot count the entries per block");
    }
    // A user without the right to change the schema goes on counting the entries.
    PQclear(PQexec(conn_, "ROLLBACK"));
    blocks_tried_ = true;
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::create_schema() {
    if (read_only_) {
        return ZtDbSqlStatus::failure(ZtResult::READ_ONLY,
                                      "cannot create the item table: the connection is read-only");
    }
    const ZtDbSqlStatus begun = flush_pending();
    if (!begun.ok()) {
        return begun;
    }
    Reply reply;
    reply.result = PQexec(conn_, kSchemaSql);
    if (PQresultStatus(reply.result) != PGRES_COMMAND_OK &&
        PQresultStatus(reply.result) != PGRES_TUPLES_OK) {
        return fail_reply(reply, "cannot create the item table");
    }
    schema_ready_ = true;
    changes_ready_ = true;
    watchers_ready_ = true;
    // In text, as a simple query answers.
    blocks_ready_ = reply.rows() == 1 && std::strcmp(PQgetvalue(reply.result, 0, 0), "t") == 0;
    // A rollback of the transaction level that made it takes the schema away again.
    schema_level_ = depth_;
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::fetch_item(std::int64_t id, Item& item) {
    ZtDbSqlStatus result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND
                   ? ZtDbSqlStatus::failure(ZtResult::NOT_FOUND,
                                            "no item " + ZtDbSqlDriver::id_text(id))
                   : result;
    }
    const Int8 key(id);
    const char* values[] = {key.bytes};
    const int lengths[] = {8};
    Reply reply;
    const std::string doing = "cannot read item " + ZtDbSqlDriver::id_text(id);
    result = run(SELECT_ITEM, 1, values, lengths, doing.c_str(), reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 0) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "no item " + ZtDbSqlDriver::id_text(id));
    }
    item.name = reply.bytes(0, 0);
    item.type = reply.bytes(0, 1);
    item.payload = reply.bytes(0, 2);
    item.has_parent = !reply.is_null(0, 3);
    item.parent = item.has_parent ? reply.int8(0, 3) : 0;
    return ZtDbSqlStatus();
}

// The values of a change's check, as its statement takes them (ztdbpgstatements.cpp): the
// table, the version it must have, the item that must be at an index, and that index; null
// where the check asks nothing of them.
struct ZtDbPgDriver::CheckValues {
    explicit CheckValues(const Check& check)
        : table(check.table), version(check.version), item(check.item),
          rank(static_cast<std::int64_t>(check.rank)) {
        const bool armed = check.kind != Check::Kind::NONE;
        const bool ranked = armed && check.item != 0 &&
                            (check.kind == Check::Kind::RANK || check.kind == Check::Kind::VERSION);
        values[0] = armed && check.kind != Check::Kind::APPEND ? table.bytes : nullptr;
        values[1] = check.kind == Check::Kind::VERSION ? version.bytes : nullptr;
        values[2] = ranked ? item.bytes : nullptr;
        values[3] = ranked ? rank.bytes : nullptr;
    }
    Int8 table;
    Int8 version;
    Int8 item;
    Int8 rank;
    const char* values[4];
};

namespace {

// The refusal of a change whose check found the table otherwise than the caller expected.
ZtDbSqlStatus stale_view(const std::string& what) {
    return ZtDbSqlStatus::failure(ZtResult::FAILED,
                                  what + ": another client changed the table since the view of "
                                         "it was read; nothing was changed");
}

} // namespace

ZtDbSqlStatus ZtDbPgDriver::change_item(Change change, std::int64_t id, const ZtString* text) {
    static const int statements[] = {SET_NAME, SET_PAYLOAD, DELETE_ITEM};
    static const char* const doing[] = {"cannot rename", "cannot replace", "cannot delete"};
    const auto which = static_cast<std::size_t>(change);
    const std::string what = std::string(doing[which]) + " item " + ZtDbSqlDriver::id_text(id);
    Check& check = check_;
    const CheckValues checked(check);
    const Int8 key(id);
    const Int8 writer(writer_);
    // A deletion's followers are told whether its client keeps the slot.
    const char* removal = removal_keeps_slot_ ? "D" : "E";
    removal_keeps_slot_ = false;
    const char* values[] = {key.bytes,         text != nullptr ? text->c_str() : nullptr,
                            writer.bytes,      checked.values[0],
                            checked.values[1], checked.values[2],
                            checked.values[3], removal};
    const int lengths[] = {
        8, text != nullptr ? static_cast<int>(std::strlen(text->c_str())) : 0, 8, 8, 8, 8, 8, 1};
    const int n_params = change == Change::DELETE ? 8 : 7;
    Reply reply;
    resolved_ = false;
    // A checked change outside a transaction is its own, in one round trip.
    const ZtDbSqlStatus result =
        check.kind != Check::Kind::NONE && depth_ == 0
            ? run_autocommit(statements[which], n_params, values, lengths, what.c_str(), reply,
                             check.table)
            : run_write(statements[which], n_params, values, lengths, what.c_str(), reply);
    const bool armed = check.kind != Check::Kind::NONE;
    check.made = armed && result.ok();
    if (!result.ok()) {
        check.kind = Check::Kind::NONE;
        return result;
    }
    if (resolved_ && reply.rows() != 1) {
        // Committed, its answer lost: its count moved, which only a change that passed its
        // check and found its item does; what the check saw is not known.
        check.made = false;
        check.kind = Check::Kind::NONE;
        return ZtDbSqlStatus();
    }
    if (reply.rows() != 1) {
        check.kind = Check::Kind::NONE;
        return ZtDbSqlStatus::failure(ZtResult::FAILED, what + ": the server answered no row");
    }
    const bool changed = reply.int8(0, 0) > 0;
    check.passed = reply.boolean(0, 1);
    check.seen = reply.is_null(0, 2) ? 0 : reply.int8(0, 2);
    check.after = check.seen + (changed ? 1 : 0);
    check.kind = Check::Kind::NONE;
    if (!reply.is_null(0, 3)) {
        counted(reply.int8(0, 3), reply.int8(0, 4));
    }
    if (armed && !check.passed) {
        return stale_view(what);
    }
    if (!changed) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, what + ": no such item");
    }
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::insert_item(const ZtDbSqlItemKey* parent, const char* name,
                                        const char* type, const char* payload, std::int64_t& id) {
    Check& check = check_;
    const CheckValues checked(check);
    const Int8 parent_id(parent != nullptr ? parent->id() : 0);
    const Int8 writer(writer_);
    const Int8 want(1);
    const char* values[] = {parent != nullptr ? parent_id.bytes : nullptr,
                            name,
                            type,
                            payload,
                            writer.bytes,
                            checked.values[0],
                            checked.values[1],
                            check.want_rank ? want.bytes : nullptr};
    const int lengths[] = {8,
                           static_cast<int>(std::strlen(name)),
                           static_cast<int>(std::strlen(type)),
                           static_cast<int>(std::strlen(payload)),
                           8,
                           8,
                           8,
                           8};
    Reply reply;
    const bool armed = check.kind != Check::Kind::NONE;
    resolved_ = false;
    const ZtDbSqlStatus result =
        armed && depth_ == 0 && parent != nullptr
            ? run_autocommit(INSERT_ITEM, 8, values, lengths, "cannot append", reply, parent->id())
            : run_write(INSERT_ITEM, 8, values, lengths, "cannot append", reply);
    check.made = armed && result.ok();
    check.kind = Check::Kind::NONE;
    if (!result.ok()) {
        if (result.code() == ZtResult::NOT_FOUND && parent != nullptr) {
            return ZtDbSqlStatus::failure(
                ZtResult::NOT_FOUND,
                "cannot append: no table item " + id_text(parent->id()) +
                    (failed_ ? "; the transaction failed and must be rolled back" : ""),
                std::string(), result.level);
        }
        return result;
    }
    if (resolved_ && reply.rows() != 1) {
        // Committed, its answer lost: the item it made is the one its count names.
        check.made = false;
        if (resolved_item_ == 0) {
            return ZtDbSqlStatus::failure(ZtResult::OUTCOME_UNKNOWN,
                                          "cannot append: the entry was stored, but the server "
                                          "does not tell which it is");
        }
        id = resolved_item_;
        return ZtDbSqlStatus();
    }
    if (reply.rows() != 1) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED,
                                      "cannot append: the server answered no row");
    }
    check.passed = reply.boolean(0, 1);
    check.seen = reply.is_null(0, 2) ? 0 : reply.int8(0, 2);
    const bool made = !reply.is_null(0, 0);
    check.after = check.seen + (made ? 1 : 0);
    check.made_rank = reply.is_null(0, 5) ? 0 : static_cast<std::uint64_t>(reply.int8(0, 5));
    check.made_position = reply.is_null(0, 6) ? 0 : reply.int8(0, 6);
    if (!reply.is_null(0, 3)) {
        counted(reply.int8(0, 3), reply.int8(0, 4));
    }
    // An append lands whatever its check found: the check tells where the table stood.
    id = reply.int8(0, 0);
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::copy_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                                         const ZtDbSqlItemKey* parent,
                                         std::vector<std::int64_t>& ids) {
    const ZtDbSqlStatus begun = flush_pending();
    if (!begun.ok()) {
        return begun;
    }
    Reply reply;
    reply.result = PQexec(conn_, kStagingSql);
    if (PQresultStatus(reply.result) != PGRES_COPY_IN) {
        return fail_reply(reply, "cannot append");
    }
    // Sent in pieces of about a megabyte, so that memory stays flat whatever the count.
    std::string data(kCopyHeader, kCopyHeaderBytes);
    bool sent = true;
    for (std::size_t i = 0; i < entries.size() && sent; ++i) {
        put_int(data, 3, 2);
        put_int(data, 8, 4);
        put_int(data, i, 8);
        const char* name = entries[i]->name().c_str();
        const char* payload = entries[i]->payload().c_str();
        put_field(data, name, std::strlen(name));
        put_field(data, payload, std::strlen(payload));
        if (data.size() >= (1U << 20)) {
            sent = PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
            data.clear();
        }
    }
    put_int(data, 0xffff, 2);
    sent = sent && PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
    sent = PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent") == 1 && sent;
    PQclear(reply.result);
    reply.result = PQgetResult(conn_);
    const bool copied = PQresultStatus(reply.result) == PGRES_COMMAND_OK;
    for (PGresult* rest = PQgetResult(conn_); rest != nullptr; rest = PQgetResult(conn_)) {
        PQclear(rest);
    }
    if (!copied || !sent) {
        return fail_reply(reply, "cannot append");
    }
    static const int formats[3] = {1, 1, 1};
    static const Oid types[] = {INT8_OID, TEXT_OID, INT8_OID};
    const Int8 parent_id(parent != nullptr ? parent->id() : 0);
    const Int8 writer(writer_);
    const char* type = entry_tag();
    const char* values[] = {parent != nullptr ? parent_id.bytes : nullptr, type, writer.bytes};
    const int lengths[] = {8, static_cast<int>(std::strlen(type)), 8};
    PQclear(reply.result);
    reply.result = PQexecParams(conn_, kInsertStagedSql, 3, types, values, lengths, formats, 1);
    if (PQresultStatus(reply.result) != PGRES_TUPLES_OK ||
        reply.rows() != static_cast<int>(entries.size())) {
        return fail_reply(reply, "cannot append");
    }
    for (int row = 0; row < reply.rows(); ++row) {
        ids.push_back(reply.int8(row, 0));
    }
    if (reply.rows() > 0 && !reply.is_null(0, 1)) {
        counted(reply.int8(0, 1), reply.int8(0, 2));
    }
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::append_entries(const std::vector<const ZtDbSqlEntry*>& entries,
                                           const ZtDbSqlItemKey* parent,
                                           std::vector<std::int64_t>& ids) {
    ZtDbSqlStatus result = ensure_schema(true);
    if (!result.ok()) {
        return result;
    }
    const bool own = depth_ == 0;
    if (own && !(result = begin_own()).ok()) {
        return result;
    }
    std::vector<std::int64_t> made;
    made.reserve(entries.size());
    result = copy_entries(entries, parent, made);
    if (own && depth_ > 0) {
        const ZtDbSqlStatus ended = result.ok() ? commit_own() : ZtDbSqlStatus();
        if (!result.ok() || !ended.ok()) {
            return undo_own(result.ok() ? ended : result);
        }
    }
    if (!result.ok()) {
        return result;
    }
    ids.swap(made);
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::run_step(Step step) {
    ZtDbSqlStatus result = check_open();
    if (!result.ok()) {
        return result;
    }
    // The outermost level sees one snapshot, so that a row another client changed since it
    // began is refused with CONFLICT instead of overwritten.
    if (step == Step::BEGIN) {
        pipeline_.begin = true;
        pipeline_.local = per_transaction_;
        token_table_ = 0;
        token_count_ = 0;
        ++depth_;
        return ZtDbSqlStatus();
    }
    if (pipeline_.begin && (step == Step::COMMIT || step == Step::ROLLBACK)) {
        // Nothing of the transaction reached the server.
        pipeline_.begin = false;
        return ZtDbSqlStatus();
    }
    if (step == Step::COMMIT) {
        return commit();
    }
    result = flush_pending();
    if (!result.ok()) {
        return result;
    }
    Reply reply;
    reply.result = PQexec(conn_, step_sql(step));
    if (PQresultStatus(reply.result) == PGRES_COMMAND_OK) {
        depth_ += step == Step::SAVEPOINT ? 1 : 0;
        return ZtDbSqlStatus();
    }
    return fail_reply(reply, step_doing(step));
}

bool ZtDbPgDriver::transaction_gone() const {
    return conn_ == nullptr || (PQtransactionStatus(conn_) == PQTRANS_IDLE && !pipeline_.begin);
}

ZtDbSqlStatus ZtDbPgDriver::level_ended(bool committed, int depth, bool failed) {
    depth_ = depth;
    failed_ = failed;
    if (depth_ == 0) {
        xid_.clear();
    }
    if (committed) {
        // A schema made inside this level now belongs to the level around it.
        if (schema_level_ > depth_) {
            schema_level_ = depth_;
        }
        return ZtDbSqlStatus();
    }
    if (schema_level_ == 0 || schema_level_ <= depth_) {
        return ZtDbSqlStatus();
    }
    // The rollback took the schema away: the statements prepared on it go too.
    schema_level_ = 0;
    schema_ready_ = false;
    changes_ready_ = false;
    watchers_ready_ = false;
    blocks_ready_ = false;
    if (!per_transaction_) {
        prepared_.reset();
        PQclear(PQexec(conn_, "DEALLOCATE ALL"));
    }
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::run_by_parent(int child, int top, const ZtDbSqlItemKey* parent,
                                          const char* doing, Reply& reply) {
    const Int8 id(parent != nullptr ? parent->id() : 0);
    const char* values[] = {id.bytes};
    const int lengths[] = {8};
    return run(parent != nullptr ? child : top, parent != nullptr ? 1 : 0, values, lengths, doing,
               reply);
}

ZtDbSqlStatus ZtDbPgDriver::list_children(const ZtDbSqlItemKey* parent,
                                          const ChildNameVisitor& visit, bool with_names) {
    ZtDbSqlStatus result = ensure_schema(false);
    if (result.code() == ZtResult::NOT_FOUND) {
        return ZtDbSqlStatus();
    }
    if (!result.ok()) {
        return result;
    }
    Reply reply;
    result = with_names
                 ? run_by_parent(CHILD_NAMES, TOP_NAMES, parent, "cannot list the items", reply)
                 : run_by_parent(CHILD_IDS, TOP_IDS, parent, "cannot list the items", reply);
    if (!result.ok()) {
        return result;
    }
    const int rows = reply.rows();
    for (int row = 0; row < rows; ++row) {
        const char* name = with_names ? PQgetvalue(reply.result, row, 1) : "";
        const auto bytes =
            with_names ? static_cast<std::size_t>(PQgetlength(reply.result, row, 1)) : 0;
        if (!visit(reply.int8(row, 0), name, bytes)) {
            break;
        }
    }
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::count_children(const ZtDbSqlItemKey* parent, std::uint64_t& count) {
    count = 0;
    ZtDbSqlStatus result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    Reply reply;
    // A table's entries as its counters add them up where the schema has them.
    result = run_by_parent(changes_ready_ ? COUNT_ENTRIES : COUNT_CHILDREN, COUNT_TOP, parent,
                           "cannot count the items", reply);
    if (result.ok()) {
        count = static_cast<std::uint64_t>(reply.int8(0, 0));
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::find_child(const ZtDbSqlItemKey* parent, const ZtString& name,
                                       std::int64_t& id) {
    const std::string missing = std::string("no item named \"") + name.c_str() + "\"";
    ZtDbSqlStatus result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND
                   ? ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing)
                   : result;
    }
    const Int8 parent_id(parent != nullptr ? parent->id() : 0);
    const char* text = name.c_str();
    const char* values[] = {parent_id.bytes, text};
    const int lengths[] = {8, static_cast<int>(std::strlen(text))};
    Reply reply;
    result = parent != nullptr
                 ? run(FIND_CHILD, 2, values, lengths, "cannot look up a name", reply)
                 : run(FIND_TOP, 1, values + 1, lengths + 1, "cannot look up a name", reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 0) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing);
    }
    id = reply.int8(0, 0);
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::find_named(const ZtDbSqlItemKey* parent, const ZtString& name,
                                       std::vector<std::int64_t>& ids) {
    if (parent == nullptr) {
        return ZtDbSqlStatus::failure(ZtResult::INVALID_ARGUMENT, "no table key given");
    }
    ZtDbSqlStatus result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    const Int8 id(parent->id());
    const char* text = name.c_str();
    const char* values[] = {id.bytes, text};
    const int lengths[] = {8, static_cast<int>(std::strlen(text))};
    Reply reply;
    result = run(IDS_BY_NAME, 2, values, lengths, "cannot look up a name", reply);
    if (!result.ok()) {
        return result;
    }
    ids.reserve(static_cast<std::size_t>(reply.rows()));
    for (int row = 0; row < reply.rows(); ++row) {
        ids.push_back(reply.int8(row, 0));
    }
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::find_table_item(const ZtString& name, std::int64_t& id) {
    ZtDbSqlStatus result = ensure_schema(false);
    if (result.code() == ZtResult::NOT_FOUND) {
        // No schema yet: the layer says which table is missing.
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "");
    }
    if (!result.ok()) {
        return result;
    }
    const char* text = name.c_str();
    const char* values[] = {text};
    const int lengths[] = {static_cast<int>(std::strlen(text))};
    Reply reply;
    result = run(FIND_TABLE, 1, values, lengths, "cannot look up the table", reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 0) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, "");
    }
    id = reply.int8(0, 0);
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::run_by_table_name(int statement, int before_changes,
                                              const ZtString& name, const char* doing,
                                              Reply& reply) {
    ZtDbSqlStatus result = check_open();
    // A connection's first statement outside a transaction takes the schema to be this
    // module's and asks for it in the same round trip; only a schema that is not runs the
    // statement again, as the schema allows.
    const bool ahead = result.ok() && !schema_ready_ && depth_ == 0 && !read_only_;
    if (result.ok() && !ahead) {
        result = ensure_schema(false);
    }
    const std::string missing =
        std::string("no table \"") + name.c_str() + "\" in " + location_.c_str();
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND
                   ? ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing)
                   : result;
    }
    const char* text = name.c_str();
    const char* values[] = {text};
    const int lengths[] = {static_cast<int>(std::strlen(text))};
    pipeline_.schema = ahead;
    // Taken to have the counts per block too, as a schema made now has: counting a large
    // table's entries instead would cost more than all the rest of an open.
    blocks_ready_ = blocks_ready_ || ahead;
    result =
        run(ahead || changes_ready_ ? statement : before_changes, 1, values, lengths, doing, reply);
    if (ahead && !schema_ready_) {
        blocks_ready_ = false; // the schema was not read: nothing is known of it
    }
    const bool retry = ahead && !result.ok() && result.code() != ZtResult::CONNECTION_LOST;
    if (retry && !schema_ready_) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing);
    }
    if (retry && !changes_ready_) {
        result = run(before_changes, 1, values, lengths, doing, reply);
    } else if (retry && !blocks_ready_) {
        result = run(statement, 1, values, lengths, doing, reply); // counting the entries
    }
    if (result.ok() && reply.rows() == 0) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing);
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::find_table_version(const ZtString& name, std::int64_t& table,
                                               std::int64_t& version, Prefix& prefix) {
    prefix = Prefix();
    Reply reply;
    const ZtDbSqlStatus result =
        run_by_table_name(FIND_TABLE_VERSION, FIND_TABLE_VERSION_BEFORE_CHANGES, name,
                          "cannot look up the table", reply);
    if (result.ok()) {
        table = reply.int8(0, 0);
        version = reply.int8(0, 1);
        if (changes_ready_) {
            prefix_of(reply, 2, prefix);
        }
    }
    return result;
}

namespace {

// A table's children from a load's reply, one row each (the id in column 2, its position in
// 3; a table without any has one row with a null id), and, with `prefix`, what moves them
// as of the listing's own snapshot: the removals in column 4, the marks from the positions
// from the last back.
void children_of(const Reply& reply, bool prefix, ZtDbSqlDriver::TableLoad& load) {
    const int rows = reply.rows();
    load.ids.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        if (!reply.is_null(row, 2)) {
            load.ids.push_back(reply.int8(row, 2));
        }
    }
    if (!prefix) {
        return;
    }
    std::vector<std::int64_t> positions;
    for (int row = rows - 1; row >= 0 && positions.size() < 1024; --row) {
        if (!reply.is_null(row, 2)) {
            positions.push_back(reply.int8(row, 3));
        }
    }
    load.prefix.known = true;
    load.prefix.removals = reply.int8(0, 4);
    load.prefix.mark(positions, load.ids.size());
}

} // namespace

ZtDbSqlStatus ZtDbPgDriver::load_table(const ZtString& name, TableLoad& load) {
    load = TableLoad();
    Reply reply;
    const ZtDbSqlStatus result = run_by_table_name(LOAD_TABLE, LOAD_TABLE_BEFORE_CHANGES, name,
                                                   "cannot load the table", reply);
    if (!result.ok()) {
        return result;
    }
    load.table = reply.int8(0, 0);
    load.version = reply.int8(0, 1);
    children_of(reply, changes_ready_, load);
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::read_table_item(TableLoad& load, bool children) {
    const std::int64_t table = load.table;
    load = TableLoad();
    load.table = table;
    ZtDbSqlStatus result = check_open();
    if (result.ok()) {
        result = ensure_schema(false);
    }
    const std::string missing = "no table item " + id_text(table);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND
                   ? ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing)
                   : result;
    }
    if (!changes_ready_) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED, "a schema without counters");
    }
    const Int8 id(table);
    const char* values[] = {id.bytes};
    const int lengths[] = {8};
    Reply reply;
    result = run(children ? READ_TABLE_ITEM : READ_TABLE_ITEM_VERSION, 1, values, lengths,
                 "cannot read the table", reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 0) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing);
    }
    load.version = reply.int8(0, 1);
    load.name = reply.bytes(0, 5);
    if (children) {
        children_of(reply, true, load);
    } else {
        prefix_of(reply, 2, load.prefix);
    }
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::insert_table_item(const ZtString& name, std::int64_t& id, bool& made) {
    const char* text = name.c_str();
    const Int8 writer(writer_);
    const char* values[] = {text, writer.bytes};
    const int lengths[] = {static_cast<int>(std::strlen(text)), 8};
    Reply reply;
    const std::string doing = std::string("cannot create the table \"") + text + "\"";
    const ZtDbSqlStatus result = run_write(INSERT_TABLE, 2, values, lengths, doing.c_str(), reply);
    made = result.ok() && reply.rows() == 1;
    if (made) {
        id = reply.int8(0, 0);
        if (!reply.is_null(0, 1)) {
            counted(reply.int8(0, 1), reply.int8(0, 2));
        }
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::read_prefix(const ZtDbSqlItemKey* table, Prefix& prefix) {
    prefix = Prefix();
    ZtDbSqlStatus result = ensure_schema(false);
    if (!result.ok() || !changes_ready_) {
        // Nothing stored yet, or a schema without the counters: nothing to tell by.
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    const Int8 id(table->id());
    const char* values[] = {id.bytes};
    const int lengths[] = {8};
    Reply reply;
    result = run(PREFIX_READ, 1, values, lengths, "cannot read the table's removals", reply);
    if (result.ok() && reply.rows() == 1) {
        prefix_of(reply, 0, prefix);
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::prefix_holds(const ZtDbSqlItemKey* table, const Prefix& prefix,
                                         std::uint64_t& stable, Prefix& now) {
    stable = 0;
    now = Prefix();
    if (!prefix.known) {
        return ZtDbSqlStatus();
    }
    ZtDbSqlStatus result = ensure_schema(false);
    if (!result.ok() || !changes_ready_) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    const Int8 id(table->id());
    const Int8 removals(prefix.removals);
    const MarkValues marks(prefix);
    const char* values[] = {id.bytes, removals.bytes, marks.positions.bytes.data(),
                            marks.counts.bytes.data()};
    const int lengths[] = {8, 8, marks.positions.size(), marks.counts.size()};
    Reply reply;
    result = run(PREFIX_HOLDS, 4, values, lengths, "cannot read the table's removals", reply);
    if (result.ok() && reply.rows() == 1) {
        stable = stable_of(reply.int8(0, 0), prefix);
        prefix_of(reply, 1, now);
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::child_rank(const ZtDbSqlItemKey* parent, std::int64_t id, bool& found,
                                       std::uint64_t& rank) {
    found = false;
    rank = 0;
    if (parent == nullptr) {
        return ZtDbSqlDriver::child_rank(parent, id, found, rank);
    }
    ZtDbSqlStatus result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    const Int8 parent_id(parent->id());
    const Int8 item(id);
    const char* values[] = {parent_id.bytes, item.bytes};
    const int lengths[] = {8, 8};
    Reply reply;
    result = run(CHILD_RANK, 2, values, lengths, "cannot find an item's index", reply);
    if (result.ok() && reply.rows() == 1) {
        found = reply.boolean(0, 0);
        rank = found ? static_cast<std::uint64_t>(reply.int8(0, 1)) : 0;
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::child_at(const ZtDbSqlItemKey* parent, std::uint64_t index, bool& found,
                                     std::int64_t& id) {
    found = false;
    id = 0;
    if (parent == nullptr || index > static_cast<std::uint64_t>(INT64_MAX)) {
        return ZtDbSqlDriver::child_at(parent, index, found, id);
    }
    ZtDbSqlStatus result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    const Int8 parent_id(parent->id());
    const Int8 at(static_cast<std::int64_t>(index));
    const char* values[] = {parent_id.bytes, at.bytes};
    const int lengths[] = {8, 8};
    Reply reply;
    result = run(CHILD_AT, 2, values, lengths, "cannot find the item at an index", reply);
    if (result.ok() && reply.rows() == 1) {
        found = true;
        id = reply.int8(0, 0);
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::child_index(const ZtDbSqlItemKey* parent, const ZtString& name,
                                        bool& found, std::uint64_t& index) {
    found = false;
    index = 0;
    if (parent == nullptr) {
        return ZtDbSqlDriver::child_index(parent, name, found, index);
    }
    ZtDbSqlStatus result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    const Int8 parent_id(parent->id());
    const char* values[] = {parent_id.bytes, name.c_str()};
    const int lengths[] = {8, static_cast<int>(std::strlen(name.c_str()))};
    Reply reply;
    result = run(CHILD_INDEX, 2, values, lengths, "cannot look up a name", reply);
    if (result.ok() && reply.rows() == 1) {
        found = true;
        index = static_cast<std::uint64_t>(reply.int8(0, 1));
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::list_tables(std::vector<std::string>& names) {
    ZtDbSqlStatus result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND ? ZtDbSqlStatus() : result;
    }
    Reply reply;
    result = run(TABLE_NAMES, 0, nullptr, nullptr, "cannot list the tables", reply);
    for (int row = 0; result.ok() && row < reply.rows(); ++row) {
        names.push_back(reply.bytes(row, 0));
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::delete_child_rows(std::int64_t parent) {
    const Int8 id(parent);
    const Int8 writer(writer_);
    const char* values[] = {id.bytes, writer.bytes};
    const int lengths[] = {8, 8};
    Reply reply;
    const ZtDbSqlStatus result =
        run_write(DELETE_CHILDREN, 2, values, lengths, "cannot delete the entries", reply);
    if (result.ok() && reply.rows() == 1 && !reply.is_null(0, 1)) {
        counted(reply.int8(0, 1), reply.int8(0, 2));
    }
    return result;
}

ZtDbSqlStatus ZtDbPgDriver::table_version(const ZtDbSqlItemKey* table, std::int64_t& version) {
    ZtDbSqlStatus result = check_open();
    if (result.ok() && table == nullptr) {
        result = ZtDbSqlStatus::failure(ZtResult::INVALID_ARGUMENT, "no table key given");
    }
    if (!result.ok()) {
        return result;
    }
    const std::int64_t id = table->id();
    const std::string missing = "no table item " + ZtDbSqlDriver::id_text(id);
    result = ensure_schema(false);
    if (!result.ok()) {
        return result.code() == ZtResult::NOT_FOUND
                   ? ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing)
                   : result;
    }
    const Int8 key(id);
    const char* values[] = {key.bytes};
    const int lengths[] = {8};
    Reply reply;
    result = run(changes_ready_ ? TABLE_VERSION : TABLE_VERSION_BEFORE_CHANGES, 1, values, lengths,
                 "cannot read the table's version", reply);
    if (!result.ok()) {
        return result;
    }
    if (reply.rows() == 0) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND, missing);
    }
    version = reply.int8(0, 0);
    return ZtDbSqlStatus();
}
