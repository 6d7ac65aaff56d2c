// The project's targets of the contract kit: every engine the registry has, each with a
// place of its own (a SQLite file in a temporary folder, or a database of its own on the
// test server); an engine without one fails, so that a new engine cannot go untried.
#ifndef ZTDB_TESTS_CONTRACT_SUPPORT_H
#define ZTDB_TESTS_CONTRACT_SUPPORT_H

#include <ztdbcontract_i.h>
#include <ztdbregistry_i.h>

#include <gtest/gtest.h>

#ifdef ZTDB_TEST_WITH_POSTGRES
#include "pg_test_support.h"
#endif

#include <memory>
#include <string>
#include <vector>

namespace contract {

#ifdef ZTDB_TEST_WITH_POSTGRES
// A database of the case's own on the test server.
class ServerPlace : public ZtDbContractPlace {
public:
    std::string target() const override { return database_.uri(); }
    std::string unreachable() const override { return "postgresql://nobody@127.0.0.1:1/nothing"; }

private:
    pg_test::TempDatabase database_;
};
#endif

// A place maker for each engine the project builds, by the engine's name.
inline ZtDbContractTarget target_of(const std::string& engine) {
    if (engine == "sqlite") {
        return {"SQLite", [] { return std::make_unique<ZtDbContractFilePlace>(); }, nullptr};
    }
#ifdef ZTDB_TEST_WITH_POSTGRES
    if (engine == "postgresql") {
        return {"PostgreSQL", [] { return std::make_unique<ServerPlace>(); },
                [] { return pg_test::server().unavailable; }};
    }
#endif
    return {engine, nullptr, [engine] { return std::string(); }};
}

// Every registered engine as a target of the kit.
inline std::vector<ZtDbContractTarget> targets() {
    std::vector<ZtDbContractTarget> all;
    for (const std::string& engine : ZtDbRegistry::instance().engines()) {
        all.push_back(target_of(engine));
    }
    return all;
}

// The engines' targets as the test names show them, for the filters of the CMake list.
inline std::string target_name(const testing::TestParamInfo<ZtDbContractTarget>& info) {
    return info.param.name;
}

} // namespace contract

#endif
