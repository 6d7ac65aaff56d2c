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
        const pg_fixture::FixtureFile file =
            pg_fixture::read_fixture_file("ZTDB_PG_CLUSTER_FILE", "cluster");
        return Cluster{{file.lines.begin(), file.lines.end()}, file.unavailable, file.path};
    }();
    return found;
}

/// Skips the test, with the reason shown, when the fixture could not start the cluster.
#define ZTDB_REQUIRE_CLUSTER()                                                                     \
    ZTDB_SKIP_IF_UNAVAILABLE("cluster", pg_cluster::cluster().unavailable)

using pg_fixture::with_database;

/// Runs `tools/pg-cluster.sh ACTION FILE` on the fixture's cluster, bounded by `seconds`.
inline test_process::Result act(const std::string& action, double seconds = 120) {
    return test_process::run(
        test_process::Command({"/bin/bash", ZTDB_PG_CLUSTER_SCRIPT, action, cluster().file}),
        seconds);
}

} // namespace pg_cluster

#endif
