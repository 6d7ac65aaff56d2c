// Helpers of the fault tests over a real server: programs run as subprocesses with a bound
// on their time, and the tests' own TCP proxy (tools/netfault/ztdb-fault-proxy) that cuts
// or freezes a connection after a chosen client message.
#ifndef ZTDB_TESTS_SERVER_FAULTS_FAULT_SUPPORT_H
#define ZTDB_TESTS_SERVER_FAULTS_FAULT_SUPPORT_H

#include <temp_files.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fault_test {

using Clock = std::chrono::steady_clock;

/// What a program run by run_program() left.
struct Run {
    int status = -1;        ///< exit status; -1 when killed or not started
    std::string out;        ///< standard output
    std::string err;        ///< standard error
    double seconds = 0;     ///< how long it ran
    bool timed_out = false; ///< killed at the deadline
};

/// Starts `argv` with standard input from `input` (a file; empty: /dev/null) and its
/// output into files under `dir`, with `env` ("NAME=VALUE") added to the environment.
/// Answers the child's pid, or -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& input,
                   const std::string& out, const std::string& err,
                   const std::vector<std::string>& env = {}) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    const int in_fd = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) {
        _exit(127);
    }
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const std::string& setting : env) {
        putenv(const_cast<char*>(setting.c_str()));
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

/// Waits for `pid` at most `timeout` seconds, then kills it; answers its exit status, or -1
/// when it was killed (`timed_out` then says so).
inline int wait_bounded(pid_t pid, double timeout, bool* timed_out = nullptr) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
    int raw = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        if (done < 0) {
            return -1;
        }
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            if (timed_out != nullptr) {
                *timed_out = true;
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/// Runs `argv` to its end, killed after `timeout` seconds, with `script` on its standard
/// input (written into a file under `dir`).
inline Run run_program(const std::vector<std::string>& argv, const std::string& script,
                       const test_files::TempDir& dir, double timeout,
                       const std::vector<std::string>& env = {}) {
    static int serial = 0;
    const std::string stem = dir.file("run" + std::to_string(serial++));
    test_files::write_file(stem + ".in", script);
    Run run;
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, stem + ".in", stem + ".out", stem + ".err", env);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    run.status = wait_bounded(pid, timeout, &run.timed_out);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.out = test_files::read_file(stem + ".out");
    run.err = test_files::read_file(stem + ".err");
    return run;
}

/// The host and port of a postgresql:// URI ("127.0.0.1:5432").
inline std::string host_port(const std::string& uri) {
    const std::size_t at = uri.find('@');
    const std::size_t start = at != std::string::npos ? at + 1 : uri.find("://") + 3;
    return uri.substr(start, uri.find('/', start) - start);
}

/// `uri` with its host and port replaced by 127.0.0.1:`port` (and no TLS, which would hide
/// the messages from the proxy).
inline std::string via_port(const std::string& uri, int port) {
    const std::string hp = host_port(uri);
    std::string result = uri;
    result.replace(result.find(hp), hp.size(), "127.0.0.1:" + std::to_string(port));
    return result + (result.find('?') == std::string::npos ? "?" : "&") + "sslmode=disable";
}

/// The tests' fault proxy, run as a program of its own for as long as this object lives.
class Proxy {
public:
    /// Starts the proxy towards `target` ("HOST:PORT"; empty with --blackhole) with
    /// `options` (its fault options, see the program's header).
    Proxy(const std::string& target, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {ZTDB_PYTHON,   ZTDB_FAULT_PROXY,
                                         "--port-file", dir_.file("port"),
                                         "--stats",     dir_.file("stats"),
                                         "--control",   dir_.file("control"),
                                         "--lifetime",  "300"};
        if (!target.empty()) {
            argv.push_back("--target");
            argv.push_back(target);
        }
        argv.insert(argv.end(), options.begin(), options.end());
        pid_ = spawn(argv, "", dir_.file("proxy.out"), dir_.file("proxy.err"));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (port_ == 0 && Clock::now() < deadline) {
            port_ = std::atoi(test_files::read_file(dir_.file("port")).c_str());
            if (port_ == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (port_ == 0) {
            ADD_FAILURE() << "the fault proxy did not start: "
                          << test_files::read_file(dir_.file("proxy.err"));
        }
    }
    ~Proxy() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_bounded(pid_, 5);
        }
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    int port() const noexcept { return port_; }
    /// Whether the fault fired.
    bool fired() const { return stats().find("fired=1") != std::string::npos; }
    /// The client messages forwarded on each connection so far.
    std::vector<int> messages() const {
        const std::string text = stats();
        const std::size_t at = text.find("messages=");
        std::vector<int> counts;
        const std::string field =
            at == std::string::npos ? "" : text.substr(at + 9, text.find(' ', at) - at - 9);
        std::istringstream list(field);
        for (std::string count; std::getline(list, count, ',');) {
            counts.push_back(std::atoi(count.c_str()));
        }
        return counts;
    }
    /// Sends one control command ("freeze", "pass", "cut", ...); answers the proxy's line.
    std::string control(const std::string& command) const {
        const Run run = run_program({ZTDB_PYTHON, "-c",
                                     "import socket,sys\n"
                                     "s=socket.socket(socket.AF_UNIX)\n"
                                     "s.settimeout(5)\n"
                                     "s.connect(sys.argv[1])\n"
                                     "s.sendall((sys.argv[2]+'\\n').encode())\n"
                                     "print(s.makefile().readline().strip())\n",
                                     dir_.file("control"), command},
                                    "", dir_, 10);
        return run.out;
    }
    std::string stats() const { return test_files::read_file(dir_.file("stats")); }
    /// The round trips counted over every connection so far (a client sending after an
    /// answer of its server), asked of the proxy now; -1 when it does not answer.
    long round_trips() const {
        const std::string answer = control("stats");
        const std::size_t at = answer.find("round_trips=");
        return at == std::string::npos ? -1 : std::atol(answer.c_str() + at + 12);
    }

private:
    test_files::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

/// A shell kept running with its standard input a pipe of the test's, so that the test can
// act between two of its commands.
class LiveShell {
public:
    LiveShell(const std::vector<std::string>& argv, const test_files::TempDir& dir,
              const std::vector<std::string>& env = {})
        : out_(dir.file("live" + std::to_string(serial_) + ".out")),
          err_(dir.file("live" + std::to_string(serial_) + ".err")) {
        ++serial_;
        const std::string fifo = out_ + ".in";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        pid_ = spawn(argv, fifo, out_, err_, env);
        // The writing end opens once the shell has opened the reading one (bounded).
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (input_ < 0 && Clock::now() < deadline) {
            input_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (input_ < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        EXPECT_GE(input_, 0) << "the shell did not open its input";
        if (input_ >= 0) {
            // Writes wait for room again, as on any pipe.
            ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) & ~O_NONBLOCK);
        }
    }
    ~LiveShell() { finish(5); }
    LiveShell(const LiveShell&) = delete;
    LiveShell& operator=(const LiveShell&) = delete;

    void send(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    /// Waits (bounded) until standard output holds `text`.
    bool wait_for_output(const std::string& text, double seconds = 20) const {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            if (out().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    /// Ends the input and waits for the shell at most `seconds`; its status, -1 if killed.
    int finish(double seconds) {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (pid_ > 0) {
            status_ = wait_bounded(pid_, seconds);
            pid_ = -1;
        }
        return status_;
    }
    std::string out() const { return test_files::read_file(out_); }
    std::string err() const { return test_files::read_file(err_); }

private:
    static inline int serial_ = 0;
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = -1;
};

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
        const Run run = run_program(argv, "", scratch_, 120);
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
        const Run run = run_program({"bash", ZTDB_PG_SERVER_SCRIPT, "standby", "--of",
                                     of.primary.dir_.file("pg"), "--dir", dir_.file("pg")},
                                    "", scratch_, 120);
        std::istringstream words(run.out);
        words >> uri_;
        if (run.status != 0 || uri_.rfind("postgresql://", 0) != 0) {
            unavailable_ = "cannot start a standby: " + run.err;
        }
    }
    ~OwnServer() {
        std::vector<std::string> argv = argv_prefix_;
        argv.insert(argv.end(), {"bash", ZTDB_PG_SERVER_SCRIPT, "stop", dir_.file("pg")});
        run_program(argv, "", scratch_, 60);
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    const std::string& uri() const noexcept { return uri_; }
    /// Runs `pg-server.sh COMMAND` on this server ("promote", "halt"); true when it worked.
    bool control(const std::string& command) const {
        std::vector<std::string> argv = argv_prefix_;
        argv.insert(argv.end(), {"bash", ZTDB_PG_SERVER_SCRIPT, command, dir_.file("pg")});
        return run_program(argv, "", scratch_, 60).status == 0;
    }
    /// The lines of the server's log holding `word` ("ERROR:").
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
    test_files::TempDir scratch_;
    std::vector<std::string> argv_prefix_;
    std::string uri_;
    std::string unavailable_;
};

} // namespace fault_test

#endif
