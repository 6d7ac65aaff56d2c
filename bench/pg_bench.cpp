// The PostgreSQL module on a local throwaway server (ZTDB_BENCH_PG_URI, started by
// bench/run.sh): appending entries through the table in one transaction against the same
// rows sent as raw prepared inserts over libpq, and `find` in a large table against
// opening it and counting. Wall-clock times, since most of the work is the server's.
// ZTDB_BENCH_PG_SCALE divides the row counts (the smoke run uses 100).
#include "support/benchconfig.h"

#include <ztdbsqlentry_i.h>
#include <ztdbpgobj_i.h>
#include <ztdbsqltable_i.h>

#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

} // namespace

ZTDB_BENCHMARK(BM_PgTableAppend)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgRawInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgTableFind)->Unit(benchmark::kMillisecond)->UseRealTime();
ZTDB_BENCHMARK(BM_PgOpenCount)->Unit(benchmark::kMillisecond)->UseRealTime();
