// Helpers of the tests that run against a deployment of tools/pg-cluster.sh (a pooler, a
// replicated pair, a managed formation), which the test binary's CTest fixture started: the
// facts of its URI file and the actions that change it.
#ifndef ZTDB_TESTS_POSTGRES_PG_CLUSTER_SUPPORT_H
#define ZTDB_TESTS_POSTGRES_PG_CLUSTER_SUPPORT_H

#include "pg_fixture_file.h"

#include <process_runner.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace pg_cluster {

/// The deployment as its URI file describes it: one "KEY VALUE" line per fact, or the reason
/// why there is none ("unavailable: ...").
struct Cluster {
    std::map<std::string, std::string> facts;
    std::string unavailable;
    std::string file;

    /// The fact `key` (uri, session, transaction, server, node1, node2, dir, kind).
    std::string operator[](const std::string& key) const {
        const auto found = facts.find(key);
        return found != facts.end() ? found->second : std::string();
    }
};

inline const Cluster& cluster() {
    static const Cluster found = [] {
        Cluster c;
        const pg_fixture::FixtureFile file =
            pg_fixture::read_fixture_file("ZTDB_PG_CLUSTER_FILE", "cluster");
        c.unavailable = file.unavailable;
        c.file = file.path;
        for (const std::string& line : file.lines) {
            std::istringstream words(line);
            std::string key;
            std::string value;
            words >> key >> value;
            c.facts[key] = value;
        }
        return c;
    }();
    return found;
}

/// Skips the test, with the reason shown, when the fixture could not start the cluster.
#define ZTDB_REQUIRE_CLUSTER()                                                                     \
    do {                                                                                           \
        if (!pg_cluster::cluster().unavailable.empty()) {                                          \
            GTEST_SKIP() << "cluster tests skipped: " << pg_cluster::cluster().unavailable;        \
        }                                                                                          \
    } while (false)

using pg_fixture::with_database;

/// Runs `tools/pg-cluster.sh ACTION FILE` on the fixture's cluster, bounded by `seconds`.
inline test_process::Result act(const std::string& action, double seconds = 120) {
    return test_process::run(
        test_process::Command({"/bin/bash", ZTDB_PG_CLUSTER_SCRIPT, action, cluster().file}),
        seconds);
}

} // namespace pg_cluster

#endif
