// The PostgreSQL module on a local throwaway server (ZTDB_BENCH_PG_URI, started by
// bench/run.sh): appending entries through the table in one transaction against the same
// rows sent as raw prepared inserts over libpq, and `find` in a large table against
// opening it and counting; bulk loads (append_entries, the shell's load-file) against COPY
// of the same rows into a table of the same layout; and, through a proxy that delays every
// byte by 2 ms each way (ZTDB_BENCH_PG_DELAYED_URI), the shell's single-entry commands,
// opening and loading a table, and find, each against one round trip. Wall-clock times,
// since most of the work is the server's. ZTDB_BENCH_PG_SCALE divides the row counts (the
// smoke run uses 100). The entries have names in no order (support/benchnames.h); the
// shell's load and its peer run once more with names in index order, the best case.
#include "support/benchconfig.h"
#include "support/benchfiles.h"
#include "support/benchnames.h"
#include "support/benchprocess.h"
#include "support/benchsql.h"
#include "support/benchsteps.h"

#include <ztdbsqlentry_i.h>
#include <ztdbpgobj_i.h>
#include <ztdbsqltable_i.h>

#include <libpq-fe.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench::Order;

int scaled(int rows) {
    const char* scale = std::getenv("ZTDB_BENCH_PG_SCALE");
    const int divisor = scale != nullptr ? std::atoi(scale) : 1;
    return divisor > 1 ? rows / divisor : rows;
}

const int kAppendRows = scaled(100000);
const int kFindRows = scaled(1000000);

const char* server_uri() {
    return std::getenv("ZTDB_BENCH_PG_URI");
}

// The URI of database `name` on the server, made when missing: the append pairs and the
// find pairs each have one, so that dropping the schema for one leaves the other's alone.
std::string database_uri(const char* name);

