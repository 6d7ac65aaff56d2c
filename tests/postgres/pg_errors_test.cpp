// Every server failure the PostgreSQL module meets comes back as a result that is not ok,
// with a code of its own and a message that never holds a password; each one is provoked
// on the real server.
#include "pg_test_support.h"

#include <process_runner.h>

#include <ztdbsqlentry_i.h>
#include <ztdbsqltable_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

using pg_test::Connection;
using pg_test::TempDatabase;
using testing::HasSubstr;
using testing::Not;

namespace {

const char* const kPassword = "Wh1sper-4b7e";

std::string port_of(const std::string& uri) {
    const std::size_t colon = uri.rfind(':');
    return uri.substr(colon + 1, uri.find('/', colon) - colon - 1);
}

// Sets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
            had_ = true;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

class PgErrorTest : public testing::Test {
protected:
    void SetUp() override {
        ZTDB_REQUIRE_SERVER();
        database_ = std::make_unique<TempDatabase>();
        ASSERT_TRUE(db_.open(database_->uri().c_str()).ok()) << db_.last_error().c_str();
        table_ = std::make_unique<ZtDbSqlTable>(&db_, "main");
        ASSERT_TRUE(table_->load_entries());
        ASSERT_TRUE(table_->append_entry(ZtDbSqlEntry("first", "one")));
    }

    // A role that must give kPassword, and a URI for it with `password` ("" for none).
    std::string password_uri(const std::string& password) {
        Connection admin(database_->uri());
        admin.scalar("SELECT 1 FROM pg_roles WHERE rolname = 'ztdb_pw'");
        admin.exec("DO $$ BEGIN CREATE ROLE ztdb_pw LOGIN; EXCEPTION WHEN duplicate_object "
                   "THEN NULL; END $$");
        admin.exec(std::string("ALTER ROLE ztdb_pw PASSWORD '") + kPassword + "'");
        const std::string user = password.empty() ? "ztdb_pw" : "ztdb_pw:" + password;
        return "postgresql://" + user + "@127.0.0.1:" + port_of(database_->uri()) + "/" +
               database_->name();
    }

    void expect_failure(ZtResult result, ZtResult::CodeID code, const char* words) {
        EXPECT_EQ(result.code(), code)
            << ZtResult::code_name(result.code()) << ": " << db_.last_error().c_str();
        EXPECT_THAT(db_.last_error().c_str(), HasSubstr(words));
    }

    const ZtDbItemKey* first() const { return table_->get_itemkey_by_index(0); }

