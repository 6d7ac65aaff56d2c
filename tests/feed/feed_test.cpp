// A view that follows its table tells each change another process commits, in commit
// order and each once, by the index it gives the entry, its own changes left out; and is
// then the table as committed. Over SQLite and PostgreSQL, with writers in other processes
// and followers in a shell (watch), in the example program waiting on the view's descriptor
// with poll(), and in this process.
#include <process_runner.h>
#include <temp_files.h>

#include <ztdbregistry_i.h>
#include <ztdbview_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifdef ZTDB_TEST_WITH_POSTGRES
#include "pg_test_support.h"
#endif

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using test_process::Command;
using test_process::Process;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

// How long a change may take to reach a follower in these tests (the goals are far lower).
constexpr double kPatience = 10;

// Where a case's table lives, and how the test looks at it beside the module.
class Place {
public:
    virtual ~Place() = default;
    virtual std::string target() const = 0;
    /// The followers registered in the database.
    virtual long long followers() const = 0;
};

class FilePlace : public Place {
public:
    std::string target() const override { return path_; }
    long long followers() const override {
        sqlite3* db = nullptr;
        long long count = -1;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ztdb_watchers", -1, &query, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(query) == SQLITE_ROW) {
                count = sqlite3_column_int64(query, 0);
            }
            sqlite3_finalize(query);
        }
        sqlite3_close_v2(db);
        return count;
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    test_files::TempDir dir_;
    std::string path_ = dir_.file("feed.db");
};

#ifdef ZTDB_TEST_WITH_POSTGRES
class ServerPlace : public Place {
public:
    std::string target() const override { return database_.uri(); }
    long long followers() const override {
        pg_test::Connection connection(database_.uri());
        return connection.number("SELECT count(*) FROM ztdb.watchers");
    }

private:
    pg_test::TempDatabase database_;
};
#endif

struct Engine {
    const char* name;
    std::function<std::unique_ptr<Place>()> make;
};

void PrintTo(const Engine& engine, std::ostream* out) {
    *out << engine.name;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class Feed : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
#ifdef ZTDB_TEST_WITH_POSTGRES
        if (std::string(GetParam().name) == "PostgreSQL") {
            ZTDB_REQUIRE_SERVER();
        }
#endif
        place_ = GetParam().make();
        // A table of three entries to start from.
        write("append a 1; append b 2; append c 3");
    }

    // Runs `script` in a shell of its own, which must succeed.
    void write(const std::string& script, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {ZTDB_SHELL_PATH, place_->target()});
        options.insert(options.end(), {"-c", script});
        const test_process::Result ran = test_process::run(Command(options), 60);
        ASSERT_EQ(ran.status, 0) << script << "\n" << ran.err;
    }
    // A shell that runs `watch` until it is stopped.
    std::unique_ptr<Process> watching_shell(std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {ZTDB_SHELL_PATH, place_->target()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-c", "watch"});
        return std::make_unique<Process>(Command(argv));
    }
    // The example program following the table for a minute.
    std::unique_ptr<Process> following_program() {
        return std::make_unique<Process>(Command({ZTDB_FOLLOW_PATH, place_->target(), "60"}));
    }
    // Waits until `count` followers are registered.
    void await_followers(long long count) {
        ASSERT_TRUE(
            test_process::poll_until([&] { return place_->followers() == count; }, kPatience))
            << place_->followers() << " followers, not " << count;
    }
    // A session of this process on the table, opened as the shell opens one.
    std::unique_ptr<ZtDbSession> open_session() {
        ZtDbSession::Options options;
        options.slots_on_demand = true;
        std::string error;
        ZtResult::CodeID code = ZtResult::OK;
        std::unique_ptr<ZtDbSession> session =
            ZtDbRegistry::instance().open(place_->target(), options, error, code);
        EXPECT_TRUE(session) << error;
        return session;
    }
    // Takes changes from `view` until `done` says so, waiting on its descriptor.
    static std::vector<ZtDbView::Change>
    take_until(ZtDbView& view,
               const std::function<bool(const std::vector<ZtDbView::Change>&)>& done) {
        std::vector<ZtDbView::Change> all;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done(all) && std::chrono::steady_clock::now() < until) {
            pollfd ready{view.descriptor(), POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                continue;
            }
            std::vector<ZtDbView::Change> changes;
            const ZtDbView::Answer taken = view.take_changes(changes);
            EXPECT_TRUE(taken.ok()) << taken.message;
            all.insert(all.end(), changes.begin(), changes.end());
        }
        return all;
    }

    std::unique_ptr<Place> place_;
};

