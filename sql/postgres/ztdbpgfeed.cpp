#include "ztdbpgdriver_i.h"
#include "ztdbpgstatements.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

// Following a table: LISTEN on its channel and a row in ztdb.watchers, by which every change
// of the table tells its commit on the channel (see ZTDB_PG_TELL in ztdbpgstatements.cpp).
//
// Why nothing is missed. A change tells when its statement's snapshot sees the follower's
// row. Every transaction that took its snapshot after the registration committed does; one
// that took it before may not. The registration is committed first, then in one round trip
// the transactions under way are read and, after them, the table with each writer's count:
// what committed before that read is in it, and each later change comes with its writer's
// count, one above the last. A count that jumps tells of a change that told nothing; and once
// every transaction that was under way has ended, the counts read then, with a notification
// of the follower's own sent in the same statement, find any such change that no later one
// of its writer gives away: when that notification comes back, every change told before it
// has come too.

using namespace ztdb_internal::pg;

namespace {

// One statement of a pipeline, its parameters binary; `sync` ends a transaction of its own
// after it.
struct Piece {
    const char* sql;
    int n_params = 0;
    const char* const* values = nullptr;
    const int* lengths = nullptr;
    bool sync = false;
};

// Sends the pieces in one round trip and reads each answer (binary) into `replies`; false
// when the connection failed on the way.
bool run_pieces(PGconn* conn, const std::vector<Piece>& pieces, std::vector<Reply>& replies) {
    static const int formats[4] = {1, 1, 1, 1};
    if (PQenterPipelineMode(conn) != 1) {
        return false;
    }
    bool sent = true;
    for (std::size_t i = 0; i < pieces.size() && sent; ++i) {
        const Piece& piece = pieces[i];
        sent = PQsendQueryParams(conn, piece.sql, piece.n_params, nullptr, piece.values,
                                 piece.lengths, formats, 1) == 1;
        if (sent && (piece.sync || i + 1 == pieces.size())) {
            sent = PQpipelineSync(conn) == 1;
        }
    }
    if (sent) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            replies[i].result = PQgetResult(conn);
            if (replies[i].result == nullptr) {
                sent = false;
                break;
            }
            PQclear(PQgetResult(conn)); // the end of its answers
            if (pieces[i].sync || i + 1 == pieces.size()) {
                PQclear(PQgetResult(conn)); // the sync point
            }
        }
    }
    PQexitPipelineMode(conn);
    return sent && PQstatus(conn) == CONNECTION_OK;
}

bool answered(const Reply& reply) {
    const ExecStatusType status = PQresultStatus(reply.result);
    return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
}

// The counts of `writers` and `counts` (int8[] columns of one row) as a map.
std::unordered_map<std::int64_t, std::int64_t> counts_of(const Reply& reply, int writers,
                                                         int counts) {
    const std::vector<std::int64_t> who = reply.int8_array(0, writers);
    const std::vector<std::int64_t> how_many = reply.int8_array(0, counts);
    std::unordered_map<std::int64_t, std::int64_t> map;
    for (std::size_t i = 0; i < who.size() && i < how_many.size(); ++i) {
        map[who[i]] = how_many[i];
    }
    return map;
}

// The table as of one snapshot: its version, its removals, each writer's count, its
// children's ids and positions in their order, and its name.
const char* const kWatchedSql =
    "SELECT t.version + coalesce(w.total, 0), coalesce(r.removals, 0), coalesce(w.writers, "
    "'{}'), coalesce(w.counts, '{}'), coalesce(e.ids, '{}'), coalesce(e.positions, '{}'), "
    "t.name FROM ztdb.items t LEFT JOIN LATERAL (SELECT sum(count)::int8 AS total, "
    "array_agg(writer ORDER BY writer) AS writers, array_agg(count ORDER BY writer) AS counts "
    "FROM ztdb.changes WHERE parent = t.id AND writer > 0) w ON true LEFT JOIN LATERAL (SELECT "
    "sum(count)::int8 AS removals FROM ztdb.changes WHERE parent = t.id AND writer < 0) r ON "
    "true LEFT JOIN LATERAL (SELECT array_agg(id ORDER BY position) AS ids, array_agg(position "
    "ORDER BY position) AS positions FROM ztdb.items WHERE parent = t.id) e ON true WHERE t.id = "
    "$1::int8 AND t.parent IS NULL";
