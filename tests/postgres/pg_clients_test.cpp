// Many clients on one table at once, each a connection of its own (processes or threads):
// concurrent appends, two clients changing the same entry, a client killed in the middle
// of a transaction, and a server restarted in the middle of a session.
#include "pg_own_server.h"
#include "pg_test_support.h"

#include <process_runner.h>

#include <ztdbsqlentry_i.h>
#include <ztdbsqltable_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace test_process;
using pg_test::Connection;
using pg_test::OwnServer;
using pg_test::TempDatabase;
using testing::HasSubstr;

namespace {

constexpr int kClients = 8;
constexpr int kEntriesPerClient = 10000;
constexpr int kBatch = 100;

// One client process: appends its entries in transactions of kBatch, running a batch again
// when it meets a conflict with another client. Answers the number of runs again, or -1
// after any other failure (said on standard error).
long append_as_client(const std::string& uri, int client) {
    ZtDbPgObj db;
    if (!db.open(uri.c_str()).ok()) {
        std::fprintf(stderr, "client %d: %s\n", client, db.last_error().c_str());
        return -1;
    }
    ZtDbSqlTable table(&db, "shared");
    if (!table.load_entries()) {
        std::fprintf(stderr, "client %d: %s\n", client, db.last_error().c_str());
        return -1;
    }
    long retries = 0;
    for (int next = 0; next < kEntriesPerClient;) {
        const std::uint64_t mark = table.size();
        const int end = std::min(next + kBatch, kEntriesPerClient);
        bool done = db.begin_transaction().ok();
        for (int i = next; done && i < end; ++i) {
            const std::string name = "c" + std::to_string(client) + "-" + std::to_string(i);
            done = table.append_entry(ZtDbSqlEntry(name.c_str(), "payload"));
        }
        done = done && db.commit_transaction().ok();
        if (done) {
            next = end;
            continue;
        }
        if (db.last_result().code() != ZtResult::CONFLICT) {
            std::fprintf(stderr, "client %d: %s\n", client, db.last_error().c_str());
            return -1;
        }
        ++retries;
        db.rollback_transaction();
        table.discard_from(mark);
    }
    return retries;
}

TEST(PgClients, EightClientsAppendingAtOnceLoseNothingAndKeepTheirOrder) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    const auto start = std::chrono::steady_clock::now();
    // Each client a process of its own, which prints how many batches it ran again.
    std::vector<Command> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.push_back(Command::call([&database, client] {
            const long retries = append_as_client(database.uri(), client);
            std::printf("%ld\n", retries);
            return retries >= 0 ? 0 : 1;
        }));
    }
    const std::vector<Result> runs = test_process::run_all(clients, 120);
    long total_retries = 0;
    for (int client = 0; client < kClients; ++client) {
        EXPECT_EQ(runs[client].status, 0) << "client " << client << ": " << runs[client].err;
        total_retries += std::atol(runs[client].out.c_str());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    Connection check(database.uri());
    const std::string parent =
        "(SELECT id FROM ztdb.items WHERE parent IS NULL AND name = 'shared'::bytea)";
    EXPECT_EQ(check.scalar("SELECT count(*) FROM ztdb.items WHERE parent IS NULL"), "1");
    EXPECT_EQ(check.number("SELECT count(*) FROM ztdb.items WHERE parent = " + parent),
              kClients * kEntriesPerClient);
    EXPECT_EQ(
        check.number("SELECT count(DISTINCT position) FROM ztdb.items WHERE parent = " + parent),
        kClients * kEntriesPerClient);

    ZtDbPgObj db;
    ASSERT_TRUE(db.open(database.uri().c_str()).ok());
    ZtDbSqlTable table(&db, "shared");
    ASSERT_TRUE(table.load_entries());
    ZtArray<ZtString> names;
    ASSERT_TRUE(table.list_by_name(names));
    ASSERT_EQ(names.count(), static_cast<std::uint64_t>(kClients * kEntriesPerClient));
    std::vector<int> expected(kClients, 0);
    for (std::uint64_t i = 0; i < names.count(); ++i) {
        int client = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(names.data()[i].c_str(), "c%d-%d", &client, &index), 2);
        ASSERT_TRUE(client >= 0 && client < kClients);
        ASSERT_EQ(index, expected[client]) << "client " << client << "'s entries out of order";
        ++expected[client];
    }
    std::printf("%d clients appended %d entries in %.2f s; %ld batches of %d run again after "
                "a conflict\n",
                kClients, kClients * kEntriesPerClient, seconds, total_retries, kBatch);
    testing::Test::RecordProperty("seconds", std::to_string(seconds));
    testing::Test::RecordProperty("retries", std::to_string(total_retries));
    // Appends write no row but their own: clients appending to one table never conflict.
    // Only the first transactions may meet, creating the table (one item) at once; each
    // client that lost sees the table when it runs again.
    EXPECT_LE(total_retries, kClients - 1);
}

