// Files of a benchmark process's own in the temporary folder: a scratch database, removed
// with its log files before and after each use, and the files of entry lines that the
// loads read, written once per process and removed at its end.
#ifndef BENCHFILES_H
#define BENCHFILES_H

#include "benchnames.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace bench {

/// "ztdb-bench-PID" and `suffix` in the temporary folder.
inline std::string scratch_path(const std::string& suffix) {
    return (std::filesystem::temp_directory_path() /
            ("ztdb-bench-" + std::to_string(::getpid()) + suffix))
        .string();
}

/// Removes the database file `path` and the files SQLite keeps beside it.
inline void remove_database(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        std::filesystem::remove(path + suffix, ignored);
    }
}

/// A database path of this process's own, with no database there when made and none left
/// behind.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const std::string& suffix = ".db") : path_(scratch_path(suffix)) {
        remove();
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;
    ~ScratchDatabase() { remove(); }

    const std::string& path() const noexcept { return path_; }
    /// Removes the database and its log files, so that the next use starts from none.
    void remove() const { remove_database(path_); }

private:
    std::string path_;
};

/// A file of this process's own holding `text`, removed when destroyed.
class ScratchText {
public:
    ScratchText(const std::string& suffix, const std::string& text) : path_(scratch_path(suffix)) {
        std::ofstream(path_, std::ios::binary) << text;
    }
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;
    ~ScratchText() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

/// The path of a file of `n` lines NAME<tab>PAYLOAD, entries 0 to n - 1 in `order`, as
/// load-file, COPY and .import read them: written at the first call, removed when the
/// process ends.
inline const std::string& entry_lines_file(std::uint64_t n, Order order = Order::Unordered) {
    static std::map<std::pair<std::uint64_t, Order>, std::unique_ptr<ScratchText>> files;
    std::unique_ptr<ScratchText>& file = files[{n, order}];
    if (file == nullptr) {
        std::string text;
        text.reserve(static_cast<std::size_t>(n) * 80);
        for (std::uint64_t i = 0; i < n; ++i) {
            text += entry_name(i, order);
            text += '\t';
            text += entry_payload(i);
            text += '\n';
        }
        file = std::make_unique<ScratchText>(
            "-" + std::to_string(n) + "-" + order_label(order) + ".tsv", text);
    }
    return file->path();
}

} // namespace bench

#endif
