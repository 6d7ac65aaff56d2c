// What the CTest fixtures of the server tests leave for them: a file, named by an
// environment variable, whose lines describe the server or deployment the fixture started,
// or whose first line says why there is none ("unavailable: REASON"); and URIs made from it.
#ifndef ZTDB_TESTS_POSTGRES_PG_FIXTURE_FILE_H
#define ZTDB_TESTS_POSTGRES_PG_FIXTURE_FILE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pg_fixture {

/// The fixture's file: its path and the first two words of each line, or why there is
/// nothing to test against.
struct FixtureFile {
    std::string path;
    std::vector<std::pair<std::string, std::string>> lines;
    std::string unavailable;
};

/// Reads the file named by the environment variable `variable`, which the fixture of
/// `what` ("server", "cluster") writes.
inline FixtureFile read_fixture_file(const char* variable, const std::string& what) {
    FixtureFile file;
    const char* path = std::getenv(variable);
    if (path == nullptr) {
        file.unavailable = std::string(variable) + " is not set (run the tests through ctest)";
        return file;
    }
    file.path = path;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        file.unavailable = "no " + what + ": " + file.path + " is missing";
        return file;
    }
    if (line.rfind("unavailable:", 0) == 0) {
        file.unavailable = line;
        return file;
    }
    do {
        std::istringstream words(line);
        std::pair<std::string, std::string> first_two;
        words >> first_two.first >> first_two.second;
        file.lines.push_back(first_two);
    } while (std::getline(in, line));
    return file;
}

/// Skips the test, saying that the `what` tests are skipped and why, when `reason` (an
/// expression) is not empty.
#define ZTDB_SKIP_IF_UNAVAILABLE(what, reason)                                                     \
    do {                                                                                           \
        if (!(reason).empty()) {                                                                   \
            GTEST_SKIP() << what << " tests skipped: " << (reason);                                \
        }                                                                                          \
    } while (false)

/// `uri` with its database (the path after the hosts) replaced by `database`, its query kept.
inline std::string with_database(const std::string& uri, const std::string& database) {
    const std::size_t slash = uri.find('/', uri.find("://") + 3);
    const std::size_t query = uri.find('?', slash);
    return uri.substr(0, slash) + "/" + database +
           (query != std::string::npos ? uri.substr(query) : std::string());
}

} // namespace pg_fixture

#endif