    std::unique_ptr<TempDatabase> database_;
    ZtDbPgObj db_;
    std::unique_ptr<ZtDbSqlTable> table_;
};

TEST_F(PgErrorTest, NoServerOnThePortIsConnectionRefused) {
    ZtDbPgObj other;
    const std::string uri = "postgresql://ztdb:" + std::string(kPassword) + "@127.0.0.1:1/db";
    const ZtResult result = other.open(uri.c_str());
    EXPECT_EQ(result.code(), ZtResult::CONNECTION_REFUSED);
    EXPECT_THAT(other.last_error().c_str(), HasSubstr("cannot connect to postgresql://ztdb:***@"));
    EXPECT_THAT(other.last_error().c_str(), Not(HasSubstr(kPassword)));
    EXPECT_FALSE(other.is_open());
}

// A password holding an unencoded '@' is masked whole, though libpq takes its end for the
// host and quotes that in its message.
TEST_F(PgErrorTest, APasswordWithAnAtSignNeverShows) {
    ZtDbPgObj other;
    const ZtResult result = other.open("postgresql://ztdb:first@middle@last@127.0.0.1:1/db");
    EXPECT_NE(result.code(), ZtResult::OK);
    EXPECT_THAT(other.last_error().c_str(), HasSubstr("postgresql://ztdb:***@127.0.0.1:1/db"));
    for (const char* part : {"first", "middle", "last"}) {
        EXPECT_THAT(other.last_error().c_str(), Not(HasSubstr(part)));
    }
}

TEST_F(PgErrorTest, MissingDatabaseIsNotFound) {
    ZtDbPgObj other;
    const ZtResult result =
        other.open(pg_test::with_database(database_->uri(), "no_such_db").c_str());
    EXPECT_EQ(result.code(), ZtResult::NOT_FOUND) << other.last_error().c_str();
    EXPECT_THAT(other.last_error().c_str(), HasSubstr("no_such_db"));
}

TEST_F(PgErrorTest, MalformedConnectionStringIsInvalidAndHidesThePassword) {
    ZtDbPgObj other;
    const std::string conninfo = std::string("host=127.0.0.1 password=") + kPassword + " bogus";
    EXPECT_EQ(other.open(conninfo.c_str()).code(), ZtResult::INVALID_ARGUMENT);
    EXPECT_THAT(other.last_error().c_str(), HasSubstr("password=***"));
    EXPECT_THAT(other.last_error().c_str(), Not(HasSubstr(kPassword)));
}

// The password comes the ways libpq takes it; a wrong or missing one is AUTH_FAILED, and
// neither the wrong one nor the right one ever shows.
TEST_F(PgErrorTest, PasswordsComeFromUriEnvironmentAndPassFileAndNeverShow) {
    const std::string wrong = "Wr0ng-pa55word";
    ZtDbPgObj other;
    const ZtResult bad_uri = other.open(password_uri(wrong).c_str());
    EXPECT_EQ(bad_uri.code(), ZtResult::AUTH_FAILED) << other.last_error().c_str();
    EXPECT_THAT(other.last_error().c_str(), HasSubstr("ztdb_pw:***@"));
    EXPECT_THAT(other.last_error().c_str(), Not(HasSubstr(wrong)));

    EXPECT_EQ(other.open(password_uri("").c_str()).code(), ZtResult::AUTH_FAILED)
        << other.last_error().c_str();

    ASSERT_TRUE(other.open(password_uri(kPassword).c_str()).ok()) << other.last_error().c_str();
    EXPECT_THAT(other.location().c_str(), Not(HasSubstr(kPassword)));
    EXPECT_THAT(other.get_db_key()->get_location().c_str(), Not(HasSubstr(kPassword)));
    other.close();

    {
        const ScopedEnv env("PGPASSWORD", wrong);
        EXPECT_EQ(other.open(password_uri("").c_str()).code(), ZtResult::AUTH_FAILED);
        EXPECT_THAT(other.last_error().c_str(), Not(HasSubstr(wrong)));
    }
    {
        const ScopedEnv env("PGPASSWORD", kPassword);
        EXPECT_TRUE(other.open(password_uri("").c_str()).ok()) << other.last_error().c_str();
        other.close();
    }
    char pass_file[] = "/tmp/ztdb-pgpass-XXXXXX";
    const int fd = mkstemp(pass_file);
    ASSERT_GE(fd, 0);
    const std::string line =
        "127.0.0.1:" + port_of(database_->uri()) + ":*:ztdb_pw:" + kPassword + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
    {
        const ScopedEnv env("PGPASSFILE", pass_file);
        EXPECT_TRUE(other.open(password_uri("").c_str()).ok()) << other.last_error().c_str();
        // A failure on the open connection shows no password either.
        Connection admin(database_->uri());
        admin.exec("SELECT pg_terminate_backend(" +
                   std::to_string(PQbackendPID(other.native_handle())) + ")");
        ZtDbItemKey* key = nullptr;
        EXPECT_EQ(other.find_or_create_table("main", key).code(), ZtResult::CONNECTION_LOST);
        EXPECT_THAT(other.last_error().c_str(), Not(HasSubstr(kPassword)));
        other.close();
    }
    std::remove(pass_file);
}

TEST_F(PgErrorTest, TerminatedBackendIsConnectionLostAndTheNextCommandReconnects) {
    Connection admin(database_->uri());
    ASSERT_TRUE(db_.begin_transaction().ok());
    ASSERT_TRUE(table_->append_entry(ZtDbSqlEntry("uncommitted", "")));
    admin.exec("SELECT pg_terminate_backend(" + std::to_string(PQbackendPID(db_.native_handle())) +
               ")");

    expect_failure(db_.set_name(first(), "renamed"), ZtResult::CONNECTION_LOST,
                   "the connection to the server was lost");
    EXPECT_THAT(db_.last_error().c_str(), HasSubstr("the open transaction was rolled back"));
    EXPECT_EQ(db_.transaction_depth(), 0);

    EXPECT_TRUE(db_.set_name(first(), "renamed").ok()) << db_.last_error().c_str();
    EXPECT_STREQ(db_.get_name(first()).c_str(), "renamed");
    EXPECT_EQ(admin.number("SELECT count(*) FROM ztdb.items WHERE name = 'uncommitted'"), 0);
}

// A read-only client stays read-only on the connection it makes again.
TEST_F(PgErrorTest, ReadOnlyClientRefusesWritesAfterItReconnects) {
    ZtDbPgObj reader;
    ASSERT_TRUE(reader.open(database_->uri().c_str(), ZtDbPgObj::READ_ONLY).ok());
    ZtDbSqlTable table(&reader, "main");
    ASSERT_TRUE(table.load_entries());
    Connection admin(database_->uri());
    admin.exec("SELECT pg_terminate_backend(" +
               std::to_string(PQbackendPID(reader.native_handle())) + ")");

    EXPECT_EQ(reader.set_name(table.get_itemkey_by_index(0), "x").code(),
              ZtResult::CONNECTION_LOST);
    EXPECT_EQ(reader.set_name(table.get_itemkey_by_index(0), "x").code(), ZtResult::READ_ONLY)
        << reader.last_error().c_str();
    EXPECT_FALSE(table.append_entry(ZtDbSqlEntry("x", "")));
    EXPECT_EQ(reader.last_result().code(), ZtResult::READ_ONLY) << reader.last_error().c_str();
    EXPECT_TRUE(reader.is_read_only());
    EXPECT_STREQ(db_.get_name(first()).c_str(), "first");
    EXPECT_EQ(admin.number("SELECT count(*) FROM ztdb.items WHERE name = 'x'"), 0);
}

TEST_F(PgErrorTest, StatementTimeoutIsCancelled) {
    Connection locker(database_->uri());
    locker.exec("BEGIN");
    locker.exec("UPDATE ztdb.items SET payload = payload WHERE name = 'first'");
    PQclear(PQexec(db_.native_handle(), "SET statement_timeout = 200"));
    expect_failure(db_.set_name(first(), "blocked"), ZtResult::CANCELLED, "cancel");
    locker.exec("ROLLBACK");
    PQclear(PQexec(db_.native_handle(), "SET statement_timeout = 0"));
    EXPECT_TRUE(db_.set_name(first(), "free").ok());
}

TEST_F(PgErrorTest, CancelledBackendIsCancelled) {
    Connection locker(database_->uri());
    locker.exec("BEGIN");
    locker.exec("UPDATE ztdb.items SET payload = payload WHERE name = 'first'");
    const int pid = PQbackendPID(db_.native_handle());
    std::thread canceller([&] {
        Connection admin(database_->uri());
        const std::string waiting =
            "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
            " AND wait_event_type = 'Lock'";
        test_process::poll_until([&] { return admin.number(waiting) != 0; }, 5);
        admin.exec("SELECT pg_cancel_backend(" + std::to_string(pid) + ")");
    });
    const ZtResult result = db_.set_name(first(), "blocked");
    canceller.join();
    expect_failure(result, ZtResult::CANCELLED, "cancel");
    locker.exec("ROLLBACK");
    EXPECT_STREQ(db_.get_name(first()).c_str(), "first");
}

TEST_F(PgErrorTest, ReadOnlyTransactionsRefuseWrites) {
    PQclear(PQexec(db_.native_handle(), "SET default_transaction_read_only = on"));
    EXPECT_TRUE(db_.is_read_only());
    expect_failure(db_.set_name(first(), "x"), ZtResult::READ_ONLY, "read-only");
    EXPECT_FALSE(table_->append_entry(ZtDbSqlEntry("x", "")));
    EXPECT_EQ(table_->size(), 1U);

    ZtDbPgObj reader;
    ASSERT_TRUE(reader.open(database_->uri().c_str(), ZtDbPgObj::READ_ONLY).ok());
    EXPECT_TRUE(reader.is_read_only());
    ZtDbSqlTable table(&reader, "main");
    ASSERT_TRUE(table.load_entries());
    EXPECT_EQ(table.size(), 1U);
    EXPECT_FALSE(table.rename_entry(0, "x"));
    EXPECT_EQ(reader.set_name(table.get_itemkey_by_index(0), "x").code(), ZtResult::READ_ONLY);
}

// A transaction sees one snapshot: a row another client changed since is refused, not
// overwritten.
TEST_F(PgErrorTest, ConcurrentUpdateIsASerializationConflict) {
    ZtDbPgObj other;
    ASSERT_TRUE(other.open(database_->uri().c_str()).ok());
    ASSERT_TRUE(db_.begin_transaction().ok());
    EXPECT_EQ(db_.n_children(table_->get_table_key()), 1U);
    ASSERT_TRUE(other.set_name(first(), "theirs").ok());

    expect_failure(db_.set_name(first(), "mine"), ZtResult::CONFLICT, "could not serialize access");
    EXPECT_THAT(db_.last_error().c_str(), HasSubstr("try again"));
    ASSERT_TRUE(db_.rollback_transaction().ok());
    EXPECT_STREQ(db_.get_name(first()).c_str(), "theirs");
}

struct StateCase {
    const char* sqlstate;
    ZtResult::CodeID code;
};

// Failures that are hard to bring about on a test machine (a full disk, a damaged page)
// reach the module exactly as the server sends them: a trigger on the item table raises
// each SQLSTATE in turn.
TEST_F(PgErrorTest, EveryServerErrorClassHasItsCode) {
    Connection admin(database_->uri());
    admin.exec("CREATE TABLE public.fail_with(state text)");
    admin.exec("INSERT INTO public.fail_with VALUES ('00000')");
    admin.exec("CREATE FUNCTION public.fail_item() RETURNS trigger LANGUAGE plpgsql AS $$ "
               "DECLARE s text; BEGIN SELECT state INTO s FROM public.fail_with; "
               "RAISE EXCEPTION 'provoked %', s USING ERRCODE = s; END $$");
    admin.exec("CREATE TRIGGER fail_item BEFORE INSERT OR UPDATE ON ztdb.items FOR EACH ROW "
               "EXECUTE FUNCTION public.fail_item()");
    for (const StateCase& c : {
             StateCase{"53100", ZtResult::FULL},
             StateCase{"53200", ZtResult::NO_MEMORY},
             StateCase{"40001", ZtResult::CONFLICT},
             StateCase{"40P01", ZtResult::CONFLICT},
             StateCase{"23505", ZtResult::DUPLICATE},
             StateCase{"25006", ZtResult::READ_ONLY},
             StateCase{"57014", ZtResult::CANCELLED},
             StateCase{"55P03", ZtResult::LOCKED},
             StateCase{"58030", ZtResult::IO_ERROR},
             StateCase{"XX001", ZtResult::CORRUPT},
             StateCase{"XX002", ZtResult::CORRUPT},
             StateCase{"22021", ZtResult::INVALID_ARGUMENT},
             StateCase{"42501", ZtResult::FAILED},
         }) {
        admin.exec(std::string("UPDATE public.fail_with SET state = '") + c.sqlstate + "'");
        const std::uint64_t retries = db_.retries();
        EXPECT_FALSE(table_->append_entry(ZtDbSqlEntry("refused", ""))) << c.sqlstate;
        EXPECT_EQ(db_.last_result().code(), c.code)
            << c.sqlstate << ": " << db_.last_error().c_str();
        EXPECT_THAT(db_.last_error().c_str(), HasSubstr(std::string("provoked ") + c.sqlstate));
        // Outside a transaction the module runs a conflicting statement again by itself,
        // a bounded number of times; nothing else is run again.
        EXPECT_EQ(db_.retries() - retries, c.code == ZtResult::CONFLICT ? 5U : 0U) << c.sqlstate;
        if (c.code == ZtResult::LOCKED) {
            EXPECT_THAT(db_.last_error().c_str(), HasSubstr("database is locked"));
        }
        EXPECT_EQ(table_->size(), 1U);
    }
    EXPECT_TRUE(db_.begin_transaction().ok());
    EXPECT_FALSE(table_->rename_entry(0, "refused"));
    EXPECT_EQ(db_.retries(), 10U) << "a statement inside a transaction is not run again";
    // What the failed transaction is asked next is refused without reaching the server,
    // naming the server's reason for the failure, which nothing sent since has replaced.
    EXPECT_FALSE(table_->append_entry(ZtDbSqlEntry("after", "")));
    EXPECT_THAT(db_.last_error().c_str(),
                HasSubstr("cannot append: the transaction failed earlier (provoked 42501)"));
    EXPECT_EQ(db_.commit_transaction().code(), ZtResult::FAILED);
    EXPECT_THAT(db_.last_error().c_str(),
                HasSubstr("cannot commit: the transaction failed earlier (provoked 42501)"));
    EXPECT_TRUE(db_.rollback_transaction().ok());
}

} // namespace
