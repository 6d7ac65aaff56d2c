// The PostgreSQL module on a local throwaway server (ZTDB_BENCH_PG_URI, started by
// bench/run.sh): appending entries through the table in one transaction against the same
// rows sent as raw prepared inserts over libpq, and `find` in a large table against
// opening it and counting; bulk loads (append_entries, the shell's load-file) against COPY
// of the same rows into a table of the same layout; and, through a proxy that delays every
// byte by 2 ms each way (ZTDB_BENCH_PG_DELAYED_URI), the shell's single-entry commands,
// opening and loading a table, and find, each against one round trip. Wall-clock times,
// since most of the work is the server's. ZTDB_BENCH_PG_SCALE divides the row counts (the
// smoke run uses 100).
#include "support/benchconfig.h"
#include "support/benchprocess.h"

#include <ztdbsqlentry_i.h>
#include <ztdbpgobj_i.h>
#include <ztdbsqltable_i.h>

#include <libpq-fe.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

int scaled(int rows) {
    const char* scale = std::getenv("ZTDB_BENCH_PG_SCALE");
    const int divisor = scale != nullptr ? std::atoi(scale) : 1;
    return divisor > 1 ? rows / divisor : rows;
}

const int kAppendRows = scaled(100000);
const int kFindRows = scaled(1000000);
const char* const kPayload = "the payload of an entry";

const char* server_uri() {
    return std::getenv("ZTDB_BENCH_PG_URI");
}

// The URI of database `name` on the server, made when missing: the append pairs and the
// find pairs each have one, so that dropping the schema for one leaves the other's alone.
std::string database_uri(const char* name);

std::string row_name(int i) {
    char name[24];
    std::snprintf(name, sizeof name, "entry%07d", i);
    return name;
}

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

void BM_PgTableAppend(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_append");
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<ZtDbPgObj>();
        ZtDbItemKey* made = nullptr;
        // The schema and the table are made outside the timing, as for the peer: loading
        // makes nothing, so the table is made here.
        if (!drop_schema(uri) || !db->open(uri.c_str()).ok() ||
            !db->find_or_create_table("bench", made).ok()) {
            state.SkipWithError(db->last_error().c_str());
            break;
        }
        delete made;
        auto table = std::make_unique<ZtDbSqlTable>(db.get(), ZtString("bench"));
        table->load_entries();
        state.ResumeTiming();

        bool appended = db->begin_transaction().ok();
        for (int i = 0; i < kAppendRows && appended; ++i) {
            appended = table->append_entry(
                ZtDbSqlEntry(ZtString(row_name(i).c_str()), ZtString(kPayload)));
        }
        appended = appended && db->commit_transaction().ok();

        state.PauseTiming();
        if (!appended) {
            state.SkipWithError(db->last_error().c_str());
            break;
        }
        table.reset();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAppendRows);
}

