// Reads a library header so that tests can check what stands on a reported line.
#ifndef ZTDB_TESTS_HEADER_LINES_H
#define ZTDB_TESTS_HEADER_LINES_H

#include <fstream>
#include <string>
#include <vector>

namespace ztdb_test {

// The lines of the file at `path`; line n is element n - 1. Empty when it cannot be read.
inline std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text of line `line` (counted from 1), or "" outside the file.
inline std::string line_text(const std::vector<std::string>& lines, int line) {
    return line >= 1 && static_cast<std::size_t>(line) <= lines.size() ? lines[line - 1] : "";
}

} // namespace ztdb_test

#endif
