// Many writers and several followers of one table: 32 shell processes append entries of
// their own and rename entries of their own, some in transactions they roll back, while 4
// views in this process follow the table. Each follower keeps its own copy of the table's
// names from what it is told (a reload is read again through the follower's own view), so
// that a change lost, told twice or told though rolled back leaves a copy that is not the
// table as committed, or a name it never held.
#include <process_runner.h>
#include <temp_files.h>

#include <ztdbregistry_i.h>
#include <ztdbview_i.h>

#include <gtest/gtest.h>

#ifdef ZTDB_TEST_WITH_POSTGRES
#include "pg_own_server.h"
#include "pg_test_support.h"
#endif

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using test_process::Command;
using test_process::Process;

namespace {

constexpr int kWriters = 32;
constexpr int kFollowers = 4;
// Per writer: its appends, a rename of one of its own seed entries after every
// kRenameEvery of them, and two transactions rolled back.
constexpr int kRenameEvery = 5;

struct Engine {
    const char* name;
    int appends_per_writer;
};

void PrintTo(const Engine& engine, std::ostream* out) {
    *out << engine.name;
}

std::unique_ptr<ZtDbSession> open_session(const std::string& target) {
    ZtDbSession::Options options;
    options.slots_on_demand = true;
    std::string error;
    ZtResult::CodeID code = ZtResult::OK;
    std::unique_ptr<ZtDbSession> session =
        ZtDbRegistry::instance().open(target, options, error, code);
    EXPECT_TRUE(session) << error;
    return session;
}

// The names of the table as `view` answers them now; `reloaded` says whether the view found
// changes it had not been told of first.
std::vector<std::string> names_of(ZtDbView& view, bool& reloaded) {
    std::vector<std::string> names;
    const ZtDbView::Answer visited =
        view.visit([&](std::uint64_t, const ZtDbItemKey* key, const std::string& name) {
            if (key != nullptr) {
                names.push_back(name);
            }
        });
    EXPECT_TRUE(visited.ok()) << visited.message;
    reloaded = visited.reloaded;
    return names;
}

// A view following the table, with the copy of its names it keeps from what it is told.
struct Follower {
    std::unique_ptr<ZtDbSession> session;
    std::unique_ptr<ZtDbView> view;
    std::vector<std::string> names;
    bool relist = false; ///< a reload was told: the names are read again
    long told = 0;       ///< changes told one by one
    long reloads = 0;
    std::vector<std::string> faults; ///< what the follower was told that cannot be
    std::set<std::string> appended;  ///< every name told appended, to find one told twice

    void fault(const std::string& what) {
        if (faults.size() < 10) {
            faults.push_back(what);
        }
    }
    void take() {
        std::vector<ZtDbView::Change> changes;
        const ZtDbView::Answer taken = view->take_changes(changes);
        EXPECT_TRUE(taken.ok()) << taken.message;
        using Kind = ZtDbView::Change::Kind;
        for (const ZtDbView::Change& change : changes) {
            if (change.name.rfind("rb", 0) == 0) {
                fault("told a change rolled back: " + change.name);
            }
            switch (change.kind) {
            case Kind::APPENDED:
                ++told;
                if (!appended.insert(change.name).second) {
                    fault("told twice: appended " + change.name);
                }
                if (!relist && std::find(names.begin(), names.end(), change.name) != names.end()) {
                    fault("told appended though shown already: " + change.name);
                }
                if (!relist && change.index != names.size()) {
                    fault("appended " + change.name + " at " + std::to_string(change.index) +
                          " of " + std::to_string(names.size()));
                }
                if (!relist) {
                    names.insert(names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                     change.index, names.size())),
                                 change.name);
                }
                break;
            case Kind::RENAMED:
                ++told;
                if (!relist) {
                    if (change.index >= names.size()) {
                        fault("renamed " + std::to_string(change.index) + " of " +
                              std::to_string(names.size()));
                    } else {
                        names[change.index] = change.name;
                    }
                }
                break;
            case Kind::RELOADED:
                ++reloads;
                relist = true;
                break;
            default:
                fault("told a change nobody made, of kind " +
                      std::to_string(static_cast<int>(change.kind)));
            }
        }
        // The names after a reload are the view's, read through it; when that read found
        // changes first, they come as another reload at the next take.
        if (relist) {
            bool again = false;
            names = names_of(*view, again);
            relist = again;
            for (const std::string& name : names) {
                if (name.rfind("rb", 0) == 0) {
                    fault("a reload showed a change rolled back: " + name);
                }
            }
        }
    }
};

class FeedManyWriters : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
#ifdef ZTDB_TEST_WITH_POSTGRES
        if (std::string(GetParam().name) == "PostgreSQL") {
            ZTDB_REQUIRE_SERVER();
            server_ = std::make_unique<pg_test::OwnServer>();
            ASSERT_EQ(server_->unavailable(), "");
            target_ = server_->uri();
            return;
        }
#endif
        target_ = dir_.file("many.db");
    }

    test_files::TempDir dir_;
    std::string target_;
#ifdef ZTDB_TEST_WITH_POSTGRES
    std::unique_ptr<pg_test::OwnServer> server_;
#endif
};

