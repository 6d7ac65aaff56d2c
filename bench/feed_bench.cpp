// The live change feed: the time from another client's commit to the follower's notice, a
// subscribed ZtDbView waiting on its descriptor with poll() and taking the change with
// take_changes(), beside the loop a caller would write by hand for the same notice. On a
// SQLite file (the peer: inotify on the write-ahead log, PRAGMA data_version, the new row
// read), on the local PostgreSQL server of bench/run.sh (ZTDB_BENCH_PG_URI; the peer: LISTEN
// and pg_notify over libpq), and with the follower through the proxy that holds every byte
// 2 ms each way (ZTDB_BENCH_PG_DELAYED_URI), the writer connected directly. Each sample is
// one commit: timed from the writer's acknowledged commit to the follower holding the
// change; a repetition takes kSamples of them and reports their median and 99th percentile
// in milliseconds (counters median_ms and p99_ms; the time is the mean).
#include "support/benchfiles.h"
#include "support/benchnames.h"

#include <ztdbregistry_i.h>
#include <ztdbview_i.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#ifdef ZTDB_BENCH_WITH_POSTGRES
#include <libpq-fe.h>
#endif

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Samples per repetition: enough for a 99th percentile, few enough for a short run.
constexpr int kSamples = 300;
// How long one notice may take before the benchmark gives up.
constexpr int kPatienceMs = 5000;

// Collects the samples of one repetition and reports them.
class Samples {
public:
    void add(Clock::duration taken) {
        ms_.push_back(std::chrono::duration<double, std::milli>(taken).count());
    }
    void report(benchmark::State& state) {
        if (ms_.empty()) {
            return;
        }
        std::sort(ms_.begin(), ms_.end());
        state.counters["median_ms"] = ms_[ms_.size() / 2];
        state.counters["p99_ms"] = ms_[std::min(ms_.size() - 1, ms_.size() * 99 / 100)];
    }

private:
    std::vector<double> ms_;
};

std::unique_ptr<ZtDbSession> open_session(const std::string& target, const char* table,
                                          std::string& error) {
    ZtDbSession::Options options;
    options.slots_on_demand = true;
    options.table = table;
    ZtResult::CodeID code = ZtResult::OK;
    return ZtDbRegistry::instance().open(target, options, error, code);
}

// A writer and a follower of one table through the library, each a session of its own.
class LibraryPair {
public:
    /// Opens both on `writer_target` and `follower_target` (the same database) and subscribes
    /// the follower; false with `error` saying why.
    bool open(const std::string& writer_target, const std::string& follower_target,
              std::string& error) {
        writer_session_ = open_session(writer_target, "feed", error);
        if (!writer_session_) {
            return false;
        }
        writer_ =
            std::make_unique<ZtDbView>(*writer_session_, !writer_session_->answers_without_slots());
        std::uint64_t index = 0;
        if (!writer_->append(bench::entry_name(0), bench::entry_payload(0), index).ok()) {
            error = "the writer cannot append";
            return false;
        }
        follower_session_ = open_session(follower_target, "feed", error);
        if (!follower_session_) {
            return false;
        }
        follower_ = std::make_unique<ZtDbView>(*follower_session_,
                                               !follower_session_->answers_without_slots());
        const ZtDbView::Answer subscribed = follower_->subscribe();
        if (!subscribed.ok()) {
            error = "cannot follow: " + subscribed.message;
            return false;
        }
        // What the registration left to look at, before the first sample.
        std::vector<ZtDbView::Change> changes;
        follower_->take_changes(changes);
        return true;
    }

    /// One sample: the writer appends entry `i`; answers the time until the follower was told
    /// of it, or a negative duration when it was not within the patience.
    Clock::duration sample(std::uint64_t i) {
        std::uint64_t index = 0;
        const std::string name = bench::entry_name(i);
        if (!writer_->append(name, bench::entry_payload(i), index).ok()) {
            return Clock::duration(-1);
        }
        const Clock::time_point committed = Clock::now();
        const Clock::time_point until = committed + std::chrono::milliseconds(kPatienceMs);
        std::vector<ZtDbView::Change> changes;
        while (Clock::now() < until) {
            pollfd ready{follower_->descriptor(), POLLIN, 0};
            if (::poll(&ready, 1, kPatienceMs) <= 0) {
                continue;
            }
            if (!follower_->take_changes(changes).ok()) {
                return Clock::duration(-1);
            }
            for (const ZtDbView::Change& change : changes) {
                if (change.name == name || change.kind == ZtDbView::Change::Kind::RELOADED) {
                    return Clock::now() - committed;
                }
            }
        }
        return Clock::duration(-1);
    }

private:
    std::unique_ptr<ZtDbSession> writer_session_;
    std::unique_ptr<ZtDbView> writer_;
    std::unique_ptr<ZtDbSession> follower_session_;
    std::unique_ptr<ZtDbView> follower_;
};

