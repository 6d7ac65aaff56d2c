/// @file
/// The contract kit's places and targets: what the contract suites (ztdbtablecontract_i.h)
/// are run over. A module developer describes an engine as a ZtDbContractTarget (its name,
/// how to make a fresh database for one case, and why it cannot be tried here, if so) and
/// instantiates the suites with it; the engine must be registered (ZtDbRegistry), as the
/// cases open every database through the registry, as a tool would.
#ifndef ZTDBCONTRACT_I_H
#define ZTDBCONTRACT_I_H

#include <ztdbregistry_i.h>
#include <ztdbsession_i.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

/// The database of one case and a folder of its own, removed with it. The table is named
/// after the case, so that cases never see each other's entries.
class ZtDbContractPlace {
public:
    virtual ~ZtDbContractPlace() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ZtDbContractPlace(const ZtDbContractPlace&) = delete;
    ZtDbContractPlace& operator=(const ZtDbContractPlace&) = delete;

    /// What the registry opens for the case's database (a path, a URI).
    virtual std::string target() const = 0;
    /// A target of the engine that cannot be opened (a missing file, a closed port).
    virtual std::string unreachable() const = 0;
    /// Options for a target that must not be created (as for unreachable()).
    virtual std::string unreachable_options() const { return std::string(); }

    /// The case's table.
    const std::string& table() const noexcept { return table_; }
    /// A scratch file in the case's own folder.
    std::string file(const std::string& name) const { return (folder_ / name).string(); }

    /// Opens the case's table through the registry; null, with a test failure, when it
    /// cannot be opened.
    std::unique_ptr<ZtDbSession> open(bool read_only = false) const {
        ZtDbSession::Options options;
        options.table = table_;
        options.read_only = read_only;
        std::string error;
        ZtResult::CodeID code = ZtResult::OK;
        std::unique_ptr<ZtDbSession> session =
            ZtDbRegistry::instance().open(target(), options, error, code);
        if (!session) {
            ADD_FAILURE() << "cannot open " << ZtDbRegistry::instance().masked(target()) << ": "
                          << error;
        }
        return session;
    }

protected:
    ZtDbContractPlace() {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        table_ =
            std::string(test != nullptr ? test->name() : "case") + "." + std::to_string(getpid());
        for (char& c : table_) {
            c = c == '/' ? '.' : c;
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ztdb-contract-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a folder for the case";
        }
        folder_ = pattern;
    }

private:
    std::filesystem::path folder_;
    std::string table_;
};

/// A place for an engine of database files: a file in the case's folder, named with
/// `prefix` in front (empty for the engine of plain paths, "sqlite:" for its scheme).
class ZtDbContractFilePlace : public ZtDbContractPlace {
public:
    /// A place whose targets start with `prefix`.
    explicit ZtDbContractFilePlace(std::string prefix = std::string())
        : prefix_(std::move(prefix)) {}
    std::string target() const override { return prefix_ + file("contract.db"); }
    std::string unreachable() const override { return prefix_ + file("missing.db"); }
    std::string unreachable_options() const override { return "--no-create"; }

private:
    std::string prefix_;
};

/// One engine to hold to the contract.
struct ZtDbContractTarget {
    std::string name;                                         ///< shown in the test names
    std::function<std::unique_ptr<ZtDbContractPlace>()> make; ///< a fresh place per case
    /// Why the engine cannot be tried here (no server, say), or empty when it can; the
    /// cases are then skipped with that reason.
    std::function<std::string()> unavailable;
};

/// Shows a target by its name in GoogleTest's messages.
inline void PrintTo(const ZtDbContractTarget& target, std::ostream* out) {
    *out << target.name;
}

/// The test-name suffix of a target, for INSTANTIATE_TEST_SUITE_P.
inline std::string ztdb_contract_name(const testing::TestParamInfo<ZtDbContractTarget>& info) {
    return info.param.name;
}

/// Skips the case, with the reason, when the target cannot be tried here.
#define ZTDB_CONTRACT_SKIP_UNAVAILABLE(target)                                                     \
    do {                                                                                           \
        const std::string ztdb_why = (target).unavailable ? (target).unavailable() : "";           \
        if (!ztdb_why.empty()) {                                                                   \
            GTEST_SKIP() << ztdb_why;                                                              \
        }                                                                                          \
    } while (false)

#endif
