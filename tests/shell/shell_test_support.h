// Helpers of the shell's tests: the shell run as a program of its own on a script, and a
// way to run it as the unprivileged user. The databases they point it at are SQLite files,
// read back through sqlite_test_support.h.
#ifndef ZTDB_TESTS_SHELL_SHELL_TEST_SUPPORT_H
#define ZTDB_TESTS_SHELL_SHELL_TEST_SUPPORT_H

#include "sqlite_test_support.h"

#include <process_runner.h>

#include <string>

#include <unistd.h>

namespace shell_test {

using ShellRun = test_process::Result;
using test_process::Command;

// How long one run of the shell may take before it counts as a hang and is killed.
constexpr double kShellSeconds = 60;

// The shell's path quoted for /bin/sh.
inline std::string quoted_shell() {
    return "'" + std::string(ZTDB_SHELL_PATH) + "'";
}

// A command prefix that runs a program as the unprivileged user: empty when the tests do
// not run as root, setpriv or runuser when they do. Empty `reason` means usable.
inline std::string unprivileged_prefix(std::string& reason) {
    reason.clear();
    if (geteuid() != 0) {
        return "";
    }
    const auto works = [](const std::string& line) {
        return test_process::run(Command::sh(line + " >/dev/null 2>&1"), kShellSeconds).status == 0;
    };
    for (const char* prefix :
         {"setpriv --reuid=65534 --regid=65534 --clear-groups ", "runuser -u nobody -- "}) {
        if (!works(std::string(prefix) + "true")) {
            continue;
        }
        // The shell itself must be reachable for that user: a build folder under a closed
        // home folder is not.
        if (works(prefix + quoted_shell() + " --help")) {
            return prefix;
        }
        reason = std::string("the unprivileged user cannot run ") + ZTDB_SHELL_PATH +
                 " (a folder on its path is closed to it)";
        return "";
    }
    reason = "running as root, and neither setpriv nor runuser can switch to an unprivileged user";
    return "";
}

// Runs the shell with `arguments` (already quoted for /bin/sh) and `script` on its standard
// input, through `prefix` (see unprivileged_prefix).
inline ShellRun run_shell(const std::string& arguments, const std::string& script,
                          const std::string& prefix = "") {
    return test_process::run(Command::sh(prefix + quoted_shell() + " " + arguments).input(script),
                             kShellSeconds);
}

} // namespace shell_test

#endif