// Runs kSamples samples per repetition of `pair` (opened already), entries numbered on.
template <typename Pair>
void run_samples(benchmark::State& state, Pair& pair) {
    Samples samples;
    std::uint64_t next = 1;
    for (auto _ : state) {
        const Clock::duration taken = pair.sample(next++);
        if (taken.count() < 0) {
            state.SkipWithError("the follower was not told of a change within 5 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(taken).count());
        samples.add(taken);
    }
    samples.report(state);
}

// ---------------------------------------------------------------------------------------
// SQLite

// The peer: one connection inserts and commits; another waits with inotify on the file's
// write-ahead log, and on each event reads PRAGMA data_version and, when it moved, the rows
// after the last it read.
class SqlitePeer {
public:
    ~SqlitePeer() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(read_version_);
        sqlite3_finalize(after_);
        sqlite3_close_v2(writer_);
        sqlite3_close_v2(follower_);
        if (watch_ >= 0) {
            ::close(watch_);
        }
    }
    /// The writer and the follower on the file `path` (`follower_path`, the same).
    bool open(const std::string& path, const std::string& follower_path, std::string& error) {
        const char* const schema = "PRAGMA journal_mode=WAL; CREATE TABLE rows(id INTEGER PRIMARY "
                                   "KEY, name TEXT, payload TEXT)";
        if (sqlite3_open(path.c_str(), &writer_) != SQLITE_OK ||
            sqlite3_exec(writer_, schema, nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(writer_, "INSERT INTO rows(name, payload) VALUES (?, ?)", -1,
                               &insert_, nullptr) != SQLITE_OK ||
            sqlite3_open(follower_path.c_str(), &follower_) != SQLITE_OK ||
            sqlite3_prepare_v2(follower_, "PRAGMA data_version", -1, &read_version_, nullptr) !=
                SQLITE_OK ||
            sqlite3_prepare_v2(follower_, "SELECT id, name FROM rows WHERE id > ? ORDER BY id", -1,
                               &after_, nullptr) != SQLITE_OK) {
            error = std::string("sqlite: ") + sqlite3_errmsg(writer_);
            return false;
        }
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ < 0 || ::inotify_add_watch(watch_, (path + "-wal").c_str(), IN_MODIFY) < 0) {
            error = "cannot watch the write-ahead log";
            return false;
        }
        version_ = version_now();
        return true;
    }
    Clock::duration sample(std::uint64_t i) {
        const std::string name = bench::entry_name(i);
        const std::string payload = bench::entry_payload(i);
        sqlite3_bind_text(insert_, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_, 2, payload.c_str(), -1, SQLITE_TRANSIENT);
        const bool stored = sqlite3_step(insert_) == SQLITE_DONE;
        sqlite3_reset(insert_);
        if (!stored) {
            return Clock::duration(-1);
        }
        const Clock::time_point committed = Clock::now();
        const Clock::time_point until = committed + std::chrono::milliseconds(kPatienceMs);
        while (Clock::now() < until) {
            pollfd ready{watch_, POLLIN, 0};
            if (::poll(&ready, 1, kPatienceMs) <= 0) {
                continue;
            }
            char events[4096];
            while (::read(watch_, events, sizeof events) > 0) {
            }
            const std::int64_t version = version_now();
            if (version == version_) {
                continue;
            }
            version_ = version;
            bool found = false;
            sqlite3_bind_int64(after_, 1, last_);
            while (sqlite3_step(after_) == SQLITE_ROW) {
                last_ = sqlite3_column_int64(after_, 0);
                found =
                    found || name == reinterpret_cast<const char*>(sqlite3_column_text(after_, 1));
            }
            sqlite3_reset(after_);
            if (found) {
                return Clock::now() - committed;
            }
        }
        return Clock::duration(-1);
    }

private:
    std::int64_t version_now() {
        const std::int64_t version =
            sqlite3_step(read_version_) == SQLITE_ROW ? sqlite3_column_int64(read_version_, 0) : -1;
        sqlite3_reset(read_version_);
        return version;
    }

    sqlite3* writer_ = nullptr;
    sqlite3* follower_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* read_version_ = nullptr;
    sqlite3_stmt* after_ = nullptr;
    int watch_ = -1;
    std::int64_t version_ = -1;
    std::int64_t last_ = 0;
};

// A follower of a file of this process's own, through `Pair` (the library's or the peer's).
template <typename Pair>
void BM_FeedFile(benchmark::State& state) {
    const bench::ScratchDatabase file;
    Pair pair;
    std::string error;
    if (!pair.open(file.path(), file.path(), error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    run_samples(state, pair);
}

#ifdef ZTDB_BENCH_WITH_POSTGRES
// ---------------------------------------------------------------------------------------
// PostgreSQL

// `uri` (ZTDB_BENCH_PG_URI or the delayed one) leading to database `name` instead.
std::string on_database(const std::string& uri, const char* name) {
    const std::size_t slash = uri.find('/', uri.find("://") + 3);
    const std::size_t query = uri.find('?', slash);
    return uri.substr(0, slash) + "/" + name +
           (query == std::string::npos ? std::string() : uri.substr(query));
}

// The benchmark's own database on the server, made afresh: the URIs of it directly and as
// `follower_env` (a URI of the server in the environment) leads to it.
bool fresh_database(const char* follower_env, std::string& writer, std::string& follower,
                    std::string& error) {
    const char* direct = std::getenv("ZTDB_BENCH_PG_URI");
    const char* through = std::getenv(follower_env);
    if (direct == nullptr || through == nullptr) {
        error = std::string("no PostgreSQL server (") + follower_env + " is not set)";
        return false;
    }
    PGconn* admin = PQconnectdb(direct);
    PQsetNoticeReceiver(
        admin, [](void*, const PGresult*) {}, nullptr);
    bool made = PQstatus(admin) == CONNECTION_OK;
    for (const char* sql : {"DROP DATABASE IF EXISTS ztdb_bench_feed WITH (FORCE)",
                            "CREATE DATABASE ztdb_bench_feed"}) {
        PGresult* result = made ? PQexec(admin, sql) : nullptr;
        made = made && PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
    }
    if (!made) {
        error = std::string("cannot make the benchmark's database: ") + PQerrorMessage(admin);
    }
    PQfinish(admin);
    writer = on_database(direct, "ztdb_bench_feed");
    follower = on_database(through, "ztdb_bench_feed");
    return made;
}

// The peer: one connection sends pg_notify on a channel in its own transaction; another has
// LISTENed on it and waits on its socket for the notification.
class PgPeer {
public:
    ~PgPeer() {
        PQfinish(writer_);
        PQfinish(follower_);
    }
    bool open(const std::string& writer, const std::string& follower, std::string& error) {
        writer_ = PQconnectdb(writer.c_str());
        follower_ = PQconnectdb(follower.c_str());
        PGresult* listened = PQexec(follower_, "LISTEN ztdb_bench_feed");
        const bool ok =
            PQstatus(writer_) == CONNECTION_OK && PQresultStatus(listened) == PGRES_COMMAND_OK;
        PQclear(listened);
        if (!ok) {
            error = std::string("cannot listen: ") + PQerrorMessage(follower_) +
                    PQerrorMessage(writer_);
        }
        return ok;
    }
    Clock::duration sample(std::uint64_t i) {
        const std::string name = bench::entry_name(i);
        const char* values[] = {name.c_str()};
        PGresult* sent = PQexecParams(writer_, "SELECT pg_notify('ztdb_bench_feed', $1)", 1,
                                      nullptr, values, nullptr, nullptr, 0);
        const bool ok = PQresultStatus(sent) == PGRES_TUPLES_OK;
        PQclear(sent);
        if (!ok) {
            return Clock::duration(-1);
        }
        const Clock::time_point committed = Clock::now();
        const Clock::time_point until = committed + std::chrono::milliseconds(kPatienceMs);
        while (Clock::now() < until) {
            PQconsumeInput(follower_);
            while (PGnotify* notice = PQnotifies(follower_)) {
                const bool found = name == notice->extra;
                PQfreemem(notice);
                if (found) {
                    return Clock::now() - committed;
                }
            }
            pollfd ready{PQsocket(follower_), POLLIN, 0};
            ::poll(&ready, 1, kPatienceMs);
        }
        return Clock::duration(-1);
    }

private:
    PGconn* writer_ = nullptr;
    PGconn* follower_ = nullptr;
};

// A writer on the benchmark's own database and a follower through `follower_env`'s server
// (directly or through the proxy), by `Pair` (the library's or the peer's).
template <typename Pair>
void feed_server(benchmark::State& state, const char* follower_env) {
    std::string writer;
    std::string follower;
    std::string error;
    Pair pair;
    if (!fresh_database(follower_env, writer, follower, error) ||
        !pair.open(writer, follower, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    run_samples(state, pair);
}

void BM_FeedPg(benchmark::State& state) {
    feed_server<LibraryPair>(state, "ZTDB_BENCH_PG_URI");
}
void BM_FeedPgPeer(benchmark::State& state) {
    feed_server<PgPeer>(state, "ZTDB_BENCH_PG_URI");
}
void BM_FeedPgDelayed(benchmark::State& state) {
    feed_server<LibraryPair>(state, "ZTDB_BENCH_PG_DELAYED_URI");
}
void BM_FeedPgDelayedPeer(benchmark::State& state) {
    feed_server<PgPeer>(state, "ZTDB_BENCH_PG_DELAYED_URI");
}
#endif

// Each a fixed number of samples, timed by hand on the wall clock, in milliseconds.
void register_all() {
    const std::pair<const char*, void (*)(benchmark::State&)> all[] = {
        {"BM_FeedSqlite", BM_FeedFile<LibraryPair>},
        {"BM_FeedSqlitePeer", BM_FeedFile<SqlitePeer>},
#ifdef ZTDB_BENCH_WITH_POSTGRES
        {"BM_FeedPg", BM_FeedPg},
        {"BM_FeedPgPeer", BM_FeedPgPeer},
        {"BM_FeedPgDelayed", BM_FeedPgDelayed},
        {"BM_FeedPgDelayedPeer", BM_FeedPgDelayedPeer},
#endif
    };
    for (const auto& [name, function] : all) {
        benchmark::RegisterBenchmark(name, function)
            ->Iterations(kSamples)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

const bool registered = (register_all(), true);

} // namespace
