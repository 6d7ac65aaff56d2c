// Helpers shared by the PostgreSQL module's tests: the URI of the throwaway server the
// test fixture started, a database of each test's own on it, and a plain libpq connection
// of its own, as another program would hold.
#ifndef ZTDB_TESTS_POSTGRES_PG_TEST_SUPPORT_H
#define ZTDB_TESTS_POSTGRES_PG_TEST_SUPPORT_H

#include <ztdbsqlitemkey_i.h>
#include <ztdbpgobj_i.h>

#include "pg_fixture_file.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>

namespace pg_test {

// The server's URI and folder as the fixture wrote them ("URI FOLDER"), or the reason why
// there is no server ("unavailable: ...").
struct Server {
    std::string uri;
    std::string dir;
    std::string unavailable;
};

inline const Server& server() {
    static const Server found = [] {
        const pg_fixture::FixtureFile file =
            pg_fixture::read_fixture_file("ZTDB_PG_URI_FILE", "server");
        return file.lines.empty() ? Server{"", "", file.unavailable}
                                  : Server{file.lines[0].first, file.lines[0].second, ""};
    }();
    return found;
}

// Skips the test, with the reason shown, when no server could be started.
#define ZTDB_REQUIRE_SERVER()                                                                      \
    ZTDB_SKIP_IF_UNAVAILABLE("PostgreSQL server", pg_test::server().unavailable)

using pg_fixture::with_database;

// A plain libpq connection.
class Connection {
public:
    explicit Connection(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn_);
        }
    }
    ~Connection() { PQfinish(conn_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs `sql`, failing the test when the server refuses it.
    void exec(const std::string& sql) {
        PGresult* result = PQexec(conn_, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            ADD_FAILURE() << sql << ": " << PQerrorMessage(conn_);
        }
        PQclear(result);
    }
    // The first column of the first row as text; "" when there is none.
    std::string scalar(const std::string& sql) {
        PGresult* result = PQexec(conn_, sql.c_str());
        std::string value;
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) {
            value = PQgetvalue(result, 0, 0);
        } else if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            ADD_FAILURE() << sql << ": " << PQerrorMessage(conn_);
        }
        PQclear(result);
        return value;
    }
    long long number(const std::string& sql) { return std::atoll(scalar(sql).c_str()); }
    PGconn* get() const { return conn_; }

private:
    PGconn* conn_;
};

// A database of the test's own on the shared server, dropped at the end, so that tests
// running at the same time never see each other's items.
class TempDatabase {
public:
    TempDatabase() {
        static std::atomic<int> counter{0};
        name_ = "ztdb_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        Connection admin(server().uri);
        admin.exec("CREATE DATABASE " + name_);
        uri_ = with_database(server().uri, name_);
    }
    ~TempDatabase() {
        Connection admin(server().uri);
        admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    const std::string& uri() const { return uri_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string uri_;
};

inline std::int64_t id_of(const ZtDbItemKey* key) {
    return ZtDbSqlItemKey::cast(key)->id();
}

} // namespace pg_test

#endif
