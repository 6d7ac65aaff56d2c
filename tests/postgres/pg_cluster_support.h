// Helpers of the tests that run against a deployment of tools/pg-cluster.sh (a pooler, a
// replicated pair, a managed formation), which the test binary's CTest fixture started: the
// facts of its URI file, the actions that change it, and shells run as programs of their own,
// several at once, each bounded in time.
#ifndef ZTDB_TESTS_POSTGRES_PG_CLUSTER_SUPPORT_H
#define ZTDB_TESTS_POSTGRES_PG_CLUSTER_SUPPORT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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
        const char* file = std::getenv("ZTDB_PG_CLUSTER_FILE");
        if (file == nullptr) {
            c.unavailable = "ZTDB_PG_CLUSTER_FILE is not set (run the tests through ctest)";
            return c;
        }
        c.file = file;
        std::ifstream in(file);
        std::string line;
        if (!std::getline(in, line)) {
            c.unavailable = std::string("no cluster: ") + file + " is missing";
            return c;
        }
        if (line.rfind("unavailable:", 0) == 0) {
            c.unavailable = line;
            return c;
        }
        do {
            std::istringstream words(line);
            std::string key;
            std::string value;
            words >> key >> value;
            c.facts[key] = value;
        } while (std::getline(in, line));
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

/// `uri` with its database (the path after the hosts) replaced by `database`, its query kept.
inline std::string with_database(const std::string& uri, const std::string& database) {
    const std::size_t slash = uri.find('/', uri.find("://") + 3);
    const std::size_t query = uri.find('?', slash);
    return uri.substr(0, slash) + "/" + database +
           (query != std::string::npos ? uri.substr(query) : std::string());
}

/// A program run in the background with its input from a file (or /dev/null) and its output
/// and error into files of its own; waited for with a bound, and killed past it.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
            const std::string& input = "/dev/null")
        : out_(out), err_(err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> words = argv;
        std::vector<char*> args;
        for (std::string& word : words) {
            args.push_back(word.data());
        }
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start " << argv[0];
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            int ignored = 0;
            waitpid(pid_, &ignored, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// Waits up to `seconds` for the program to end; its exit status, or -1 when it did not
    /// exit by itself in time (it is then killed).
    int wait(double seconds) {
        if (pid_ <= 0) {
            return -1;
        }
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        int status = 0;
        while (!done_) {
            const pid_t ended = waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                done_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                done_ = true;
                status_ = -1;
                ADD_FAILURE() << "a program ran past " << seconds << " s and was killed";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    std::string out() const { return read(out_); }
    std::string err() const { return read(err_); }

    /// The whole of the file at `path` ("" when it cannot be read).
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

/// Runs `tools/pg-cluster.sh ACTION FILE` on the fixture's cluster; answers its exit status.
inline int act(const std::string& action, const std::string& out, const std::string& err,
               double seconds = 120) {
    Program script({"/bin/bash", ZTDB_PG_CLUSTER_SCRIPT, action, cluster().file}, out, err);
    return script.wait(seconds);
}

} // namespace pg_cluster

#endif