std::string shown(const ZtDbView::Change& change) {
    using Kind = ZtDbView::Change::Kind;
    const char* const words[] = {"appended", "renamed", "replaced",
                                 "deleted",  "erased",  "reloaded"};
    std::string text = words[static_cast<int>(change.kind)];
    text += " " + std::to_string(change.kind == Kind::RELOADED ? change.entries : change.index);
    if (change.kind == Kind::APPENDED || change.kind == Kind::RENAMED) {
        text += " " + change.name;
    }
    return text;
}

// Each kind of change another process makes reaches a shell's watch and the program
// waiting on the descriptor, in commit order, by the index a view loaded now gives it: a
// deleted entry's slot is the deleting client's own, so that later entries move down one.
TEST_P(Feed, EachChangeOfAnotherProcessReachesAShellAndAProgramInCommitOrder) {
    const std::unique_ptr<Process> shell = watching_shell();
    const std::unique_ptr<Process> program = following_program();
    await_followers(2);
    write("append d 4; rename 0 \"a 2\"; replace 1 t; delete 2; erase 0; append \"q\\\"uote\" 5");
    ASSERT_TRUE(shell->wait_for_output("appended 2 \"q\\\"uote\"\n", kPatience)) << shell->err();
    ASSERT_TRUE(program->wait_for_output("appended 2 q\"uote\n", kPatience)) << program->err();
    EXPECT_THAT(lines_of(shell->out()),
                ElementsAre("appended 3 \"d\"", "renamed 0 \"a 2\"", "replaced 1", "deleted 2",
                            "erased 0", "appended 2 \"q\\\"uote\""));
    EXPECT_THAT(lines_of(program->out()),
                ElementsAre("following main", "appended 3 d", "renamed 0 a 2", "replaced 1",
                            "deleted 2", "erased 0", "appended 2 q\"uote"));
    // A signal ends a script's watch as it ends any command.
    EXPECT_EQ(shell->stop(SIGTERM, kPatience), 128 + SIGTERM);
    EXPECT_THAT(shell->err(), HasSubstr("stopped by SIGTERM"));
    EXPECT_EQ(program->stop(SIGTERM, kPatience), -1);
    EXPECT_TRUE(test_process::poll_until([&] { return place_->followers() <= 1; }, kPatience))
        << "the shell's registration stays after it was stopped";
}

// A change rolled back, or refused as stale, tells nothing; the next one is told.
TEST_P(Feed, AChangeRolledBackOrRefusedIsNeverTold) {
    const std::unique_ptr<Process> shell = watching_shell();
    await_followers(1);
    write("begin; append gone x; rename 0 gone; erase 1; rollback; append kept y");
    ASSERT_TRUE(shell->wait_for_output("appended 3 \"kept\"\n", kPatience)) << shell->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THAT(lines_of(shell->out()), ElementsAre("appended 3 \"kept\""));
}

// The follower's own changes are not told back; another's are, by the index they have with
// the follower's own among them, and afterwards the view is current: a command finds no
// change it was not told of, and a change by an index told acts on the entry it names.
TEST_P(Feed, OwnChangesAreNotToldBackAndAnIndexToldNamesItsEntry) {
    const std::unique_ptr<ZtDbSession> session = open_session();
    ASSERT_TRUE(session);
    ZtDbView view(*session, !session->answers_without_slots());
    ASSERT_TRUE(view.subscribe().ok());
    std::uint64_t index = 0;
    ASSERT_TRUE(view.append("mine", "m", index).ok());
    ASSERT_TRUE(view.rename(0, "a 2").ok());
    write("append theirs t; erase 1");
    const std::vector<ZtDbView::Change> changes =
        take_until(view, [](const std::vector<ZtDbView::Change>& got) { return got.size() >= 2; });
    std::vector<std::string> told;
    for (const ZtDbView::Change& change : changes) {
        told.push_back(shown(change));
    }
    EXPECT_THAT(told, ElementsAre("appended 4 theirs", "erased 1"));
    std::uint64_t count = 0;
    const ZtDbView::Answer counted = view.count(count);
    EXPECT_TRUE(counted.ok());
    EXPECT_FALSE(counted.reloaded) << "the view was current";
    EXPECT_EQ(count, 4U);
    // Index 2 is "mine" now: "b" went.
    EXPECT_TRUE(view.rename(2, "mine 2").ok());
    const test_process::Result names =
        test_process::run(Command({ZTDB_SHELL_PATH, place_->target(), "-c", "names"}), 60);
    EXPECT_EQ(names.out, "\"a 2\"\n\"c\"\n\"mine 2\"\n\"theirs\"\n");
}

