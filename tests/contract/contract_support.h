// The project's targets of the contract kit: every engine the registry has, those of
// ZTDB_ENGINES among them, each with a place of its own (a SQLite file in a temporary
// folder, a database of its own on the test server, or the kit's default place for an engine
// the project knows nothing of), so that a new engine cannot go untried. The places of the
// project's engines also hold another client's lock and make the database refuse a change,
// as the shell's contract asks of them.
#ifndef ZTDB_TESTS_CONTRACT_SUPPORT_H
#define ZTDB_TESTS_CONTRACT_SUPPORT_H

#include <ztdbcontract_i.h>
#include <ztdbregistry_i.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#ifdef ZTDB_TEST_WITH_POSTGRES
#include "pg_test_support.h"
#endif

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

namespace contract {

// A SQLite file of the case's own, named with `prefix` in front, whose items are the rows
// of `items` (the SQLite engine's own table, or another engine's over such files).
class SqlitePlace : public ZtDbContractFilePlace {
public:
    SqlitePlace(std::string prefix, std::string items)
        : ZtDbContractFilePlace(prefix), items_(std::move(items)) {}

    // Another connection in a write transaction.
    std::unique_ptr<Hold> hold_write_lock() const override {
        auto hold = std::make_unique<Lock>(file("contract.db"));
        return hold->held() ? std::move(hold) : nullptr;
    }
    // A trigger raising "NAME must stay".
    bool refuse(Refusal what, const std::string& name) const override {
        const bool inserting = what == Refusal::INSERTING;
        const bool ending = what == Refusal::DELETING_ENDING;
        const std::string operation = inserting ? "INSERT" : "DELETE";
        const std::string row = inserting ? "new" : "old";
        sqlite3* db = nullptr;
        const std::string sql = "CREATE TRIGGER keep_" + operation + (ending ? "_ending" : "") +
                                " BEFORE " + operation + " ON " + items_ + " WHEN " + row +
                                ".name = '" + name + "' BEGIN SELECT RAISE(" +
                                (ending ? "ROLLBACK" : "ABORT") + ", '" + name +
                                " must stay'); END";
        const bool made = sqlite3_open(file("contract.db").c_str(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        EXPECT_TRUE(made) << sql << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return made;
    }

private:
    class Lock : public Hold {
    public:
        explicit Lock(const std::string& path) {
            held_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
                    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            EXPECT_TRUE(held_) << sqlite3_errmsg(db_);
        }
        ~Lock() override { sqlite3_close(db_); } // which ends the transaction
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        bool held() const { return held_; }

    private:
        sqlite3* db_ = nullptr;
        bool held_ = false;
    };

    std::string items_;
};

#ifdef ZTDB_TEST_WITH_POSTGRES
// A database of the case's own on the test server.
class ServerPlace : public ZtDbContractPlace {
public:
    std::string target() const override { return database_.uri(); }
    std::string unreachable() const override { return "postgresql://nobody@127.0.0.1:1/nothing"; }

    // A server locks rows, not the database: the holder holds every entry's.
    std::unique_ptr<Hold> hold_write_lock() const override {
        auto hold = std::make_unique<Lock>(target());
        hold->server.exec("BEGIN");
        hold->server.exec("UPDATE ztdb.items SET payload = payload WHERE parent IS NOT NULL");
        return hold;
    }
    // A trigger function raising "NAME must stay" (which fails the transaction either way).
    bool refuse(Refusal what, const std::string& name) const override {
        const bool inserting = what == Refusal::INSERTING;
        const std::string operation = inserting ? "INSERT" : "DELETE";
        const std::string record = inserting ? "NEW" : "OLD";
        const std::string trigger =
            "keep_" + operation + (what == Refusal::DELETING_ENDING ? "_ending" : "");
        pg_test::Connection server(target());
        server.exec("CREATE FUNCTION public." + trigger +
                    "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF convert_from(" + record +
                    ".name, 'UTF8') = '" + name + "' THEN RAISE EXCEPTION '" + name +
                    " must stay'; END IF; RETURN " + record + "; END $$");
        server.exec("CREATE TRIGGER " + trigger + " BEFORE " + operation +
                    " ON ztdb.items FOR EACH ROW EXECUTE FUNCTION public." + trigger + "()");
        return true;
    }

private:
    struct Lock : Hold {
        explicit Lock(const std::string& uri) : server(uri) {}
        pg_test::Connection server; // its end ends the transaction
    };

    pg_test::TempDatabase database_;
};
#endif

// The target of `engine`: a place of the project's own for its engines, the kit's default
// for any other (the tests' memo engine, one ZTDB_ENGINES names).
inline ZtDbContractTarget target_of(const ZtDbRegistry::Engine& engine) {
    if (engine.name == "sqlite") {
        return {"SQLite", [] { return std::make_unique<SqlitePlace>("", "ztdb_items"); }, nullptr};
    }
#ifdef ZTDB_TEST_WITH_POSTGRES
    if (engine.name == "postgresql") {
        return {"PostgreSQL", [] { return std::make_unique<ServerPlace>(); },
                [] { return pg_test::server().unavailable; }};
    }
#endif
    if (engine.name == "tally" || engine.name == "broken-tally") {
        const std::string scheme = engine.name + ":";
        return {engine.name,
                [scheme] { return std::make_unique<SqlitePlace>(scheme, "tally_items"); }, nullptr};
    }
    return ztdb_contract_default_target(engine);
}

// Every registered engine as a target of the kit: the tests' own engines among them, unless
// the environment names others (the broken tally engine, say).
inline std::vector<ZtDbContractTarget> targets() {
#ifdef ZTDB_TEST_ENGINES
    setenv("ZTDB_ENGINES", ZTDB_TEST_ENGINES, 0);
#endif
    return ztdb_contract_registered_targets(target_of);
}

} // namespace contract

#endif
