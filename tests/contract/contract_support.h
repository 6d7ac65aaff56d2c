// Helpers of the contract suite: the backends every case runs over, and a fresh place for
// each case's database (a SQLite file in a temporary folder, or a database of its own on
// the test server).
#ifndef ZTDB_TESTS_CONTRACT_SUPPORT_H
#define ZTDB_TESTS_CONTRACT_SUPPORT_H

#include <backend.h>

#include <gtest/gtest.h>
#include <temp_files.h>

#ifdef ZTDB_TEST_WITH_POSTGRES
#include "pg_test_support.h"
#endif

#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

namespace contract {

enum class Kind { SQLITE, SERVER };

inline std::string kind_name(const testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::SQLITE ? "SQLite" : "PostgreSQL";
}

inline void PrintTo(Kind kind, std::ostream* out) {
    *out << (kind == Kind::SQLITE ? "SQLite" : "PostgreSQL");
}

// Why the server cases cannot run here, or empty when they can.
inline std::string server_missing() {
#ifndef ZTDB_TEST_WITH_POSTGRES
    return "built without PostgreSQL support (no libpq found)";
#else
    return pg_test::server().unavailable;
#endif
}

using test_files::TempDir;

// The database and table of one case: a file of its own for SQLite, a database of its own
// on the test server, so that cases never see each other's entries; the table is named
// after the case.
class Place {
public:
    explicit Place(Kind kind) : kind_(kind) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        table_ = std::string(test->name()) + "." + std::to_string(getpid());
        for (char& c : table_) {
            c = c == '/' ? '.' : c;
        }
#ifdef ZTDB_TEST_WITH_POSTGRES
        if (kind == Kind::SERVER) {
            database_ = std::make_unique<pg_test::TempDatabase>();
            target_ = database_->uri();
            return;
        }
#endif
        target_ = dir_.file("contract.db");
    }

    Kind kind() const noexcept {
        return kind_;
    }
    const std::string& target() const noexcept {
        return target_;
    }
    const std::string& table() const noexcept {
        return table_;
    }
    std::string file(const std::string& name) const {
        return dir_.file(name);
    }

    // Opens the place's table through the shell's backend; null, with a test failure, when
    // it cannot be opened.
    std::unique_ptr<ztshell::Backend> open(bool read_only = false) const {
        ztshell::Backend::Options options;
        options.table = table_;
        options.read_only = read_only;
        std::string error;
        ZtResult::CodeID code = ZtResult::OK;
        std::unique_ptr<ztshell::Backend> backend =
            ztshell::open_backend(target_, options, error, code);
        if (!backend) {
            ADD_FAILURE() << "cannot open " << ztshell::masked(target_) << ": " << error;
        }
        return backend;
    }

private:
    Kind kind_;
    TempDir dir_;
#ifdef ZTDB_TEST_WITH_POSTGRES
    std::unique_ptr<pg_test::TempDatabase> database_; // a database of the case's own
#endif
    std::string target_;
    std::string table_;
};

// Skips a server case, with the reason, when no server is at hand.
#define CONTRACT_SKIP_WITHOUT_BACKEND(kind)                                                        \
    do {                                                                                           \
        if ((kind) == ::contract::Kind::SERVER && !::contract::server_missing().empty()) {         \
            GTEST_SKIP() << ::contract::server_missing();                                          \
        }                                                                                          \
    } while (false)

} // namespace contract

#endif