// Rows of followers whose server process is gone, and this one's own ($1 the table, $2 the
// follower).
const char* const kPurgeSql =
    "DELETE FROM ztdb.watchers w WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid "
    "= w.pid AND (a.backend_start IS NULL OR w.started IS NULL OR a.backend_start = w.started))";
const char* const kRegisterSql =
    "INSERT INTO ztdb.watchers(parent, watcher, pid, started) SELECT $1::int8, $2::int8, "
    "pg_backend_pid(), (SELECT backend_start FROM pg_stat_activity WHERE pid = pg_backend_pid()) "
    "ON CONFLICT (parent, watcher) DO UPDATE SET pid = EXCLUDED.pid, started = EXCLUDED.started";
const char* const kUnregisterSql =
    "DELETE FROM ztdb.watchers WHERE parent = $1::int8 AND watcher = $2::int8";
// The other clients' transactions under way: their process and start (microseconds).
const char* const kUnderWaySql =
    "SELECT coalesce(array_agg(pid::int8), '{}'), coalesce(array_agg((extract(epoch FROM "
    "xact_start) * 1000000)::int8), '{}') FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
    "AND datname = current_database() AND backend_type = 'client backend' AND xact_start IS NOT "
    "NULL AND (backend_xid IS NOT NULL OR backend_xmin IS NOT NULL)";
// How many of them ($1 processes, $2 starts) are still under way.
const char* const kStillUnderWaySql =
    "SELECT count(*) FROM pg_stat_activity a JOIN unnest($1::int8[], $2::int8[]) AS f(pid, "
    "start) ON a.pid = f.pid AND (extract(epoch FROM a.xact_start) * 1000000)::int8 = f.start";
// Each writer's count on the table ($1), and the follower's own notification ($2 the channel,
// $3 the payload) sent at the commit of the same statement.
const char* const kMarkerSql =
    "WITH told AS (SELECT pg_notify($2::text, $3::text)) SELECT (SELECT count(*) FROM told), "
    "coalesce((SELECT array_agg(writer ORDER BY writer) FROM ztdb.changes WHERE parent = "
    "$1::int8 AND writer > 0), '{}'), coalesce((SELECT array_agg(count ORDER BY writer) FROM "
    "ztdb.changes WHERE parent = $1::int8 AND writer > 0), '{}')";

// The bytes of the hexadecimal digits `hex`; false for anything else.
bool from_hex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    const auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// The words of a payload, separated by single blanks.
std::vector<std::string> words_of(const std::string& payload) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = payload.find(' ', start);
        words.push_back(payload.substr(start, blank - start));
        if (blank == std::string::npos) {
            return words;
        }
        start = blank + 1;
    }
}

// How many notifications a follower holds before it takes them; beyond, it reads the table
// again instead.
constexpr std::size_t kReceivedKept = 65536;

std::int64_t number_of(const std::string& word) {
    return std::strtoll(word.c_str(), nullptr, 10);
}

} // namespace

