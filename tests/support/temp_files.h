// Files for tests that run real databases and programs: a temporary folder removed with
// everything in it, and whole-file reads and writes.
#ifndef ZTDB_TESTS_SUPPORT_TEMP_FILES_H
#define ZTDB_TESTS_SUPPORT_TEMP_FILES_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_files {

// A fresh folder under the system's temporary folder, removed with everything in it, even
// when a test took its permissions away.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ztdb-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a temporary folder";
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What a program run as a subprocess left: its exit status (-1 when it did not exit) and
// its standard output and error.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` through /bin/sh with its standard output and error sent to the files
// `out` and `err` (the command line redirects its input itself), and collects them.
inline ProgramRun run_collecting(const std::string& command, const std::string& out,
                                 const std::string& err) {
    const int raw = std::system((command + " > '" + out + "' 2> '" + err + "'").c_str());
    ProgramRun result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

} // namespace test_files

#endif
