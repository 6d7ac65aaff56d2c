// A throwaway PostgreSQL server of a test's own, for the cases that restart or stop it,
// need many connections, a standby, or a server elsewhere: tools/pg-server.sh
// (ZTDB_PG_SERVER_SCRIPT) run in a temporary folder.
#ifndef ZTDB_TESTS_POSTGRES_PG_OWN_SERVER_H
#define ZTDB_TESTS_POSTGRES_PG_OWN_SERVER_H

#include <process_runner.h>
#include <temp_files.h>

#include <sstream>
#include <string>
#include <vector>

namespace pg_test {

/// A throwaway server of the test's own (tools/pg-server.sh in a temporary folder), for the
/// cases that need many connections or a server elsewhere; stopped and removed with the
/// object. `prefix` runs the script under another command (`ip netns exec NS`), and
/// `listen` is the address to listen on.
class OwnServer {
public:
    explicit OwnServer(const std::vector<std::string>& prefix = {},
                       const std::string& listen = "") {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {"bash", ZTDB_PG_SERVER_SCRIPT, "start", "--dir", dir_.file("pg")});
        if (!listen.empty()) {
            argv.insert(argv.end(), {"--listen", listen});
        }
        argv_prefix_ = prefix;
        const test_process::Result run = test_process::run(test_process::Command(argv), 120);
        std::istringstream words(run.out);
        words >> uri_;
        if (run.status != 0 || uri_.rfind("postgresql://", 0) != 0) {
            unavailable_ = "cannot start a server of the test's own: " + run.err;
        }
    }
    /// A hot standby of `primary`, made with pg_basebackup.
    struct StandbyOf {
        const OwnServer& primary;
    };
    explicit OwnServer(StandbyOf of) {
        const test_process::Result run = test_process::run(
            test_process::Command({"bash", ZTDB_PG_SERVER_SCRIPT, "standby", "--of",
                                   of.primary.dir_.file("pg"), "--dir", dir_.file("pg")}),
            120);
        std::istringstream words(run.out);
        words >> uri_;
        if (run.status != 0 || uri_.rfind("postgresql://", 0) != 0) {
            unavailable_ = "cannot start a standby: " + run.err;
        }
    }
    ~OwnServer() {
        std::vector<std::string> argv = argv_prefix_;
        argv.insert(argv.end(), {"bash", ZTDB_PG_SERVER_SCRIPT, "stop", dir_.file("pg")});
        test_process::run(test_process::Command(argv), 60);
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    const std::string& uri() const noexcept { return uri_; }
    /// Runs `pg-server.sh COMMAND` on this server ("promote", "halt", "restart", "stop");
    /// true when it worked.
    bool control(const std::string& command) const {
        std::vector<std::string> argv = argv_prefix_;
        argv.insert(argv.end(), {"bash", ZTDB_PG_SERVER_SCRIPT, command, dir_.file("pg")});
        return test_process::run(test_process::Command(argv), 60).status == 0;
    }
    /// The lines of the server's log holding `word` ("ERROR:").
    /// The lines of the server's log that hold `word`, one per line.
    std::string log_with(const std::string& word) const {
        std::string found;
        for (const std::string& line :
             test_files::lines_of(test_files::read_file(dir_.file("pg") + "/server.log"))) {
            found += line.find(word) != std::string::npos ? line + "\n" : "";
        }
        return found;
    }
    std::size_t log_lines_with(const std::string& word) const {
        std::size_t count = 0;
        for (const std::string& line :
             test_files::lines_of(test_files::read_file(dir_.file("pg") + "/server.log"))) {
            count += line.find(word) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    /// Why the server did not start, or empty.
    const std::string& unavailable() const noexcept { return unavailable_; }

private:
    test_files::TempDir dir_;
    std::vector<std::string> argv_prefix_;
    std::string uri_;
    std::string unavailable_;
};

} // namespace pg_test

#endif
