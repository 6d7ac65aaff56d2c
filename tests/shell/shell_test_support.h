// Helpers of the shell's tests: the shell run as a program of its own on a script, and a
// way to run it as the unprivileged user. The databases they point it at are SQLite files,
// read back through sqlite_test_support.h.
#ifndef ZTDB_TESTS_SHELL_SHELL_TEST_SUPPORT_H
#define ZTDB_TESTS_SHELL_SHELL_TEST_SUPPORT_H

#include "sqlite_test_support.h"

#include <temp_files.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace shell_test {

// A command prefix that runs a program as the unprivileged user: empty when the tests do
// not run as root, setpriv or runuser when they do. Empty `reason` means usable.
inline std::string unprivileged_prefix(std::string& reason) {
    reason.clear();
    if (geteuid() != 0) {
        return "";
    }
    // The shell itself must be reachable for that user: a build folder under a closed
    // home folder is not.
    const std::string probe = std::string("'") + ZTDB_SHELL_PATH + "' --help >/dev/null 2>&1";
    for (const char* prefix :
         {"setpriv --reuid=65534 --regid=65534 --clear-groups ", "runuser -u nobody -- "}) {
        if (std::system((std::string(prefix) + "true >/dev/null 2>&1").c_str()) != 0) {
            continue;
        }
        if (std::system((prefix + probe).c_str()) == 0) {
            return prefix;
        }
        reason = std::string("the unprivileged user cannot run ") + ZTDB_SHELL_PATH +
                 " (a folder on its path is closed to it)";
        return "";
    }
    reason = "running as root, and neither setpriv nor runuser can switch to an unprivileged user";
    return "";
}

using ShellRun = test_files::ProgramRun;

// Runs the shell at ZTDB_SHELL_PATH with `arguments` (already quoted for /bin/sh) and
// `script` on its standard input, through `prefix` (see unprivileged_prefix), keeping its
// input and output in `scratch`, a folder of the test's own.
inline ShellRun run_shell(const std::string& scratch, const std::string& arguments,
                          const std::string& script, const std::string& prefix = "") {
    const std::string in = scratch + "/script.in";
    const std::string out = scratch + "/run.out";
    const std::string err = scratch + "/run.err";
    test_files::write_file(in, script);
    return test_files::run_collecting(prefix + "'" + std::string(ZTDB_SHELL_PATH) + "' " +
                                          arguments + " < '" + in + "'",
                                      out, err);
}

} // namespace shell_test

#endif
