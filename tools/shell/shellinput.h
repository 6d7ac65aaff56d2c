/// @file
/// Reading and splitting the shell's input: bounded lines, commands split at unquoted ';',
/// words with double quotes and backslash escapes, and the quoting of words for output.
#ifndef ZTDB_SHELL_SHELLINPUT_H
#define ZTDB_SHELL_SHELLINPUT_H

#include "quoting.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ztshell {

// The longest line the shell takes, in bytes, without its line end.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Reads lines from a file descriptor (or from a text held in memory) in blocks of a fixed
// size, so that memory stays bounded by one block and one line whatever the source. Does
// not own the descriptor. A read that would block waits for the source to be readable.
class LineReader {
public:
    enum Result {
        LINE,        // `line` holds the next line, without "\n" and a "\r" before it
        END,         // the end of the input, nothing read
        TOO_LONG,    // the line exceeds kMaxLineBytes; `line` holds its start, the rest is unread
        READ_ERROR,  // the source failed; error() is its errno
        INTERRUPTED, // a signal came while waiting and `interrupted` answered true
    };

    /// Reads `fd`. A read that a signal interrupts goes on unless `interrupted` (when
    /// given) answers true; the reader then answers INTERRUPTED and can be read on.
    explicit LineReader(int fd, bool (*interrupted)() = nullptr);
    // Lines of `text`; then END.
    explicit LineReader(const std::string& text);

    Result next(std::string& line);
    // After TOO_LONG, drops what is left of that line, up to and with its "\n": LINE when
    // done (or at the end of the input), TOO_LONG when more than `max_bytes` went by
    // without a line end, READ_ERROR with error() set.
    Result skip_rest_of_line(unsigned long long max_bytes);
    int error() const noexcept { return error_; }
    // The number of bytes read from the source so far.
    unsigned long long bytes_read() const noexcept { return bytes_read_; }

private:
    // Refills the buffer when it is used up; false at the end or on an error.
    bool fill();
    // A line read whole: drops the "\r" of a "\r\n" and checks it against the cap.
    static Result finish_line(std::string& line);

    int fd_;
    bool (*interrupted_)() = nullptr;
    bool was_interrupted_ = false; // the last fill() ended by an interruption
    std::string buffer_;
    std::size_t position_ = 0;
    int error_ = 0;
    bool rest_pending_ = false; // the last TOO_LONG left the rest of its line unread
    unsigned long long bytes_read_ = 0;
};

// Splits one line into commands, each a list of words. False, with `error` set and
// `commands` holding the commands before the faulty one, when a quote is left open or
// an escape is unknown, and with no command when the line holds a NUL byte.
bool split_commands(const std::string& line, std::vector<std::vector<std::string>>& commands,
                    std::string& error);

/// The decimal value of `text`, false when it is not all digits or exceeds `max`.
bool to_number(const std::string& text, std::uint64_t max, std::uint64_t& value);

} // namespace ztshell

#endif
