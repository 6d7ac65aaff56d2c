/*
 * Turns raw bytes into lines, lines into commands made of words, and digit strings into numbers.
 * LineReader keeps one block and a position in it: next() and skip_rest_of_line() take bytes from
 * there, and fill() reads another block only once the position has reached the end. A line may
 * span blocks, so next() gathers it piece by piece. When next() cuts a line short,
 * skip_rest_of_line() can drop the remainder, while another next() goes on in the middle of that
 * line.
 */
#include "shellinput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace ztshell {

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

} // namespace

LineReader::LineReader(int fd, bool (*interrupted)()) : fd_(fd), interrupted_(interrupted) {}

LineReader::LineReader(const std::string& text) : fd_(-1), buffer_(text) {}

// True means that at least one unread byte is in the buffer. A failed read is remembered in
// error_, so later calls answer false without reading again; an end of input or an interruption is
// not, and the next call reads the descriptor once more.
bool LineReader::fill() {
    if (position_ < buffer_.size()) {
        return true;
    }
    if (fd_ < 0 || error_ != 0) {
        return false;
    }
    buffer_.resize(kBlockBytes);
    position_ = 0;
    was_interrupted_ = false;
    // The buffer has just been grown to a full block, so each way out without data must clear it;
    // otherwise the position would lie before its end and the filler would be taken for input.
    const auto stop = [this] {
        if (interrupted_ == nullptr || !interrupted_()) {
            return false;
        }
        was_interrupted_ = true;
        buffer_.clear();
        return true;
    };
    for (;;) {
        const ssize_t n = ::read(fd_, &buffer_[0], buffer_.size());
        if (n > 0) {
            buffer_.resize(static_cast<std::size_t>(n));
            bytes_read_ += static_cast<unsigned long long>(n);
            return true;
        }
        if (n == 0) {
            buffer_.clear();
            return false;
        }
        if (errno == EINTR) {
            if (stop()) {
                return false;
            }
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A descriptor left non-blocking by whoever opened it: wait until it has data.
            pollfd wait{fd_, POLLIN, 0};
            // Any other failure of poll() falls through, and its errno becomes the reader's error.
            if (::poll(&wait, 1, -1) >= 0 || errno == EINTR) {
                if (stop()) {
                    return false;
                }
                continue;
            }
        }
        error_ = errno;
        buffer_.clear();
        return false;
    }
}

LineReader::Result LineReader::next(std::string& line) {
    line.clear();
    rest_pending_ = false;
    bool any = false;
    // One byte more than the cap, for the "\r" of a line that ends in "\r\n".
    while (fill()) {
        any = true;
        const char* start = buffer_.data() + position_;
        const std::size_t available = buffer_.size() - position_;
        const void* found = std::memchr(start, '\n', available);
        const std::size_t take =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - start)
                             : available;
        if (line.size() + take > kMaxLineBytes + 1) {
            // The line may already hold one byte more than the cap from earlier blocks, hence the
            // min(): with 65537 bytes held, room is 0 and the resize drops the extra byte. With
            // 65000 held, 536 more are taken.
            const std::size_t room = kMaxLineBytes - std::min(line.size(), kMaxLineBytes);
            line.append(start, room);
            line.resize(kMaxLineBytes);
            position_ += room;
            rest_pending_ = true;
            return TOO_LONG;
        }
        line.append(start, take);
        position_ += take;
        if (found != nullptr) {
            ++position_;
            return finish_line(line);
        }
    }
    if (error_ != 0) {
        return READ_ERROR;
    }
    if (was_interrupted_) {
        // What was read of the line is dropped with it, as a terminal drops it.
        was_interrupted_ = false;
        line.clear();
        return INTERRUPTED;
    }
    // The last line may have no line end.
    return any ? finish_line(line) : END;
}

LineReader::Result LineReader::finish_line(std::string& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Reached with 65537 bytes that do not end in a carriage return. Nothing of the line is left
    // unread, so rest_pending_ stays false and skip_rest_of_line() drops nothing.
    if (line.size() > kMaxLineBytes) {
        line.resize(kMaxLineBytes);
        return TOO_LONG;
    }
    return LINE;
}

