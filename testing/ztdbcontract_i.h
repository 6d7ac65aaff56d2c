/// @file
/// The contract kit's places and targets: what the contract suites (ztdbtablecontract_i.h,
/// ztdbshellcontract_i.h) are run over. A module developer describes an engine as a
/// ZtDbContractTarget (its name, how to make a fresh database for one case, and why it
/// cannot be tried here, if so) and instantiates the suites with it, or takes every
/// registered engine with ztdb_contract_registered_targets(); the engine must be
/// registered (ZtDbRegistry), as the cases open every database through the registry, and
/// the shell through its own, as a tool would. What an engine offers beyond the contract's
/// core (keeping what it stored, transactions, messages, several tables) is found by trying
/// it (ztdb_contract_offers()): a case that needs what the engine lacks is skipped, saying
/// so, and what it does offer is held to the contract.
#ifndef ZTDBCONTRACT_I_H
#define ZTDBCONTRACT_I_H

#include <ztdbregistry_i.h>
#include <ztdbsession_i.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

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

    /// Another client's hold on the place's database, let go when destroyed (see
    /// hold_write_lock()).
    class Hold {
    public:
        virtual ~Hold() = default;
    };
    /// A change the database itself is made to refuse (see refuse()).
    enum class Refusal {
        DELETING,        ///< deleting an entry of the name
        INSERTING,       ///< storing an entry of the name
        DELETING_ENDING, ///< deleting one, ending the transaction it met where the engine can
    };

    /// What the registry opens for the case's database (a path, a URI).
    virtual std::string target() const = 0;
    /// A target of the engine that cannot be opened (a missing file, a closed port), with
    /// unreachable_options(); empty, the default, for an engine that opens whatever it is
    /// named (the cases of a failed open are then skipped).
    virtual std::string unreachable() const { return std::string(); }
    /// The shell's options for unreachable(): those that keep it from being created.
    virtual std::string unreachable_options() const { return std::string(); }
    /// Makes another client take the lock a writer of the case's table waits for, held
    /// until the answer is destroyed; null, the default, for an engine without such locks
    /// (the cases of a writer kept waiting are then skipped).
    virtual std::unique_ptr<Hold> hold_write_lock() const { return nullptr; }
    /// Makes the database itself refuse `what` for entries named `name` (a trigger, a
    /// rule), with a reason that holds "NAME must stay"; false, the default, when the
    /// engine cannot be made to (the cases of a refusal part-way are then skipped).
    virtual bool refuse(Refusal what, const std::string& name) const {
        (void)what;
        (void)name;
        return false;
    }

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
/// `prefix` in front (empty for the engine of plain paths, "sqlite:" for its scheme). With
/// `files` false, for an engine that takes any name (one in memory, say), the name is only
/// the case's own and none fails to open.
class ZtDbContractFilePlace : public ZtDbContractPlace {
public:
    /// A place whose targets start with `prefix`.
    explicit ZtDbContractFilePlace(std::string prefix = std::string(), bool files = true)
        : prefix_(std::move(prefix)), files_(files) {}
    std::string target() const override { return prefix_ + file("contract.db"); }
    /// A missing file, which --no-create keeps from being made.
    std::string unreachable() const override {
        return files_ ? prefix_ + file("missing.db") : std::string();
    }
    std::string unreachable_options() const override {
        return files_ ? "--no-create" : std::string();
    }

private:
    std::string prefix_;
    bool files_;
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

/// The test-name suffix of a target, for INSTANTIATE_TEST_SUITE_P: its name, with what
/// GoogleTest takes in no name (a '-', a blank) as '_'.
inline std::string ztdb_contract_name(const testing::TestParamInfo<ZtDbContractTarget>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        c = kept ? c : '_';
    }
    return name;
}

/// Skips the case, with the reason, when the target cannot be tried here.
#define ZTDB_CONTRACT_SKIP_UNAVAILABLE(target)                                                     \
    do {                                                                                           \
        const std::string ztdb_why = (target).unavailable ? (target).unavailable() : "";           \
        if (!ztdb_why.empty()) {                                                                   \
            GTEST_SKIP() << ztdb_why;                                                              \
        }                                                                                          \
    } while (false)

/// Skips the case, saying what the engine lacks, unless `offered` (a member of
/// ZtDbContractOffers, say).
#define ZTDB_CONTRACT_NEEDS(offered, lacking)                                                      \
    do {                                                                                           \
        if (!(offered)) {                                                                          \
            GTEST_SKIP() << "the engine " << (lacking);                                            \
        }                                                                                          \
    } while (false)

/// What an engine offers beyond the contract's core, found by trying it on a place of its
/// own (ztdb_contract_offers()). The contract holds an engine to what it offers: one that
/// keeps what it stored must show it to every client, and one with transactions must nest
/// them, roll them back and see its own changes in them.
struct ZtDbContractOffers {
    /// What one session stored, a session opened after it finds: the database outlives
    /// the session (false for one in memory that each session starts empty).
    bool keeps = false;
    /// Transactions (ZtDbFeature::TRANSACTIONS).
    bool transactions = false;
    /// A refusal comes with the database's reason (the session's last_error()); without one
    /// the shell names the code.
    bool messages = false;
    /// The database holds several tables and lists them (ZtDbSession::table_names()).
    bool tables = false;
    /// The space of deleted rows is given back (ZtDbSession::reclaim_space()).
    bool reclaims = false;
    /// The engine tells what moves a table's entries (ZtDbSession::Stand::prefix), so that
    /// another client's appends and changes in place leave a view's indexes as they were;
    /// without it any change of another client may have moved them, and the shell says so.
    bool tells_moves = false;
};