// Every committed change reaches every follower once, one by one or within a reload that
// the follower then reads; no rolled-back change is ever told or shown.
TEST_P(FeedManyWriters, EveryCommittedChangeIsToldOnceOrCoveredByAReload) {
    const int appends = GetParam().appends_per_writer;
    const int seeds_per_writer = appends / kRenameEvery;
    // The entries each writer renames lead the table: the same indexes in every view,
    // whatever the others append meanwhile.
    std::string seeds;
    for (int i = 0; i < kWriters * seeds_per_writer; ++i) {
        seeds += "append seed" + std::to_string(i) + " s\n";
    }
    ASSERT_EQ(test_process::run(Command({ZTDB_SHELL_PATH, target_}).input(seeds), 60).status, 0);

    std::vector<Follower> followers(kFollowers);
    for (Follower& follower : followers) {
        follower.session = open_session(target_);
        ASSERT_TRUE(follower.session);
        follower.view = std::make_unique<ZtDbView>(*follower.session,
                                                   !follower.session->answers_without_slots());
        const ZtDbView::Answer subscribed = follower.view->subscribe();
        ASSERT_TRUE(subscribed.ok()) << subscribed.message;
        bool reloaded = false;
        follower.names = names_of(*follower.view, reloaded);
        ASSERT_FALSE(reloaded);
        ASSERT_EQ(follower.names.size(), static_cast<std::size_t>(kWriters * seeds_per_writer));
    }

    long committed = 0;
    long rolled_back = 0;
    std::vector<std::unique_ptr<Process>> writers;
    for (int w = 0; w < kWriters; ++w) {
        std::string script;
        for (int i = 0; i < appends; ++i) {
            const std::string tag = std::to_string(w) + "-" + std::to_string(i);
            script += "append w" + tag + " p\n";
            ++committed;
            if ((i + 1) % kRenameEvery == 0) {
                const int seed = w * seeds_per_writer + i / kRenameEvery;
                script += "rename " + std::to_string(seed) + " r" + tag + "\n";
                ++committed;
            }
        }
        // Transactions rolled back after the writer's committed changes (while others still
        // write theirs): one with an append and a rename, one with an append alone (after
        // a rollback, a view refuses changes by index once another client appends).
        const std::string tag = std::to_string(w);
        script += "begin\nappend rb" + tag + "-0 x\nrename " +
                  std::to_string(w * seeds_per_writer) + " rb" + tag + "-r\nrollback\n";
        script += "begin\nappend rb" + tag + "-1 x\nrollback\n";
        rolled_back += 3;
        writers.push_back(
            std::make_unique<Process>(Command({ZTDB_SHELL_PATH, target_}).input(script)));
    }

    // Follows until every writer has ended, then until the followers are quiet for a
    // moment (bounded).
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    auto quiet_since = std::chrono::steady_clock::time_point::max();
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> ready;
        for (const Follower& follower : followers) {
            ready.push_back(pollfd{follower.view->descriptor(), POLLIN, 0});
        }
        const int woken = poll(ready.data(), ready.size(), 50);
        for (std::size_t f = 0; f < followers.size(); ++f) {
            if ((ready[f].revents & POLLIN) != 0 || followers[f].relist) {
                followers[f].take();
            }
        }
        bool running = false;
        for (const std::unique_ptr<Process>& writer : writers) {
            running = !writer->ended() || running;
        }
        const auto now = std::chrono::steady_clock::now();
        if (running || woken > 0) {
            quiet_since = std::chrono::steady_clock::time_point::max();
        } else if (quiet_since == std::chrono::steady_clock::time_point::max()) {
            quiet_since = now;
        } else if (now - quiet_since > std::chrono::milliseconds(700)) {
            break;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int w = 0; w < kWriters; ++w) {
        Process& writer = *writers[static_cast<std::size_t>(w)];
        EXPECT_EQ(writer.wait(10), 0) << "writer " << w << ":\n"
                                      << writer.err() << writer.out().substr(0, 2000);
    }

    // The table as committed, read by a view of its own.
    const std::unique_ptr<ZtDbSession> session = open_session(target_);
    ASSERT_TRUE(session);
    ZtDbView check(*session, !session->answers_without_slots());
    bool reloaded = false;
    const std::vector<std::string> table = names_of(check, reloaded);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(kWriters * (seeds_per_writer + appends)));

    for (std::size_t f = 0; f < followers.size(); ++f) {
        Follower& follower = followers[f];
        SCOPED_TRACE("follower " + std::to_string(f));
        EXPECT_EQ(follower.faults, std::vector<std::string>());
        EXPECT_TRUE(follower.names == table)
            << "the follower's copy is not the table: " << follower.names.size() << " names of "
            << table.size();
        std::printf("%s, follower %zu: %ld changes committed by %d writers (%ld rolled back) "
                    "in %.2f s; %ld told one by one, %ld reloads\n",
                    GetParam().name, f, committed, kWriters, rolled_back, seconds, follower.told,
                    follower.reloads);
        RecordProperty("follower" + std::to_string(f), std::to_string(follower.told) + " told, " +
                                                           std::to_string(follower.reloads) +
                                                           " reloads");
    }
    RecordProperty("committed", std::to_string(committed));
    RecordProperty("seconds", std::to_string(seconds));
}

std::vector<Engine> engines() {
    std::vector<Engine> all = {Engine{"SQLite", 20}};
#ifdef ZTDB_TEST_WITH_POSTGRES
    all.push_back(Engine{"PostgreSQL", 40});
#endif
    return all;
}

INSTANTIATE_TEST_SUITE_P(Engines, FeedManyWriters, testing::ValuesIn(engines()),
                         [](const testing::TestParamInfo<Engine>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