// Waits until the backend `pid` waits for a lock.
void wait_for_lock_wait(const std::string& uri, int pid) {
    Connection admin(uri);
    const std::string waiting =
        "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
        " AND wait_event_type = 'Lock'";
    test_process::poll_until([&] { return admin.number(waiting) != 0; }, 5,
                             std::chrono::milliseconds(5));
}

using Change = std::function<ZtResult(ZtDbPgObj&, const ZtDbItemKey*)>;

struct RaceCase {
    const char* name;
    Change winner;
    Change loser;
    const char* final_name; // "" when the entry is gone
    const char* final_payload;
};

ZtResult rename_to(ZtDbPgObj& db, const ZtDbItemKey* key, const char* name) {
    return db.set_name(key, name);
}

// Two clients change the same entry at once: the first to lock it wins, the other is
// refused when it commits past it, and its own transaction is rolled back whole.
TEST(PgClients, TwoClientsChangingTheSameEntryOneWinsTheOtherIsRefused) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    const Change rename_a = [](ZtDbPgObj& db, const ZtDbItemKey* key) {
        return rename_to(db, key, "by a");
    };
    const Change rename_b = [](ZtDbPgObj& db, const ZtDbItemKey* key) {
        return rename_to(db, key, "by b");
    };
    const Change replace_a = [](ZtDbPgObj& db, const ZtDbItemKey* key) {
        return db.replace_object(key, ZtDbSqlEntry("", "text a"));
    };
    const Change replace_b = [](ZtDbPgObj& db, const ZtDbItemKey* key) {
        return db.replace_object(key, ZtDbSqlEntry("", "text b"));
    };
    const Change erase = [](ZtDbPgObj& db, const ZtDbItemKey* key) {
        return db.delete_object(key);
    };
    const RaceCase cases[] = {
        {"rename/rename", rename_a, rename_b, "by a", "old"},
        {"replace/replace", replace_a, replace_b, "entry", "text a"},
        {"rename/delete", rename_a, erase, "by a", "old"},
        {"delete/rename", erase, rename_b, "", ""},
        {"delete/replace", erase, replace_b, "", ""},
        {"delete/delete", erase, erase, "", ""},
    };
    for (const RaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZtDbPgObj a;
        ZtDbPgObj b;
        ASSERT_TRUE(a.open(database.uri().c_str()).ok());
        ASSERT_TRUE(b.open(database.uri().c_str()).ok());
        ZtDbSqlTable table_a(&a, c.name);
        ASSERT_TRUE(table_a.load_entries());
        ASSERT_TRUE(table_a.append_entry(ZtDbSqlEntry("entry", "old")));
        ZtDbSqlTable table_b(&b, c.name);
        ASSERT_TRUE(table_b.load_entries());
        const ZtDbItemKey* key_a = table_a.get_itemkey_by_index(0);
        const ZtDbItemKey* key_b = table_b.get_itemkey_by_index(0);

        ASSERT_TRUE(a.begin_transaction().ok());
        ASSERT_TRUE(c.winner(a, key_a).ok()) << a.last_error().c_str();
        ZtResult lost;
        std::thread other([&] {
            b.begin_transaction();
            lost = c.loser(b, key_b);
        });
        wait_for_lock_wait(database.uri(), PQbackendPID(b.native_handle()));
        ASSERT_TRUE(a.commit_transaction().ok());
        other.join();
        EXPECT_EQ(lost.code(), ZtResult::CONFLICT) << b.last_error().c_str();
        EXPECT_THAT(b.last_error().c_str(), HasSubstr("another client changed"));
        // Nothing more of the refused transaction runs, and nothing of it stays.
        EXPECT_FALSE(table_b.append_entry(ZtDbSqlEntry("b's other change", "")));
        EXPECT_TRUE(b.rollback_transaction().ok());
        table_b.discard_from(1);

        ZtDbSqlTable reloaded(&b, c.name);
        ASSERT_TRUE(reloaded.load_entries());
        if (*c.final_name == '\0') {
            EXPECT_EQ(reloaded.size(), 0U);
            continue;
        }
        ASSERT_EQ(reloaded.size(), 1U);
        ZtObject* object = nullptr;
        ASSERT_TRUE(reloaded.get_entry(0, object));
        const std::unique_ptr<ZtObject> owned(object);
        EXPECT_STREQ(ZtDbSqlEntry::cast(*object)->name().c_str(), c.final_name);
        EXPECT_STREQ(ZtDbSqlEntry::cast(*object)->payload().c_str(), c.final_payload);
    }
}