// The same rows into the same item table (the module makes it, then the peer writes it
// directly): one prepared insert per row, one transaction.
void BM_PgRawInsert(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_append");
    for (auto _ : state) {
        state.PauseTiming();
        std::string table_id;
        {
            ZtDbPgObj db;
            ZtDbItemKey* key = nullptr;
            if (!drop_schema(uri) || !db.open(uri.c_str()).ok() ||
                !db.find_or_create_table("bench", key).ok()) {
                state.SkipWithError(db.last_error().c_str());
                break;
            }
            table_id = std::to_string(ZtDbSqlItemKey::cast(key)->id());
            delete key;
        }
        Raw raw(uri.c_str());
        PGresult* prepared = raw.ok() ? PQprepare(raw.get(), "insert",
                                                  "INSERT INTO ztdb.items(parent, name, type, "
                                                  "payload) VALUES ($1, $2, $3, $4) RETURNING id",
                                                  0, nullptr)
                                      : nullptr;
        const bool ready = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        PQclear(prepared);
        state.ResumeTiming();

        bool inserted = ready && raw.exec("BEGIN");
        for (int i = 0; i < kAppendRows && inserted; ++i) {
            const std::string name = row_name(i);
            const char* values[] = {table_id.c_str(), name.c_str(), "ZtDbPgEntry", kPayload};
            PGresult* result = PQexecPrepared(raw.get(), "insert", 4, values, nullptr, nullptr, 1);
            inserted = PQresultStatus(result) == PGRES_TUPLES_OK;
            PQclear(result);
        }
        inserted = inserted && raw.exec("COMMIT");

        state.PauseTiming();
        if (!inserted) {
            state.SkipWithError(raw.error());
        }
        state.ResumeTiming();
        if (!inserted) {
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kAppendRows);
}

// Once per process: a table "big" of kFindRows entries, made on the server in one
// statement.
bool make_big_table(const std::string& uri, std::string& error) {
    static int made = -1;
    if (made >= 0) {
        return made == 1;
    }
    made = 0;
    ZtDbPgObj db;
    ZtDbItemKey* key = nullptr;
    if (!drop_schema(uri) || !db.open(uri.c_str()).ok() ||
        !db.find_or_create_table("big", key).ok()) {
        error = db.last_error().c_str();
        return false;
    }
    const std::string id = std::to_string(ZtDbSqlItemKey::cast(key)->id());
    delete key;
    Raw raw(uri.c_str());
    const std::string fill =
        "INSERT INTO ztdb.items(parent, name, type, payload) SELECT " + id +
        ", convert_to('entry' || lpad(i::text, 7, '0'), 'UTF8'), 'ZtDbPgEntry', "
        "convert_to('the payload of an entry', 'UTF8') FROM generate_series(0, " +
        std::to_string(kFindRows - 1) + ") AS i; ANALYZE ztdb.items";
    if (!raw.ok() || !raw.exec(fill.c_str())) {
        error = raw.error();
        return false;
    }
    made = 1;
    return true;
}

// What `find NAME` costs a client that has just connected: open, load the table, look up.
void BM_PgTableFind(benchmark::State& state) {
    std::string error;
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_find");
    if (!make_big_table(uri, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const ZtString wanted(row_name(kFindRows - 2).c_str());
    for (auto _ : state) {
        ZtDbPgObj db;
        ZtDbSqlTable table(&db, ZtString("big"));
        if (!db.open(uri.c_str()).ok() || !table.load_entries()) {
            state.SkipWithError(db.last_error().c_str());
            break;
        }
        const unsigned int index = table.get_index_by_name(wanted);
        if (index != static_cast<unsigned int>(kFindRows - 2)) {
            state.SkipWithError("find gave the wrong index");
            break;
        }
        benchmark::DoNotOptimize(index);
    }
}

// The peer: open, load the table and count its entries.
void BM_PgOpenCount(benchmark::State& state) {
    std::string error;
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_find");
    if (!make_big_table(uri, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        ZtDbPgObj db;
        ZtDbSqlTable table(&db, ZtString("big"));
        if (!db.open(uri.c_str()).ok() || !table.load_entries()) {
            state.SkipWithError(db.last_error().c_str());
            break;
        }
        benchmark::DoNotOptimize(table.size());
    }
}

// --- Bulk loads against COPY --------------------------------------------------------------

const int kLoadRows = scaled(100000);

// The source of a load: kLoadRows lines NAME<tab>PAYLOAD, written once per process.
const std::string& load_source() {
    static const std::string path = [] {
        const std::string file = (std::filesystem::temp_directory_path() /
                                  ("ztdb-pg-bench-" + std::to_string(getpid()) + ".tsv"))
                                     .string();
        std::ofstream out(file);
        for (int i = 0; i < kLoadRows; ++i) {
            out << row_name(i) << '\t' << kPayload << '\n';
        }
        return file;
    }();
    return path;
}

struct RemoveSource {
    ~RemoveSource() {
        std::error_code ignored;
        std::filesystem::remove((std::filesystem::temp_directory_path() /
                                 ("ztdb-pg-bench-" + std::to_string(getpid()) + ".tsv")),
                                ignored);
    }
} remove_source;

// An empty database for the bulk pairs: the module's item table with one table "bulk" of no
// entries, and beside it, for the peers, ztdb_peer.items: a table of the same columns,
// defaults, indexes and foreign key, whose parent and type default to those of an entry of
// its own table row, so that COPY of bare (name, payload) lines makes the same rows.
bool fresh_bulk_database(const std::string& uri, std::string& error) {
    ZtDbPgObj db;
    ZtDbItemKey* key = nullptr;
    if (!drop_schema(uri) || !db.open(uri.c_str()).ok() ||
        !db.find_or_create_table("bulk", key).ok()) {
        error = db.last_error().c_str();
        return false;
    }
    delete key;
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

// The library: ZtDbSqlTable::append_entries of kLoadRows entries into the empty table.
void BM_PgAppendEntries(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_bulk");
    std::vector<ZtDbSqlEntry> entries;
    entries.reserve(kLoadRows);
    for (int i = 0; i < kLoadRows; ++i) {
        entries.emplace_back(ZtString(row_name(i).c_str()), ZtString(kPayload));
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        auto db = std::make_unique<ZtDbPgObj>();
        if (!fresh_bulk_database(uri, error) || !db->open(uri.c_str()).ok()) {
            state.SkipWithError(error.empty() ? db->last_error().c_str() : error.c_str());
            break;
        }
        auto table = std::make_unique<ZtDbSqlTable>(db.get(), ZtString("bulk"));
        table->load_entries();
        state.ResumeTiming();

        const bool appended = table->append_entries(entries);

        state.PauseTiming();
        if (!appended || table->size() != static_cast<unsigned int>(kLoadRows)) {
            state.SkipWithError(db->last_error().c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLoadRows);
}

// The peer: the same rows sent with COPY FROM STDIN over libpq into ztdb_peer.items.
void BM_PgCopyEntries(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_bulk");
    std::string rows;
    for (int i = 0; i < kLoadRows; ++i) {
        rows += row_name(i) + '\t' + kPayload + '\n';
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        if (!fresh_bulk_database(uri, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        Raw raw(uri.c_str());
        state.ResumeTiming();

        PGresult* started = PQexec(raw.get(), "COPY ztdb_peer.items(name, payload) FROM STDIN");
        bool copied = PQresultStatus(started) == PGRES_COPY_IN;
        PQclear(started);
        constexpr std::size_t chunk = 1 << 16;
        for (std::size_t at = 0; copied && at < rows.size(); at += chunk) {
            const std::size_t n = std::min(chunk, rows.size() - at);
            copied = PQputCopyData(raw.get(), rows.data() + at, static_cast<int>(n)) == 1;
        }
        copied = copied && PQputCopyEnd(raw.get(), nullptr) == 1;
        PGresult* ended = PQgetResult(raw.get());
        copied = copied && PQresultStatus(ended) == PGRES_COMMAND_OK;
        PQclear(ended);
        PQclear(PQgetResult(raw.get()));

        state.PauseTiming();
        if (!copied) {
            state.SkipWithError(raw.error());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLoadRows);
}

// The shell: `ztdb-shell URI --table bulk -c 'load-file SOURCE'`, a process of its own.
void BM_PgShellLoadFile(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_bulk");
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        if (!fresh_bulk_database(uri, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
        const bench::ProgramRun run = bench::run_program(
            {ZTDB_SHELL_PATH, uri, "--table", "bulk", "-c", "load-file " + load_source()});
        if (run.seconds < 0) {
            state.SkipWithError("ztdb-shell load-file failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoadRows);
}

// The peer: psql's \copy of the same file into ztdb_peer.items, a process of its own.
void BM_PgPsqlCopy(benchmark::State& state) {
    if (!have_server(state)) {
        return;
    }
    const std::string uri = database_uri("bench_bulk");
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        if (!fresh_bulk_database(uri, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
        const bench::ProgramRun run = bench::run_program(
            {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", uri, "-c",
             "\\copy ztdb_peer.items(name, payload) FROM '" + load_source() + "'"});
        if (run.seconds < 0) {
            state.SkipWithError("psql \\copy failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoadRows);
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
        std::vector<ZtDbSqlEntry> entries;
        for (int i = 0; i < kRoundTripEntries; ++i) {
            entries.emplace_back(ZtString(row_name(i).c_str()), ZtString(kPayload));
        }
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

// One round trip: `SELECT 1` on an open connection through the proxy.
void BM_PgRoundTrip(benchmark::State& state) {
    std::string error;
    if (!have_delay(state)) {
        return;
    }
    const std::string uri = round_trip_database(error);
    Raw raw(uri.c_str());
    if (uri.empty() || !raw.ok()) {
        state.SkipWithError(uri.empty() ? error.c_str() : raw.error());
        return;
    }
    RoundTripCount count(state);
    for (auto _ : state) {
        count.start();
        const bool done = raw.exec("SELECT 1");
        count.stop();
        if (!done) {
            state.SkipWithError(raw.error());
            break;
        }
    }
}

// Connecting and loading the table through the proxy, with the table's change counter
// read around the listing, as a tool opening it does.
void BM_PgRoundTripOpenLoad(benchmark::State& state) {
    std::string error;
    if (!have_delay(state)) {
        return;
    }
    const std::string uri = round_trip_database(error);
    if (uri.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    RoundTripCount count(state);
    for (auto _ : state) {
        ZtDbPgObj db;
        ZtDbSqlTable table(&db, ZtString("rt"));
        count.start();
        const bool done = db.open(uri.c_str()).ok() && table.load_entries();
        count.stop();
        if (!done) {
            state.SkipWithError(db.last_error().c_str());
            break;
        }
        benchmark::DoNotOptimize(table.load_version().version);
    }
}

// One shell command, typed into a shell that reads commands from a pipe and is connected
// through the proxy; `warm` is typed once first and `prepare` before each timed command,
// both untimed. Each answer is one line, which must start with `expect`.
void shell_round_trip(benchmark::State& state, const char* command, const char* prepare,
                      const char* expect, const char* warm = "indices") {
    std::string error;
    if (!have_delay(state)) {
        return;
    }
    const std::string uri = round_trip_database(error);
    if (uri.empty()) {
        state.SkipWithError(error.c_str());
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
    shell_round_trip(state, "find entry0000050", nullptr, "50", "size");
}

} // namespace

ZTDB_BENCHMARK(BM_PgTableAppend)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgRawInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgTableFind)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgOpenCount)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgAppendEntries)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgCopyEntries)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgShellLoadFile)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgPsqlCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgRoundTripOpenLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgRoundTripAppend)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgRoundTripRename)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgRoundTripReplace)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgRoundTripDelete)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgRoundTripFind)->Unit(benchmark::kMillisecond)->UseRealTime();