/// Shows what an engine offers in GoogleTest's messages.
inline void PrintTo(const ZtDbContractOffers& offers, std::ostream* out) {
    *out << "keeps " << offers.keeps << ", transactions " << offers.transactions << ", messages "
         << offers.messages << ", tables " << offers.tables << ", reclaims " << offers.reclaims
         << ", tells moves " << offers.tells_moves;
}

/// What `target`'s engine offers, tried once per target on a place of its own; a failure to
/// open it fails the case and offers nothing.
inline const ZtDbContractOffers& ztdb_contract_offers(const ZtDbContractTarget& target) {
    static std::mutex mutex;
    static std::map<std::string, ZtDbContractOffers> found;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto known = found.find(target.name);
    if (known != found.end()) {
        return known->second;
    }
    ZtDbContractOffers offers;
    const std::unique_ptr<ZtDbContractPlace> place =
        target.make ? target.make() : std::unique_ptr<ZtDbContractPlace>();
    if (std::unique_ptr<ZtDbSession> first = place ? place->open() : nullptr) {
        offers.transactions = first->has_feature(ZtDbFeature::TRANSACTIONS);
        ZtObject* object = nullptr;
        first->db().get_object(nullptr, object);
        delete object;
        offers.messages = *first->last_error() != '\0';
        std::vector<std::string> names;
        std::string error;
        offers.tables = first->table_names(names, error).code() != ZtResult::NOT_SUPPORTED;
        std::string report;
        offers.reclaims = first->reclaim_space(report).code() != ZtResult::NOT_SUPPORTED;
        const bool stored = first->table().append_entry(*first->make_entry("kept", ""));
        first.reset();
        const std::unique_ptr<ZtDbSession> second = place->open();
        offers.keeps = stored && second != nullptr && second->table().size() == 1;
        offers.tells_moves = offers.keeps && second->loaded_stand().prefix;
    }
    return found.emplace(target.name, offers).first->second;
}

/// The shell the shell's contract runs: the environment's ZTDB_CONTRACT_SHELL, else the one
/// installed with the package (ZTDB_CONTRACT_SHELL, as ztdb::testing defines it), else
/// `ztdb-shell` found on PATH.
inline std::string ztdb_contract_shell() {
    const char* chosen = std::getenv("ZTDB_CONTRACT_SHELL");
    if (chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
#ifdef ZTDB_CONTRACT_SHELL
    return ZTDB_CONTRACT_SHELL;
#else
    return "ztdb-shell";
#endif
}

/// A target for `engine` that knows nothing of it but what it registered: a place named
/// with its first scheme, a file of the case's own where the engine keeps local files
/// (ZtDbRegistry::Engine::local_files) and a name of the case's own otherwise. An engine
/// that needs more (a server's database per case) gives a target of its own.
inline ZtDbContractTarget ztdb_contract_default_target(const ZtDbRegistry::Engine& engine) {
    if (engine.schemes.empty()) {
        const std::string why =
            "the engine " + engine.name + " has no scheme to name a place by: give it a target";
        return {engine.name, nullptr, [why] { return why; }};
    }
    const std::string scheme = engine.schemes.front();
    const bool files = engine.local_files;
    return {engine.name,
            [scheme, files] { return std::make_unique<ZtDbContractFilePlace>(scheme, files); },
            nullptr};
}

/// Every engine the registry has, those of the libraries ZTDB_ENGINES names loaded first,
/// or those of them the environment's ZTDB_CONTRACT_ENGINES names (separated by ',' or
/// ':'), each as `target_of` makes it from its registration
/// (ztdb_contract_default_target() unless given): for
/// `INSTANTIATE_TEST_SUITE_P(Engines, ZtDbShellContract,
/// testing::ValuesIn(ztdb_contract_registered_targets()), ztdb_contract_name)`. A library
/// that cannot be loaded, or a name no engine has, fails the test program.
inline std::vector<ZtDbContractTarget> ztdb_contract_registered_targets(
    const std::function<ZtDbContractTarget(const ZtDbRegistry::Engine&)>& target_of =
        ztdb_contract_default_target) {
    ZtDbRegistry& registry = ZtDbRegistry::instance();
    std::string error;
    if (!registry.load_from_environment(error).ok()) {
        ADD_FAILURE() << "ZTDB_ENGINES names what cannot be loaded: " << error;
    }
    std::vector<std::string> names = registry.engines();
    if (const char* chosen = std::getenv("ZTDB_CONTRACT_ENGINES")) {
        names.clear();
        std::string list = chosen;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find_first_of(",:", start), list.size());
            if (end > start) {
                names.push_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    std::vector<ZtDbContractTarget> targets;
    for (const std::string& name : names) {
        if (const ZtDbRegistry::Engine* engine = registry.find(name)) {
            targets.push_back(target_of(*engine));
        } else {
            ADD_FAILURE() << "ZTDB_CONTRACT_ENGINES names " << name << ", which no engine is";
        }
    }
    return targets;
}

#endif
