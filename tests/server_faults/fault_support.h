// Helpers of the fault tests over a real server: the tests' own TCP proxy
// (tools/netfault/ztdb-fault-proxy) that cuts or freezes a connection after a chosen client
// message, and the addresses that lead through it. Programs are run by process_runner.h,
// servers of a test's own are pg_own_server.h's.
#ifndef ZTDB_TESTS_SERVER_FAULTS_FAULT_SUPPORT_H
#define ZTDB_TESTS_SERVER_FAULTS_FAULT_SUPPORT_H

#include <process_runner.h>
#include <temp_files.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fault_test {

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
        process_ = std::make_unique<test_process::Process>(test_process::Command(argv));
        test_process::poll_until(
            [&] {
                port_ = std::atoi(test_files::read_file(dir_.file("port")).c_str());
                return port_ != 0;
            },
            10, std::chrono::milliseconds(5));
        if (port_ == 0) {
            ADD_FAILURE() << "the fault proxy did not start: " << process_->err();
        }
    }
    ~Proxy() { process_->stop(SIGTERM, 5); }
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
        return test_process::run(test_process::Command({ZTDB_PYTHON, "-c",
                                                        "import socket,sys\n"
                                                        "s=socket.socket(socket.AF_UNIX)\n"
                                                        "s.settimeout(5)\n"
                                                        "s.connect(sys.argv[1])\n"
                                                        "s.sendall((sys.argv[2]+'\\n').encode())\n"
                                                        "print(s.makefile().readline().strip())\n",
                                                        dir_.file("control"), command}),
                                 10)
            .out;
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
    std::unique_ptr<test_process::Process> process_;
    int port_ = 0;
};

} // namespace fault_test

#endif