// A change of many entries at once, or of the table itself, is told as one reload with the
// table's count; the changes after it are told one by one again. (Each is written once the
// one before was told: changes that come together may be told as one reload.)
TEST_P(Feed, AChangeOfTheWholeTableIsToldAsOneReloadWithTheCount) {
    const std::unique_ptr<Process> shell = watching_shell();
    await_followers(1);
    const std::pair<const char*, const char*> steps[] = {
        {"set-name other", "reloaded (3 entries)\n"},
        {"append d 4", "appended 3 \"d\"\n"},
        {"resize 0", "reloaded (0 entries)\n"},
        {"append e 5", "appended 0 \"e\"\n"},
    };
    for (const auto& step : steps) {
        // After the rename the table goes by its new name.
        write(step.first, step.first == steps[0].first
                              ? std::vector<std::string>()
                              : std::vector<std::string>{"--table", "other"});
        ASSERT_TRUE(shell->wait_for_output(step.second, kPatience)) << step.first << "\n"
                                                                    << shell->out() << shell->err();
    }
    EXPECT_THAT(lines_of(shell->out()), ElementsAre("reloaded (3 entries)", "appended 3 \"d\"",
                                                    "reloaded (0 entries)", "appended 0 \"e\""));
}

// A view that another client's change made stale is reloaded as it starts following, and
// says so; a view of a table that is not there yet tells of its making.
TEST_P(Feed, AStaleViewIsReloadedAtTheStartAndAMissingTableIsWaitedFor) {
    const std::unique_ptr<ZtDbSession> session = open_session();
    ASSERT_TRUE(session);
    ZtDbView view(*session, !session->answers_without_slots());
    write("append d 4");
    const ZtDbView::Answer subscribed = view.subscribe();
    ASSERT_TRUE(subscribed.ok()) << subscribed.message;
    EXPECT_TRUE(subscribed.reloaded);
    EXPECT_EQ(subscribed.slots, 4U);

    const std::unique_ptr<Process> shell = watching_shell({"--table", "later"});
    ASSERT_TRUE(test_process::poll_until(
        [&] { return shell->err().find("the table is not made yet") != std::string::npos; },
        kPatience))
        << shell->err();
    write("append first 1; append second 2", {"--table", "later"});
    ASSERT_TRUE(shell->wait_for_output("\n", kPatience)) << shell->err();
    write("append third 3", {"--table", "later"});
    ASSERT_TRUE(shell->wait_for_output("appended 2 \"third\"\n", kPatience)) << shell->err();
    EXPECT_THAT(shell->out(), HasSubstr("reloaded ("));
}

std::vector<Engine> engines() {
    std::vector<Engine> all = {Engine{"SQLite", [] { return std::make_unique<FilePlace>(); }}};
#ifdef ZTDB_TEST_WITH_POSTGRES
    all.push_back(Engine{"PostgreSQL", [] { return std::make_unique<ServerPlace>(); }});
#endif
    return all;
}