ZtDbSqlStatus ZtDbPgDriver::watch(const ZtDbSqlItemKey& table, FeedBase& base) {
    base = FeedBase();
    unwatch();
    ZtDbSqlStatus result = check_open();
    if (!result.ok()) {
        return result;
    }
    if (per_transaction_) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED,
                                      "the connection goes through a pooler in transaction mode, "
                                      "which cannot carry the server's notifications");
    }
    if (depth_ > 0) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED,
                                      "a table cannot be followed inside a transaction");
    }
    result = ensure_schema(false);
    if (!result.ok()) {
        return result;
    }
    if (!changes_ready_) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED,
                                      "the schema was made by an earlier version, without change "
                                      "counters; a change made with this version completes it");
    }
    if (!watchers_ready_ && !read_only_ && !(result = ensure_schema(true)).ok()) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED,
                                      "the table of followers cannot be made: " + result.message());
    }
    if (!watchers_ready_) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED,
                                      "the schema was made by an earlier version, without the "
                                      "table of followers; a change made with this version "
                                      "completes it");
    }
    watch_.clear();
    watch_.table = table.id();
    watch_.channel = "ztdb_" + std::to_string(table.id());
    result = register_watch(base);
    if (!result.ok()) {
        const ZtResult::CodeID code = result.code();
        watch_.clear();
        if (code == ZtResult::NOT_FOUND || code == ZtResult::CONNECTION_LOST) {
            return result;
        }
        return ZtDbSqlStatus::failure(ZtResult::NOT_SUPPORTED,
                                      "the server does not tell of changes here: " +
                                          result.message());
    }
    watch_.on = true;
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::register_watch(FeedBase& base) {
    ZtDbSqlStatus result = flush_pending();
    if (!result.ok()) {
        return result;
    }
    const Int8 table(watch_.table);
    const Int8 watcher(writer_);
    const std::string listen = "LISTEN " + watch_.channel;
    const char* both[] = {table.bytes, watcher.bytes};
    const char* one[] = {table.bytes};
    const int lengths[] = {8, 8};
    // The registration committed first; then, of the same round trip, the transactions under
    // way and the table as of after them.
    const std::vector<Piece> pieces = {
        {"BEGIN"},
        {listen.c_str()},
        {kPurgeSql},
        {kRegisterSql, 2, both, lengths},
        {"COMMIT", 0, nullptr, nullptr, true},
        {kUnderWaySql},
        {kWatchedSql, 1, one, lengths, true},
    };
    std::vector<Reply> replies(pieces.size());
    const char* doing = "cannot follow the table";
    if (!run_pieces(conn_, pieces, replies)) {
        return lost(doing);
    }
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (!answered(replies[i])) {
            const ZtDbSqlStatus failed = fail_reply(replies[i], doing);
            if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
                PQclear(PQexec(conn_, "ROLLBACK")); // the registration failed: nothing of it
            }
            if (i >= 5) {
                unwatch_quietly();
            }
            return failed;
        }
    }
    const Reply& under_way = replies[5];
    watch_.pids = under_way.int8_array(0, 0);
    watch_.starts = under_way.int8_array(0, 1);
    watch_.check_ms = 5;
    watch_.next_check = Watch::Clock::now() + std::chrono::milliseconds(watch_.check_ms);
    watch_.pid = PQbackendPID(conn_);
    if (replies[6].rows() == 0) {
        unwatch_quietly();
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND,
                                      "no table item " + id_text(watch_.table));
    }
    read_base(replies[6], base);
    return ZtDbSqlStatus();
}

void ZtDbPgDriver::read_base(const Reply& reply, FeedBase& base) {
    base = FeedBase();
    base.version = reply.int8(0, 0);
    base.removals_known = true;
    base.removals = reply.int8(0, 1);
    base.ids = reply.int8_array(0, 4);
    base.positions = reply.int8_array(0, 5);
    base.name = reply.bytes(0, 6);
    watch_.counts = counts_of(reply, 2, 3);
    watch_.version = base.version;
    watch_.removals = base.removals;
}

ZtDbSqlStatus ZtDbPgDriver::read_watched(FeedBase& base) {
    ZtDbSqlStatus result = flush_pending();
    if (!result.ok()) {
        return result;
    }
    const Int8 table(watch_.table);
    const char* values[] = {table.bytes};
    const int lengths[] = {8};
    Reply reply;
    static const int binary[1] = {1};
    reply.result = PQexecParams(conn_, kWatchedSql, 1, nullptr, values, lengths, binary, 1);
    if (!answered(reply)) {
        return fail_reply(reply, "cannot read the followed table");
    }
    if (reply.rows() == 0) {
        return ZtDbSqlStatus::failure(ZtResult::NOT_FOUND,
                                      "the followed table is gone (no table item " +
                                          id_text(watch_.table) + ")");
    }
    read_base(reply, base);
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::watch_again(FeedBase& base) {
    base = FeedBase();
    if (!watch_.on) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED, "no table is followed");
    }
    const ZtDbSqlStatus result = read_watched(base);
    if (result.ok()) {
        watch_.received.clear(); // what came before the read is in it, or counted after it
        collect_notifications();
    }
    return result;
}

int ZtDbPgDriver::watch_descriptor() const {
    return watch_.on && conn_ != nullptr ? PQsocket(conn_) : -1;
}

int ZtDbPgDriver::watch_wait_ms() const {
    if (!watch_.on) {
        return -1;
    }
    if (watch_.lost) {
        return watch_.retry_ms;
    }
    if (!watch_.pids.empty() && watch_.marker.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            watch_.next_check - Watch::Clock::now());
        return static_cast<int>(std::max<long long>(left.count(), 0));
    }
    return -1;
}

