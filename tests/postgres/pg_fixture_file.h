// What the CTest fixtures of the server tests leave for them: a file, named by an
// environment variable, whose lines describe the server or deployment the fixture started,
// or whose first line says why there is none ("unavailable: REASON"); and URIs made from it.
#ifndef ZTDB_TESTS_POSTGRES_PG_FIXTURE_FILE_H
#define ZTDB_TESTS_POSTGRES_PG_FIXTURE_FILE_H

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace pg_fixture {

/// The fixture's file: its path and lines, or why there is nothing to test against.
struct FixtureFile {
    std::string path;
    std::vector<std::string> lines;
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
    for (std::string line; std::getline(in, line);) {
        file.lines.push_back(line);
    }
    if (file.lines.empty()) {
        file.unavailable = "no " + what + ": " + file.path + " is missing";
    } else if (file.lines[0].rfind("unavailable:", 0) == 0) {
        file.unavailable = file.lines[0];
        file.lines.clear();
    }
    return file;
}

/// `uri` with its database (the path after the hosts) replaced by `database`, its query kept.
inline std::string with_database(const std::string& uri, const std::string& database) {
    const std::size_t slash = uri.find('/', uri.find("://") + 3);
    const std::size_t query = uri.find('?', slash);
    return uri.substr(0, slash) + "/" + database +
           (query != std::string::npos ? uri.substr(query) : std::string());
}

} // namespace pg_fixture

#endif
