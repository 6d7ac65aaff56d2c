// The shell's contract of the kit (ztdbshellcontract_i.h, installed for module developers)
// over every engine the registry has, and what the shell shows of a server's URI.
#include "contract_support.h"

#include <backend.h>
#include <process_runner.h>
#include <ztdbshellcontract_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::Not;

namespace {

using test_process::Command;

constexpr double kShellSeconds = 60;

TEST(ShellServerUri, APasswordIsNeverShown) {
    std::vector<std::string> uris = {
        "postgresql://user:hunter2secret@127.0.0.1:1/db?password=otherpw",
        "postgres://user:hunter2secret@127.0.0.1:1/db?sslmode=disable&password=otherpw"};
#ifdef ZTDB_TEST_WITH_POSTGRES
    // A server that asks for the password and refuses it.
    if (pg_test::server().unavailable.empty()) {
        const std::string& uri = pg_test::server().uri;
        const std::size_t host = uri.find('@') + 1;
        uris.push_back("postgresql://stranger:hunter2secret@" + uri.substr(host) +
                       "?password=otherpw");
    }
#endif
    for (const std::string& uri : uris) {
        const test_process::Result run =
            test_process::run(Command({ztdb_contract_shell(), uri, "-c", "count"}), kShellSeconds);
        EXPECT_EQ(run.status, 3) << uri;
        const std::string said = run.out + run.err;
        EXPECT_THAT(said, HasSubstr("cannot open the database")) << said;
        EXPECT_THAT(said, Not(HasSubstr("hunter2secret")));
        EXPECT_THAT(said, Not(HasSubstr("otherpw")));
    }
}

TEST(ShellServerUri, MaskingKeepsEverythingButThePassword) {
    EXPECT_EQ(ztshell::masked("notes.db"), "notes.db");
#ifdef ZTDB_TEST_WITH_POSTGRES
    const struct {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"postgresql://u:pw@h:5432/db", "postgresql://u:***@h:5432/db"},
        {"postgres://u@h/db?password=pw&sslmode=off", "postgres://u@h/db?password=***&sslmode=off"},
        {"postgresql://u:p%40w@h/db", "postgresql://u:***@h/db"},
        {"postgresql://u@h:1/db", "postgresql://u@h:1/db"},
        {"postgresql:///db?host=/tmp/sock", "postgresql:///db?host=/tmp/sock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ztshell::masked(c.uri), c.shown) << c.uri;
    }
#else
    // Without the server backend nothing of a URI is shown.
    EXPECT_EQ(ztshell::masked("postgresql://u:pw@h:5432/db"), "postgresql://...");
#endif
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Engines, ZtDbShellContract, testing::ValuesIn(contract::targets()),
                         ztdb_contract_name);