void ZtDbPgDriver::collect_notifications() {
    if (conn_ == nullptr) {
        return;
    }
    while (PGnotify* notice = PQnotifies(conn_)) {
        if (watch_.on && watch_.channel == notice->relname) {
            if (watch_.received.size() >= kReceivedKept) {
                // A follower that does not keep up: what it holds goes, and the table is
                // read again at the next take.
                watch_.received.clear();
                watch_.overflowed = true;
            }
            watch_.received.emplace_back(notice->extra);
        }
        PQfreemem(notice);
    }
}

bool ZtDbPgDriver::watch_pending() {
    if (!watch_.on || conn_ == nullptr) {
        return false;
    }
    if (watch_.lost || PQstatus(conn_) == CONNECTION_BAD || PQbackendPID(conn_) != watch_.pid) {
        return true;
    }
    collect_notifications();
    return !watch_.received.empty();
}

// Takes the notifications received, in order: each change once, by its writer's count.
// True when the table is to be read again (a change told by nobody, or one of many entries).
bool ZtDbPgDriver::take_received(FeedTake& take) {
    using Kind = FeedChange::Kind;
    bool again = watch_.overflowed;
    watch_.overflowed = false;
    while (!watch_.received.empty()) {
        const std::vector<std::string> words = words_of(watch_.received.front());
        watch_.received.pop_front();
        if (words.size() == 3 && words[0] == "M") {
            if (number_of(words[1]) == writer_ && words[2] == watch_.marker) {
                for (const auto& [writer, count] : watch_.marker_counts) {
                    const auto taken = watch_.counts.find(writer);
                    again = again || taken == watch_.counts.end() || taken->second < count;
                }
                watch_.marker.clear();
                watch_.marker_counts.clear();
            }
            continue;
        }
        if (words.size() < 5 || words[0].size() != 1) {
            continue; // not a change of this module's
        }
        const std::int64_t writer = number_of(words[1]);
        const std::int64_t count = number_of(words[2]);
        std::int64_t& taken = watch_.counts[writer];
        if (count <= taken) {
            continue; // in the table as read, or taken already
        }
        if (count != taken + 1) {
            again = true; // a change of this writer's told nothing
            continue;
        }
        taken = count;
        ++watch_.version;
        FeedChange change;
        change.item = number_of(words[3]);
        change.position = number_of(words[4]);
        change.own = writer == writer_;
        switch (words[0][0]) {
        case 'A':
            change.kind = Kind::APPEND;
            break;
        case 'R':
            change.kind = Kind::RENAME;
            break;
        case 'P':
            change.kind = Kind::REPLACE;
            break;
        case 'D':
        case 'E':
            change.kind = words[0][0] == 'D' ? Kind::DELETE : Kind::ERASE;
            ++watch_.removals;
            break;
        default:
            // The table renamed, emptied or appended to in bulk: read again.
            again = true;
            continue;
        }
        if (words.size() > 5 && !words[5].empty() && words[5][0] == 'x') {
            change.named = from_hex(words[5].substr(1), change.name);
        }
        take.changes.push_back(std::move(change));
    }
    return again;
}

// Once every transaction that was under way at the registration has ended: the counts read
// with a notification of the follower's own (see the file's comment).
ZtDbSqlStatus ZtDbPgDriver::look_for_silent() {
    if (watch_.pids.empty() || !watch_.marker.empty() || Watch::Clock::now() < watch_.next_check) {
        return ZtDbSqlStatus();
    }
    ZtDbSqlStatus result = flush_pending();
    if (!result.ok()) {
        return result;
    }
    static const int binary[3] = {1, 1, 1};
    const Int8Array pids(watch_.pids);
    const Int8Array starts(watch_.starts);
    const char* under_way[] = {pids.bytes.data(), starts.bytes.data()};
    const int under_way_lengths[] = {pids.size(), starts.size()};
    Reply still;
    still.result =
        PQexecParams(conn_, kStillUnderWaySql, 2, nullptr, under_way, under_way_lengths, binary, 1);
    if (!answered(still)) {
        return fail_reply(still, "cannot follow the table");
    }
    if (still.int8(0, 0) > 0) {
        watch_.check_ms = std::min(watch_.check_ms * 2, 1000);
        watch_.next_check = Watch::Clock::now() + std::chrono::milliseconds(watch_.check_ms);
        return ZtDbSqlStatus();
    }
    std::random_device random;
    const std::string token = std::to_string(random()) + std::to_string(random());
    const std::string payload = "M " + std::to_string(writer_) + " " + token;
    const Int8 table(watch_.table);
    const char* values[] = {table.bytes, watch_.channel.c_str(), payload.c_str()};
    const int lengths[] = {8, static_cast<int>(watch_.channel.size()),
                           static_cast<int>(payload.size())};
    Reply marked;
    marked.result = PQexecParams(conn_, kMarkerSql, 3, nullptr, values, lengths, binary, 1);
    if (!answered(marked)) {
        return fail_reply(marked, "cannot follow the table");
    }
    watch_.marker = token;
    watch_.marker_counts = counts_of(marked, 1, 2);
    watch_.pids.clear();
    watch_.starts.clear();
    return ZtDbSqlStatus();
}