// A plain connection for setting up and for the raw peer.
class Raw {
public:
    explicit Raw(const char* uri = server_uri()) : conn_(PQconnectdb(uri)) {
        PQsetNoticeReceiver(
            conn_, [](void*, const PGresult*) {}, nullptr);
    }
    ~Raw() { PQfinish(conn_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
    bool exec(const char* sql) {
        PGresult* result = PQexec(conn_, sql);
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    const char* error() const { return PQerrorMessage(conn_); }
    PGconn* get() const { return conn_; }

private:
    PGconn* conn_;
};

std::string database_uri(const char* name) {
    const std::string uri = server_uri();
    const std::size_t slash = uri.find('/', uri.find("://") + 3);
    Raw raw;
    PGresult* found = PQexecParams(raw.get(), "SELECT 1 FROM pg_database WHERE datname = $1", 1,
                                   nullptr, &name, nullptr, nullptr, 0);
    const bool missing = PQntuples(found) == 0;
    PQclear(found);
    if (missing) {
        raw.exec((std::string("CREATE DATABASE ") + name).c_str());
    }
    return uri.substr(0, slash) + "/" + name;
}

bool have_server(benchmark::State& state) {
    if (server_uri() == nullptr) {
        state.SkipWithError("no PostgreSQL server (ZTDB_BENCH_PG_URI is not set)");
        return false;
    }
    return true;
}

// Drops the module's schema in `uri`, so that each run starts from an empty database.
bool drop_schema(const std::string& uri) {
    Raw raw(uri.c_str());
    return raw.ok() && raw.exec("DROP SCHEMA IF EXISTS ztdb CASCADE");
}

// An empty database at `uri` with the table `table` in it, made by the module: the schema
// dropped, then the driver writes it again with the table's item. Answers the item's id, or
// -1 with `error` saying why.
std::int64_t fresh_database(const std::string& uri, const char* table, std::string& error) {
    if (!drop_schema(uri)) {
        error = "cannot drop the schema";
        return -1;
    }
    ZtDbPgObj db;
    if (!db.open(uri.c_str()).ok()) {
        error = db.last_error().c_str();
        return -1;
    }
    return bench::module_table(db, table, error);
}

// Opens `db` at `uri` and loads the table `table` over it.
bool open_and_load(ZtDbPgObj& db, ZtDbSqlTable& table, const std::string& uri, std::string& error) {
    if (!db.open(uri.c_str()).ok() || !table.load_entries()) {
        error = db.last_error().c_str();
        return false;
    }
    return true;
}

// Entries 0 to n - 1 as entries of the SQL layer.
std::vector<ZtDbSqlEntry> sql_entries(int n) {
    std::vector<ZtDbSqlEntry> entries;
    entries.reserve(static_cast<std::size_t>(n));
    for (const auto& [name, payload] : bench::entry_rows(static_cast<std::uint64_t>(n))) {
        entries.emplace_back(ZtString(name.c_str()), ZtString(payload.c_str()));
    }
    return entries;
}

// Sends `lines` with `copy` (a COPY ... FROM STDIN) on `raw`, in pieces of 64 KiB.
bool copy_lines(Raw& raw, const char* copy, const std::string& lines) {
    PGresult* started = PQexec(raw.get(), copy);
    bool copied = PQresultStatus(started) == PGRES_COPY_IN;
    PQclear(started);
    constexpr std::size_t chunk = 1 << 16;
    for (std::size_t at = 0; copied && at < lines.size(); at += chunk) {
        const std::size_t n = std::min(chunk, lines.size() - at);
        copied = PQputCopyData(raw.get(), lines.data() + at, static_cast<int>(n)) == 1;
    }
    copied = copied && PQputCopyEnd(raw.get(), nullptr) == 1;
    PGresult* ended = PQgetResult(raw.get());
    copied = copied && PQresultStatus(ended) == PGRES_COMMAND_OK;
    PQclear(ended);
    PQclear(PQgetResult(raw.get()));
    return copied;
}

// The schema and the table are made outside the timing, as for the peer: loading makes
// nothing, so the table is made here.
void BM_PgTableAppend(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_append");
    bench::run_table_appends<ZtDbPgObj>(
        state, bench::entry_rows(kAppendRows), "bench", [&](ZtDbPgObj& db, std::string& error) {
            if (fresh_database(uri, "bench", error) < 0) {
                return false;
            }
            error = db.open(uri.c_str()).ok() ? "" : db.last_error().c_str();
            return error.empty();
        });
}

// The same rows into the same item table (the module makes it, then the peer writes it
// directly): one prepared insert per row, one transaction.
void BM_PgRawInsert(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_append");
    const bench::Rows& entries = bench::entry_rows(kAppendRows);
    std::unique_ptr<Raw> raw;
    std::string table_id;
    bench::run_steps(state, kAppendRows,
                     {[&](std::string& error) {
                          const std::int64_t id = fresh_database(uri, "bench", error);
                          table_id = std::to_string(id);
                          raw = std::make_unique<Raw>(uri.c_str());
                          PGresult* prepared =
                              raw->ok() ? PQprepare(raw->get(), "insert",
                                                    "INSERT INTO ztdb.items(parent, name, type, "
                                                    "payload) VALUES ($1, $2, $3, $4) RETURNING id",
                                                    0, nullptr)
                                        : nullptr;
                          const bool ready = PQresultStatus(prepared) == PGRES_COMMAND_OK;
                          PQclear(prepared);
                          if (id >= 0 && !ready) {
                              error = raw->error();
                          }
                          return id >= 0 && ready;
                      },
                      [&](std::string& error) {
                          bool inserted = raw->exec("BEGIN");
                          for (std::size_t i = 0; i < entries.size() && inserted; ++i) {
                              const char* values[] = {table_id.c_str(), entries[i].first.c_str(),
                                                      "ZtDbPgEntry", entries[i].second.c_str()};
                              PGresult* result = PQexecPrepared(raw->get(), "insert", 4, values,
                                                                nullptr, nullptr, 1);
                              inserted = PQresultStatus(result) == PGRES_TUPLES_OK;
                              PQclear(result);
                          }
                          inserted = inserted && raw->exec("COMMIT");
                          if (!inserted) {
                              error = raw->error();
                          }
                          return inserted;
                      },
                      {}});
}

// Once per process: a table "big" of kFindRows entries, made by the module and filled
// with one COPY.
bool make_big_table(const std::string& uri, std::string& error) {
    static int made = -1;
    if (made >= 0) {
        return made == 1;
    }
    made = 0;
    const std::int64_t id = fresh_database(uri, "big", error);
    if (id < 0) {
        return false;
    }
    std::string lines;
    for (const auto& [name, payload] : bench::entry_rows(kFindRows)) {
        lines += std::to_string(id) + '\t' + name + "\tZtDbPgEntry\t" + payload + '\n';
    }
    Raw raw(uri.c_str());
    if (!raw.ok() ||
        !copy_lines(raw, "COPY ztdb.items(parent, name, type, payload) FROM STDIN", lines) ||
        !raw.exec("ANALYZE ztdb.items")) {
        error = raw.error();
        return false;
    }
    made = 1;
    return true;
}

// Per iteration, timed: a client connects, loads the table "big" and `uses` it.
void on_big_table(benchmark::State& state,
                  const std::function<bool(const ZtDbSqlTable& table, std::string& error)>& use) {
    std::string error;
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_find");
    if (!make_big_table(uri, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    bench::run_steps(state, 1,
                     {{},
                      [&](std::string& error) {
                          ZtDbPgObj db;
                          ZtDbSqlTable table(&db, ZtString("big"));
                          return open_and_load(db, table, uri, error) && use(table, error);
                      },
                      {}});
}

// What `find NAME` costs a client that has just connected: open, load the table, look up
// the next-to-last name.
void BM_PgTableFind(benchmark::State& state) {
    const ZtString wanted(bench::entry_name(static_cast<std::uint64_t>(kFindRows - 2)).c_str());
    on_big_table(state, [&](const ZtDbSqlTable& table, std::string& error) {
        const unsigned int index = table.get_index_by_name(wanted);
        benchmark::DoNotOptimize(index);
        error = "find gave the wrong index";
        return index == static_cast<unsigned int>(kFindRows - 2);
    });
}

// The peer: open, load the table and count its entries.
void BM_PgOpenCount(benchmark::State& state) {
    on_big_table(state, [](const ZtDbSqlTable& table, std::string&) {
        benchmark::DoNotOptimize(table.size());
        return true;
    });
}

// --- Bulk loads against COPY --------------------------------------------------------------

// 100,000 rows, or ZTDB_BENCH_PG_LOAD_ROWS (the README's load figures are at 1,000,000).
int load_rows() {
    const char* rows = std::getenv("ZTDB_BENCH_PG_LOAD_ROWS");
    const int n = rows != nullptr ? std::atoi(rows) : 0;
    return n > 0 ? n : scaled(100000);
}
const int kLoadRows = load_rows();

// An empty database for the bulk pairs: the module's item table with one table "bulk" of no
// entries, and beside it, for the peers, ztdb_peer.items: a table of the same columns,
// defaults, indexes and foreign key (taken from the module's own), whose parent and type
// default to those of an entry of its own table row, so that COPY of bare (name, payload)
// lines makes the same rows.
bool fresh_bulk_database(const std::string& uri, std::string& error) {
    if (fresh_database(uri, "bulk", error) < 0) {
        return false;
    }
    Raw raw(uri.c_str());
    const bool made =
        raw.ok() &&
        raw.exec("DROP SCHEMA IF EXISTS ztdb_peer CASCADE; CREATE SCHEMA ztdb_peer;"
                 "CREATE TABLE ztdb_peer.items (LIKE ztdb.items INCLUDING ALL);"
                 "ALTER TABLE ztdb_peer.items ADD FOREIGN KEY (parent) "
                 "REFERENCES ztdb_peer.items(id) ON DELETE CASCADE;"
                 "INSERT INTO ztdb_peer.items(name, type) VALUES ('bulk', 'ZtDbPgTable');"
                 "ALTER TABLE ztdb_peer.items ALTER parent SET DEFAULT 1, "
                 "ALTER type SET DEFAULT 'ZtDbPgEntry'; CHECKPOINT");
    if (!made) {
        error = raw.error();
    }
    return made;
}

// Prepares each iteration of a bulk pair: a fresh bulk database.
bench::Stage fresh_bulk(const std::string& uri) {
    return [&uri](std::string& error) { return fresh_bulk_database(uri, error); };
}

// The library: ZtDbSqlTable::append_entries of kLoadRows entries into the empty table.
void BM_PgAppendEntries(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_bulk");
    const std::vector<ZtDbSqlEntry> entries = sql_entries(kLoadRows);
    std::unique_ptr<ZtDbPgObj> db;
    std::unique_ptr<ZtDbSqlTable> table;
    bench::run_steps(state, kLoadRows,
                     {[&](std::string& error) {
                          db = std::make_unique<ZtDbPgObj>();
                          table = std::make_unique<ZtDbSqlTable>(db.get(), ZtString("bulk"));
                          return fresh_bulk_database(uri, error) &&
                                 open_and_load(*db, *table, uri, error);
                      },
                      [&](std::string&) { return table->append_entries(entries); },
                      [&](std::string& error) {
                          error = db->last_error().c_str();
                          return table->size() == static_cast<unsigned int>(kLoadRows);
                      }});
}

// The peer: the same rows sent with COPY FROM STDIN over libpq into ztdb_peer.items.
void BM_PgCopyEntries(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_bulk");
    std::string lines;
    for (const auto& [name, payload] : bench::entry_rows(kLoadRows)) {
        lines += name + '\t' + payload + '\n';
    }
    std::unique_ptr<Raw> raw;
    bench::run_steps(state, kLoadRows,
                     {[&](std::string& error) {
                          raw.reset();
                          if (!fresh_bulk_database(uri, error)) {
                              return false;
                          }
                          raw = std::make_unique<Raw>(uri.c_str());
                          return raw->ok();
                      },
                      [&](std::string& error) {
                          const bool copied = copy_lines(
                              *raw, "COPY ztdb_peer.items(name, payload) FROM STDIN", lines);
                          error = raw->error();
                          return copied;
                      },
                      {}});
}

// The shell: `ztdb-shell URI --table bulk -c 'load-file SOURCE'`, a process of its own.
void BM_PgShellLoadFile(benchmark::State& state, Order order) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_bulk");
    bench::run_steps(
        state, kLoadRows,
        {fresh_bulk(uri),
         bench::program_step({ZTDB_SHELL_PATH, uri, "--table", "bulk", "-c",
                              "load-file " + bench::entry_lines_file(kLoadRows, order)},
                             "ztdb-shell load-file failed"),
         {}});
}

// The peer: psql's \copy of the same file into ztdb_peer.items, a process of its own.
void BM_PgPsqlCopy(benchmark::State& state, Order order) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_bulk");
    bench::run_steps(state, kLoadRows,
                     {fresh_bulk(uri),
                      bench::program_step({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", uri, "-c",
                                           "\\copy ztdb_peer.items(name, payload) FROM '" +
                                               bench::entry_lines_file(kLoadRows, order) + "'"},
                                          "psql \\copy failed"),
                      {}});
}

// --- Round trips through the delaying proxy ------------------------------------------------

const char* delayed_uri() {
    return std::getenv("ZTDB_BENCH_PG_DELAYED_URI");
}

bool have_delay(benchmark::State& state) {
    if (server_uri() == nullptr || delayed_uri() == nullptr) {
        state.SkipWithError("no delaying proxy (ZTDB_BENCH_PG_DELAYED_URI is not set)");
        return false;
    }
    return true;
}

// The round trips the proxy counted over every connection so far (a client sending after
// an answer of its server), asked on its control socket; -1 without one.
long long proxy_round_trips() {
    const char* path = std::getenv("ZTDB_BENCH_PG_PROXY_CONTROL");
    sockaddr_un address{};
    if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) {
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        write(fd, "stats\n", 6) == 6) {
        char buffer[4096];
        ssize_t got = 0;
        while (answer.find('\n') == std::string::npos &&
               (got = read(fd, buffer, sizeof buffer)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    const std::size_t at = answer.find("round_trips=");
    return at == std::string::npos ? -1 : std::atoll(answer.c_str() + at + 12);
}

// Counts the round trips of the timed parts of a benchmark, read with the timing paused,
// and gives their number per iteration as the counter "round_trips".
class RoundTripCount {
public:
    explicit RoundTripCount(benchmark::State& state) : state_(state) {}
    ~RoundTripCount() {
        if (total_ >= 0 && state_.iterations() > 0) {
            state_.counters["round_trips"] =
                static_cast<double>(total_) / static_cast<double>(state_.iterations());
        }
    }
    RoundTripCount(const RoundTripCount&) = delete;
    RoundTripCount& operator=(const RoundTripCount&) = delete;
    /// Called with the timing running, at the start of the part to count.
    void start() {
        state_.PauseTiming();
        before_ = proxy_round_trips();
        state_.ResumeTiming();
    }
    /// Called with the timing running, at its end.
    void stop() {
        state_.PauseTiming();
        const long long after = proxy_round_trips();
        state_.ResumeTiming();
        total_ = before_ < 0 || after < 0 || total_ < 0 ? -1 : total_ + after - before_;
    }

private:
    benchmark::State& state_;
    long long before_ = -1;
    long long total_ = 0;
};

constexpr int kRoundTripEntries = 100;

// The database behind the proxy: a table "rt" of kRoundTripEntries entries, made once.
std::string round_trip_database(std::string& error) {
    static std::string made;
    static std::string failure;
    if (made.empty() && failure.empty()) {
        const std::string direct = database_uri("bench_rt");
        ZtDbPgObj db;
        ZtDbSqlTable table(&db, ZtString("rt"));
        const std::vector<ZtDbSqlEntry> entries = sql_entries(kRoundTripEntries);
        if (drop_schema(direct) && db.open(direct.c_str()).ok() && table.load_entries() &&
            table.append_entries(entries)) {
            const std::string proxied = delayed_uri();
            const std::size_t slash = proxied.find('/', proxied.find("://") + 3);
            made = proxied.substr(0, slash) + "/bench_rt";
        } else {
            failure = db.last_error().c_str();
        }
    }
    error = failure;
    return made;
}

// The URI of the round-trip database behind the proxy; empty, with the benchmark skipped
// and saying why, when there is none.
std::string delayed_database(benchmark::State& state) {
    if (!have_delay(state)) {
        return std::string();
    }
    std::string error;
    const std::string uri = round_trip_database(error);
    if (uri.empty()) {
        state.SkipWithError(error.c_str());
    }
    return uri;
}

// Runs `steps` once per iteration and counts the round trips of their timed step.
void time_round_trips(benchmark::State& state, const bench::Steps& steps) {
    RoundTripCount count(state);
    bench::run_steps(state, 1,
                     {steps.prepare,
                      [&](std::string& error) {
                          count.start();
                          const bool done = steps.step(error);
                          count.stop();
                          return done;
                      },
                      steps.finish});
}

// One round trip: `SELECT 1` on an open connection through the proxy.
void BM_PgRoundTrip(benchmark::State& state) {
    const std::string uri = delayed_database(state);
    if (uri.empty()) {
        return;
    }
    Raw raw(uri.c_str());
    time_round_trips(state, {{},
                             [&](std::string& error) {
                                 const bool done = raw.exec("SELECT 1");
                                 if (!done) {
                                     error = raw.error();
                                 }
                                 return done;
                             },
                             {}});
}

// Connecting and loading the table through the proxy, with the table's change counter
// read around the listing, as a tool opening it does.
void BM_PgRoundTripOpenLoad(benchmark::State& state) {
    const std::string uri = delayed_database(state);
    if (uri.empty()) {
        return;
    }
    // Made and closed outside the count: closing sends after the server's last answer.
    std::unique_ptr<ZtDbPgObj> db;
    std::unique_ptr<ZtDbSqlTable> table;
    time_round_trips(state, {[&](std::string&) {
                                 db = std::make_unique<ZtDbPgObj>();
                                 table = std::make_unique<ZtDbSqlTable>(db.get(), ZtString("rt"));
                                 return true;
                             },
                             [&](std::string& error) {
                                 const bool done = open_and_load(*db, *table, uri, error);
                                 benchmark::DoNotOptimize(table->load_version().version);
                                 return done;
                             },
                             [&](std::string&) {
                                 table.reset();
                                 db.reset();
                                 return true;
                             }});
}

// One shell command, typed into a shell that reads commands from a pipe and is connected
// through the proxy; `warm` is typed once first and `prepare` before each timed command,
// both untimed. Each answer is one line, which must start with `expect`.
void shell_round_trip(benchmark::State& state, const char* command, const char* prepare,
                      const char* expect, const char* warm = "indices") {
    const std::string uri = delayed_database(state);
    if (uri.empty()) {
        return;
    }
    bench::Conversation shell({ZTDB_SHELL_PATH, uri, "--table", "rt"});
    std::string answer;
    // "indices" loads the slots, as the first command naming an index does.
    if (!shell.ask(warm, answer)) {
        state.SkipWithError("the shell did not start");
        return;
    }
    long n = 0;
    RoundTripCount count(state);
    for (auto _ : state) {
        std::string line = command;
        if (prepare != nullptr) {
            state.PauseTiming();
            if (!shell.ask(prepare, answer) || answer.rfind("appended entry ", 0) != 0) {
                state.SkipWithError(("the shell answered '" + answer + "'").c_str());
                break;
            }
            line += " " + answer.substr(15);
            state.ResumeTiming();
        } else if (line.find('%') != std::string::npos) {
            line.replace(line.find('%'), 1, std::to_string(n++));
        }
        count.start();
        const bool asked = shell.ask(line, answer);
        count.stop();
        if (!asked || answer.rfind(expect, 0) != 0) {
            state.SkipWithError(("'" + line + "': the shell answered '" + answer + "'").c_str());
            break;
        }
    }
}

void BM_PgRoundTripAppend(benchmark::State& state) {
    shell_round_trip(state, "append new% payload", nullptr, "appended entry");
}
void BM_PgRoundTripRename(benchmark::State& state) {
    shell_round_trip(state, "rename 1 renamed%", nullptr, "renamed entry 1");
}
void BM_PgRoundTripReplace(benchmark::State& state) {
    shell_round_trip(state, "replace 2 payload%", nullptr, "replaced entry 2");
}
void BM_PgRoundTripDelete(benchmark::State& state) {
    shell_round_trip(state, "delete", "append doomed payload", "deleted entry");
}
void BM_PgRoundTripFind(benchmark::State& state) {
    static const std::string find = "find " + bench::entry_name(50);
    shell_round_trip(state, find.c_str(), nullptr, "50", "size");
}

// --- Many writers beside pgbench --------------------------------------------------------
// 32 shells, each a process appending 200 entries of its own (names in no order), one
// command a line as a person's script would, against pgbench's 32 clients making the same
// number of inserts into a table of the same columns and indexes: appends a second, the
// connections and the shells' starts included on both sides.

constexpr int kWriters = 32;
constexpr int kAppendsPerWriter = 200;

// The shells' scripts, one per writer.
const std::vector<std::unique_ptr<bench::ScratchText>>& writer_scripts() {
    static const std::vector<std::unique_ptr<bench::ScratchText>> scripts = [] {
        std::vector<std::unique_ptr<bench::ScratchText>> made;
        for (int writer = 0; writer < kWriters; ++writer) {
            std::string lines;
            for (int i = 0; i < kAppendsPerWriter; ++i) {
                const std::uint64_t n = static_cast<std::uint64_t>(writer * kAppendsPerWriter + i);
                // The payloads are words with no quote in them: quoted whole.
                lines +=
                    "append " + bench::entry_name(n) + " \"" + bench::entry_payload(n) + "\"\n";
            }
            made.push_back(
                std::make_unique<bench::ScratchText>(".writer" + std::to_string(writer), lines));
        }
        return made;
    }();
    return scripts;
}

void BM_PgShellsAppend(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_writers");
    std::vector<bench::ProgramInput> shells;
    for (const auto& script : writer_scripts()) {
        shells.push_back({{ZTDB_SHELL_PATH, uri}, script->path()});
    }
    bench::run_steps(state, kWriters * kAppendsPerWriter,
                     {[&](std::string& error) { return fresh_database(uri, "main", error) >= 0; },
                      [&](std::string& error) {
                          if (bench::run_programs_at_once(shells) < 0) {
                              error = "a writing shell failed";
                              return false;
                          }
                          return true;
                      },
                      {}});
}

// The peer: pgbench, 32 clients of 200 prepared inserts each, one a transaction, into a table
// of the module's columns, defaults and indexes (taken from its own) with entries of one
// table row.
void BM_PgPgbenchInsert(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_writers");
    static const bench::ScratchText script(
        ".pgbench", "INSERT INTO ztdb_peer.items(parent, name, type, payload) VALUES (1, "
                    "convert_to('w' || :client_id || '-' || random(), 'UTF8'), 'ZtDbPgEntry', "
                    "convert_to(repeat('p', 40), 'UTF8'));\n");
    bench::run_steps(
        state, kWriters * kAppendsPerWriter,
        {[&](std::string& error) {
             if (fresh_database(uri, "main", error) < 0) {
                 return false;
             }
             Raw raw(uri.c_str());
             if (!raw.ok() ||
                 !raw.exec("DROP SCHEMA IF EXISTS ztdb_peer CASCADE; CREATE SCHEMA ztdb_peer;"
                           "CREATE TABLE ztdb_peer.items (LIKE ztdb.items INCLUDING ALL);"
                           "ALTER TABLE ztdb_peer.items ADD FOREIGN KEY (parent) "
                           "REFERENCES ztdb_peer.items(id) ON DELETE CASCADE;"
                           "INSERT INTO ztdb_peer.items(name, type) VALUES ('main', "
                           "'ZtDbPgTable')")) {
                 error = raw.error();
                 return false;
             }
             return true;
         },
         bench::program_step({"pgbench", "-n", "-M", "prepared", "-c", std::to_string(kWriters),
                              "-j", "8", "-t", std::to_string(kAppendsPerWriter), "-f",
                              script.path(), uri},
                             "pgbench failed"),
         {}});
}

[[maybe_unused]] const bool registered = [] {
    bench::register_wall_clock({
        {"BM_PgTableAppend", BM_PgTableAppend},
        {"BM_PgRawInsert", BM_PgRawInsert},
        {"BM_PgTableFind", BM_PgTableFind},
        {"BM_PgOpenCount", BM_PgOpenCount},
        {"BM_PgAppendEntries", BM_PgAppendEntries},
        {"BM_PgCopyEntries", BM_PgCopyEntries},
        {"BM_PgRoundTrip", BM_PgRoundTrip},
        {"BM_PgRoundTripOpenLoad", BM_PgRoundTripOpenLoad},
        {"BM_PgRoundTripAppend", BM_PgRoundTripAppend},
        {"BM_PgRoundTripRename", BM_PgRoundTripRename},
        {"BM_PgRoundTripReplace", BM_PgRoundTripReplace},
        {"BM_PgRoundTripDelete", BM_PgRoundTripDelete},
        {"BM_PgRoundTripFind", BM_PgRoundTripFind},
    });
    bench::register_wall_clock(
        {{"BM_PgShellLoadFile", BM_PgShellLoadFile}, {"BM_PgPsqlCopy", BM_PgPsqlCopy}});
    bench::register_wall_clock(
        {{"BM_PgShellsAppend", BM_PgShellsAppend}, {"BM_PgPgbenchInsert", BM_PgPgbenchInsert}});
    return true;
}();

} // namespace