LineReader::Result LineReader::skip_rest_of_line(unsigned long long max_bytes) {
    if (!rest_pending_) {
        return LINE;
    }
    rest_pending_ = false;
    unsigned long long skipped = 0;
    while (fill()) {
        const char* start = buffer_.data() + position_;
        const std::size_t available = buffer_.size() - position_;
        const void* found = std::memchr(start, '\n', available);
        if (found != nullptr) {
            position_ += static_cast<std::size_t>(static_cast<const char*>(found) - start) + 1;
            return LINE;
        }
        position_ = buffer_.size();
        skipped += available;
        if (skipped > max_bytes) {
            return TOO_LONG;
        }
    }
    if (was_interrupted_) {
        was_interrupted_ = false;
        return INTERRUPTED;
    }
    return error_ == 0 ? LINE : READ_ERROR;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Walks the line once, building a word, the words of a command and the list of commands. Quotes do
// not delimit words: ab"c d"e gives the one word abc de. A pair of quotes with nothing between
// them gives an empty word, because in_word, not the word's length, tells that a word has begun.
// Empty commands, as in a;;b, are dropped.
bool split_commands(const std::string& line, std::vector<std::vector<std::string>>& commands,
                    std::string& error) {
    commands.clear();
    // A NUL byte would cut a name or a text short on its way into the database.
    const std::size_t nul = line.find('\0');
    if (nul != std::string::npos) {
        error = "a NUL byte at column " + std::to_string(nul + 1) + " (commands cannot hold one)";
        return false;
    }
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    auto end_word = [&] {
        if (in_word) {
            words.push_back(word);
            word.clear();
            in_word = false;
        }
    };
    auto end_command = [&] {
        end_word();
        if (!words.empty()) {
            commands.push_back(words);
            words.clear();
        }
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            end_word();
        } else if (c == ';') {
            end_command();
        } else if (c == '#' && !in_word) {
            // A # inside a word, as in a#b, is an ordinary character; elsewhere outside quotes it
            // hides the rest of the line, unclosed quotes included.
            break;
        } else if (c == '"') {
            in_word = true;
            const std::size_t start = i;
            for (++i;; ++i) {
                if (i >= line.size()) {
                    error = "the quote opened at column " + std::to_string(start + 1) +
                            " is not closed";
                    return false;
                }
                const char q = line[i];
                if (q == '"') {
                    break;
                }
                if (q != '\\') {
                    word.push_back(q);
                    continue;
                }
                if (++i >= line.size()) {
                    error = "a backslash ends the line inside a quote";
                    return false;
                }
                switch (line[i]) {
                case '\\':
                    word.push_back('\\');
                    break;
                case '"':
                    word.push_back('"');
                    break;
                case 'n':
                    word.push_back('\n');
                    break;
                case 't':
                    word.push_back('\t');
                    break;
                case 'x': {
                    // The index stands on the x, so both digits must lie before the end of the
                    // line; the second is looked at only when the first is valid. For \x1b the
                    // digits 1 and 11 make 1 * 16 + 11 = 27.
                    const int high = i + 2 < line.size() ? hex_digit(line[i + 1]) : -1;
                    const int low = high >= 0 ? hex_digit(line[i + 2]) : -1;
                    if (low < 0) {
                        // The zero-based index of the x equals the one-based column of the
                        // backslash, so i is printed as it is.
                        error = "\\x at column " + std::to_string(i) +
                                " takes two hexadecimal digits (\\x1b)";
                        return false;
                    }
                    if (high == 0 && low == 0) {
                        error = "\\x00 at column " + std::to_string(i) +
                                " (names and texts cannot hold a NUL byte)";
                        return false;
                    }
                    word.push_back(static_cast<char>(high * 16 + low));
                    i += 2;
                    break;
                }
                default:
                    error = std::string("unknown escape \\") + printable(std::string(1, line[i])) +
                            " at column " + std::to_string(i) + " (known: \\\\ \\\" \\n \\t \\xNN)";
                    return false;
                }
            }
        } else {
            in_word = true;
            word.push_back(c);
        }
    }
    end_command();
    return true;
}

namespace {

bool all_digits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

bool to_number(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    if (!all_digits(text)) {
        return false;
    }
    std::uint64_t result = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying rather than after, when the product could have wrapped. With
        // max 255, the text 256 stops at result 25 and digit 6, since (255 - 6) / 10 is 24; 255
        // passes, as 25 is not above 25.
        if (result > (max - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

} // namespace ztshell
