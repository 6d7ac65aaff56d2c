// Reading and splitting the shell's input: bounded lines, commands split at unquoted ';',
// words with double quotes and backslash escapes, and the quoting of words for output.
#ifndef ZTDB_SHELL_SHELLINPUT_H
#define ZTDB_SHELL_SHELLINPUT_H

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace ztshell {

// The longest line the shell takes, in bytes, without its line end.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Reads one line without its "\n" (and a "\r" before it). A longer line is cut at
// kMaxLineBytes, `too_long` is set and the rest of it is skipped. False at the end of the
// input with nothing read.
bool read_line(std::istream& in, std::string& line, bool& too_long);

// Splits one line into commands, each a list of words. False, with `error` set and
// `commands` holding the commands before the faulty one, when a quote is left open or
// an escape is unknown.
bool split_commands(const std::string& line, std::vector<std::vector<std::string>>& commands,
                    std::string& error);

// `word` in double quotes with the escapes split_commands reads, so that it can be typed
// back.
std::string quote(const std::string& word);

} // namespace ztshell

#endif