ZtDbSqlStatus ZtDbPgDriver::take_changes(FeedTake& take) {
    take = FeedTake();
    if (!watch_.on) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED, "no table is followed");
    }
    if (conn_ == nullptr) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED, "the database was closed");
    }
    // A connection made again since, by this take or any statement, holds no LISTEN, and
    // what was told meanwhile is gone.
    if (!watch_.lost && (PQstatus(conn_) == CONNECTION_BAD || PQbackendPID(conn_) != watch_.pid ||
                         PQconsumeInput(conn_) == 0)) {
        watch_.lost = true;
    }
    collect_notifications();
    ZtDbSqlStatus made;
    if (watch_.lost && depth_ == 0) {
        made = check_open();
        if (made.ok() && PQstatus(conn_) == CONNECTION_OK) {
            watch_.received.clear();
            FeedBase base;
            made = register_watch(base);
            if (made.ok()) {
                take.rebased = true;
                take.base = std::move(base);
                watch_.lost = false;
                watch_.said_lost = false;
                watch_.retry_ms = 0;
            } else if (made.code() == ZtResult::NOT_FOUND) {
                return made;
            }
        }
    }
    if (watch_.lost && !watch_.said_lost) {
        take.notice = "the connection to the server was lost" +
                      (made.ok() ? std::string() : " (" + made.message() + ")") + "; reconnecting";
        watch_.said_lost = true;
    }
    if (watch_.lost) {
        watch_.retry_ms = watch_.retry_ms == 0 ? 250 : std::min(watch_.retry_ms * 2, 5000);
        take.version = watch_.version;
        take.removals = watch_.removals;
        return ZtDbSqlStatus();
    }
    ZtDbSqlStatus result;
    for (int pass = 0; pass < 2; ++pass) {
        while (take_received(take)) {
            FeedBase base;
            result = read_watched(base);
            if (!result.ok()) {
                if (result.code() == ZtResult::NOT_FOUND) {
                    return result;
                }
                watch_.lost = true;
                return ZtDbSqlStatus();
            }
            take.rebased = true;
            take.base = std::move(base);
            take.changes.clear();
            collect_notifications(); // what came during the read, counted from it on
        }
        if (pass == 0 && !(result = look_for_silent()).ok()) {
            watch_.lost = PQstatus(conn_) == CONNECTION_BAD;
            break;
        }
        collect_notifications();
    }
    take.version = watch_.version;
    take.removals = watch_.removals;
    return ZtDbSqlStatus();
}

void ZtDbPgDriver::unwatch_quietly() {
    // Best done: a row left behind is removed by the next follower's registration.
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK || depth_ > 0) {
        return;
    }
    const Int8 table(watch_.table);
    const Int8 watcher(writer_);
    const std::string unlisten = "UNLISTEN " + watch_.channel;
    const char* values[] = {table.bytes, watcher.bytes};
    const int lengths[] = {8, 8};
    const std::vector<Piece> pieces = {{unlisten.c_str()},
                                       {kUnregisterSql, 2, values, lengths, true}};
    std::vector<Reply> replies(pieces.size());
    run_pieces(conn_, pieces, replies);
    while (PGnotify* notice = PQnotifies(conn_)) {
        PQfreemem(notice);
    }
}

void ZtDbPgDriver::unwatch() {
    if (!watch_.on) {
        return;
    }
    if (!watch_.lost && PQbackendPID(conn_) == watch_.pid) {
        unwatch_quietly();
    }
    watch_.clear();
}