INSTANTIATE_TEST_SUITE_P(Engines, Feed, testing::ValuesIn(engines()),
                         [](const testing::TestParamInfo<Engine>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// The shell's watch itself.

class WatchCommand : public testing::Test {
protected:
    test_process::Result shell(const std::string& script) {
        return test_process::run(Command({ZTDB_SHELL_PATH, place_.path(), "-c", script}), 60);
    }
    FilePlace place_;
};

// watch ends after its SECONDS with status 0, leaves the shell's view current, and refuses
// an argument that is no number of seconds and a transaction open.
TEST_F(WatchCommand, EndsAfterItsSecondsAndRefusesWhatItCannotDo) {
    ASSERT_EQ(shell("append a 1").status, 0);
    const test_process::Result waited = shell("watch 0.5; count");
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_GE(waited.seconds, 0.5);
    EXPECT_EQ(waited.out, "1\n");
    EXPECT_EQ(waited.err, "");
    struct Refused {
        const char* script;
        const char* said;
    };
    for (const Refused& refused :
         {Refused{"watch soon", "\"soon\" is not a number of seconds"},
          Refused{"watch 1.2345678", "is not a number of seconds"},
          Refused{"watch 99999999999", "is not a number of seconds"},
          Refused{"begin; watch 1; rollback", "cannot watch inside a transaction"}}) {
        const test_process::Result ran = shell(refused.script);
        EXPECT_EQ(ran.status, 1) << refused.script;
        EXPECT_THAT(ran.err, HasSubstr(refused.said)) << refused.script;
    }
}

// ---------------------------------------------------------------------------------------
// SQLite: what moves a file under its follower.

class FeedFile : public Feed {};

// A checkpoint that empties the write-ahead log and a vacuum that rewrites the file lose no
// change and tell none of their own.
TEST_P(FeedFile, ACheckpointAndAVacuumLoseNothingAndTellNothing) {
    const std::unique_ptr<Process> shell = watching_shell();
    await_followers(1);
    write("append d 4");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(place_->target().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    write("append e 5; erase 0");
    write("vacuum");
    write("rename 0 z");
    ASSERT_TRUE(shell->wait_for_output("renamed 0 \"z\"\n", kPatience))
        << shell->out() << shell->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THAT(lines_of(shell->out()),
                ElementsAre("appended 3 \"d\"", "appended 4 \"e\"", "erased 0", "renamed 0 \"z\""));
}

// A file deleted, or replaced by another, under the follower ends the following with the
// reason: its connection holds the old file, which nobody else writes.
TEST_P(FeedFile, AFileDeletedOrReplacedEndsTheWatchWithTheReason) {
    struct Case {
        const char* what;
        const char* said;
    };
    for (const Case& c : {Case{"deleted", "was deleted under the watch"},
                          Case{"replaced", "was replaced by another file under the watch"}}) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<Process> shell = watching_shell();
        await_followers(1);
        const std::string path = place_->target();
        if (std::string(c.what) == "deleted") {
            ASSERT_EQ(std::remove(path.c_str()), 0);
            std::remove((path + "-wal").c_str());
            std::remove((path + "-shm").c_str());
        } else {
            const std::string other = path + ".new";
            ASSERT_EQ(
                test_process::run(Command({ZTDB_SHELL_PATH, other, "-c", "append x 1"}), 60).status,
                0);
            ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
        }
        EXPECT_EQ(shell->wait(kPatience), 2) << shell->err();
        EXPECT_THAT(shell->err(), HasSubstr(c.said));
        write("append a 1; append b 2; append c 3; resize 3");
    }
}

// A follower that cannot write the file, so cannot register, still hears of each change:
// as a reload with the count.
// Nothing tells when such a follower is ready, so entries are appended until one is told: a
// change before the following began is found at its start instead.
TEST_P(FeedFile, AFollowerOpenedReadOnlyHearsOfChangesAsReloads) {
    const std::unique_ptr<Process> shell = watching_shell({"--read-only"});
    int entries = 3;
    bool told = false;
    for (int attempt = 0; attempt < 20 && !told; ++attempt) {
        write("append more " + std::to_string(++entries));
        told = shell->wait_for_output("reloaded (" + std::to_string(entries) + " entries)\n", 1);
    }
    EXPECT_TRUE(told) << shell->err();
    write("append last " + std::to_string(++entries));
    EXPECT_TRUE(
        shell->wait_for_output("reloaded (" + std::to_string(entries) + " entries)\n", kPatience))
        << shell->err();
}

INSTANTIATE_TEST_SUITE_P(
    Engines, FeedFile,
    testing::Values(Engine{"SQLite", [] { return std::make_unique<FilePlace>(); }}),
    [](const testing::TestParamInfo<Engine>& info) { return std::string(info.param.name); });

#ifdef ZTDB_TEST_WITH_POSTGRES
// ---------------------------------------------------------------------------------------
// PostgreSQL: transactions that meet the follower's registration, and late commits.

class FeedServer : public Feed {
protected:
    // A shell reading its commands from a pipe, as a writer mid-transaction.
    std::unique_ptr<Process> writer() {
        return std::make_unique<Process>(Command({ZTDB_SHELL_PATH, place_->target()}).live_input());
    }
};

// A transaction under way as the follower registers, whose statements see no follower and
// so tell nothing, is found out once it ends: one reload with the right count, never a
// silent gap. Whether it wrote before the registration or only read.
TEST_P(FeedServer, ATransactionUnderWayAtTheRegistrationIsNeverMissed) {
    struct Case {
        const char* before;
        const char* after;
    };
    int entries = 3;
    for (const Case& c : {Case{"begin\nappend early x\n", "commit\n"},
                          Case{"begin\ncount\n", "append late x\ncommit\n"}}) {
        SCOPED_TRACE(c.before);
        const std::unique_ptr<Process> writing = writer();
        ASSERT_TRUE(writing->ask(c.before, kPatience));
        ASSERT_TRUE(
            writing->wait_for_output(std::string(c.before).find("append") != std::string::npos
                                         ? "appended entry"
                                         : "\n" + std::to_string(entries) + "\n",
                                     kPatience));
        const std::unique_ptr<Process> shell = watching_shell();
        await_followers(1);
        ++entries;
        ASSERT_TRUE(writing->send(c.after));
        EXPECT_EQ(writing->finish(kPatience), 0) << writing->err();
        // Told as a reload, or, when it committed before the follower read the table it
        // starts from, said as the follower starts.
        const std::string count = std::to_string(entries);
        ASSERT_TRUE(test_process::poll_until(
            [&] {
                return shell->out().find("reloaded (" + count + " entries)\n") !=
                           std::string::npos ||
                       shell->err().find("it was reloaded (" + count + " slots)") !=
                           std::string::npos;
            },
            kPatience))
            << shell->out() << shell->err();
        // And what comes after is told one by one.
        write("append next y");
        ++entries;
        ASSERT_TRUE(shell->wait_for_output(
            "appended " + std::to_string(entries - 1) + " \"next\"\n", kPatience))
            << shell->out() << shell->err();
        shell->stop(SIGTERM, kPatience);
        await_followers(0);
    }
}

// An append that commits after a later one lands before it: every later index moves, which
// no single change tells; the follower tells a reload, its count with both.
TEST_P(FeedServer, AnAppendCommittedAfterALaterOneIsToldAsAReload) {
    const std::unique_ptr<Process> shell = watching_shell();
    await_followers(1);
    const std::unique_ptr<Process> late = writer();
    ASSERT_TRUE(late->ask("begin\nappend late x\n", kPatience));
    ASSERT_TRUE(late->wait_for_output("appended entry", kPatience));
    write("append early y");
    ASSERT_TRUE(shell->wait_for_output("appended 3 \"early\"\n", kPatience)) << shell->err();
    ASSERT_TRUE(late->send("commit\n"));
    EXPECT_EQ(late->finish(kPatience), 0) << late->err();
    ASSERT_TRUE(shell->wait_for_output("reloaded (5 entries)\n", kPatience)) << shell->err();
}

// A load sends its rows at once: its followers hear of it as one reload.
TEST_P(FeedServer, ALoadIsToldAsOneReload) {
    const std::unique_ptr<Process> shell = watching_shell();
    await_followers(1);
    test_files::TempDir dir;
    std::string lines;
    for (int i = 0; i < 300; ++i) {
        lines += "n" + std::to_string(i) + "\tp\n";
    }
    test_files::write_file(dir.file("rows.tsv"), lines);
    // The append once the load was told: changes that come together may be told as one.
    write("load-file \"" + dir.file("rows.tsv") + "\"");
    ASSERT_TRUE(shell->wait_for_output("reloaded (303 entries)\n", kPatience)) << shell->err();
    write("append after z");
    ASSERT_TRUE(shell->wait_for_output("appended 303 \"after\"\n", kPatience)) << shell->err();
    EXPECT_THAT(lines_of(shell->out()),
                ElementsAre("reloaded (303 entries)", "appended 303 \"after\""));
}

INSTANTIATE_TEST_SUITE_P(
    Engines, FeedServer,
    testing::Values(Engine{"PostgreSQL", [] { return std::make_unique<ServerPlace>(); }}),
    [](const testing::TestParamInfo<Engine>& info) { return std::string(info.param.name); });
#endif

} // namespace