TEST(PgClients, ChangeOfAnEntryAnotherClientDeletedIsNotFound) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    ZtDbPgObj a;
    ZtDbPgObj b;
    ASSERT_TRUE(a.open(database.uri().c_str()).ok());
    ASSERT_TRUE(b.open(database.uri().c_str()).ok());
    ZtDbSqlTable table_a(&a, "main");
    ASSERT_TRUE(table_a.load_entries());
    ASSERT_TRUE(table_a.append_entry(ZtDbSqlEntry("entry", "")));
    ZtDbSqlTable table_b(&b, "main");
    ASSERT_TRUE(table_b.load_entries());
    ASSERT_TRUE(table_a.delete_entry(0));
    EXPECT_FALSE(table_b.rename_entry(0, "too late"));
    EXPECT_EQ(b.last_result().code(), ZtResult::NOT_FOUND);
    EXPECT_THAT(b.last_error().c_str(), HasSubstr("no such item"));
}

TEST(PgClients, ClientKilledInATransactionLosesNothingCommittedAndLeavesNoLock) {
    ZTDB_REQUIRE_SERVER();
    const TempDatabase database;
    // A client process that says when it holds its transaction open, and waits there.
    Process client(Command::call([&database] {
        ZtDbPgObj db;
        ZtDbSqlTable table(&db, "main");
        const bool set_up = db.open(database.uri().c_str()).ok() && table.load_entries() &&
                            table.append_entry(ZtDbSqlEntry("committed", "")) &&
                            db.begin_transaction().ok() &&
                            table.append_entry(ZtDbSqlEntry("doomed", "")) &&
                            table.rename_entry(0, "renamed in vain");
        std::printf(set_up ? "ready\n" : "failed\n");
        std::fflush(stdout);
        pause();
        return 0;
    }));
    ASSERT_TRUE(test_process::poll_until([&] { return !client.out().empty(); }, 30));
    ASSERT_EQ(client.out(), "ready\n") << client.err();
    client.signal(SIGKILL);
    client.wait(10);
    ASSERT_EQ(client.result().signal, SIGKILL);

    ZtDbPgObj db;
    ASSERT_TRUE(db.open(database.uri().c_str()).ok());
    // A lock left behind would show as a wait; the timeout turns it into a failure.
    PQclear(PQexec(db.native_handle(), "SET lock_timeout = '10s'"));
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries());
    ASSERT_EQ(table.size(), 1U);
    ZtString name;
    ASSERT_TRUE(table.get_name_by_index(0, name));
    EXPECT_STREQ(name.c_str(), "committed");
    EXPECT_TRUE(table.rename_entry(0, "renamed after")) << db.last_error().c_str();
    EXPECT_TRUE(table.append_entry(ZtDbSqlEntry("appended after", ""))) << db.last_error().c_str();
}

TEST(PgClients, ServerRestartedMidSessionGivesOneErrorAndAWorkingNextCommand) {
    ZTDB_REQUIRE_SERVER();
    // A server of the test's own, so that restarting it disturbs no other test.
    const OwnServer server;
    ASSERT_EQ(server.unavailable(), "");
    ZtDbPgObj db;
    ASSERT_TRUE(db.open(server.uri().c_str()).ok()) << db.last_error().c_str();
    ZtDbSqlTable table(&db, "main");
    ASSERT_TRUE(table.load_entries());
    ASSERT_TRUE(table.append_entry(ZtDbSqlEntry("before", "")));

    ASSERT_TRUE(server.control("restart"));
    EXPECT_FALSE(table.append_entry(ZtDbSqlEntry("during", "")));
    EXPECT_EQ(db.last_result().code(), ZtResult::CONNECTION_LOST) << db.last_error().c_str();
    EXPECT_THAT(db.last_error().c_str(), HasSubstr("the next command reconnects"));
    EXPECT_EQ(table.size(), 1U);

    EXPECT_TRUE(table.append_entry(ZtDbSqlEntry("after", ""))) << db.last_error().c_str();
    ZtDbSqlTable reloaded(&db, "main");
    ASSERT_TRUE(reloaded.load_entries());
    EXPECT_EQ(reloaded.size(), 2U);

    // With the server gone, the next command says it cannot reach it.
    ASSERT_TRUE(server.control("stop"));
    EXPECT_FALSE(table.append_entry(ZtDbSqlEntry("gone", "")));
    EXPECT_EQ(db.last_result().code(), ZtResult::CONNECTION_LOST);
    EXPECT_FALSE(table.append_entry(ZtDbSqlEntry("gone", "")));
    EXPECT_EQ(db.last_result().code(), ZtResult::CONNECTION_REFUSED) << db.last_error().c_str();
}

} // namespace
