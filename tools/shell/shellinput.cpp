#include "shellinput.h"

#include <cstdio>

namespace ztshell {

bool read_line(std::istream& in, std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    std::streambuf* buffer = in.rdbuf();
    bool any = false;
    for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (line.size() < kMaxLineBytes) {
            line.push_back(static_cast<char>(c));
        } else {
            too_long = true;
        }
    }
    if (!any) {
        in.setstate(std::ios::eofbit);
        return false;
    }
    if (!too_long && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

bool split_commands(const std::string& line, std::vector<std::vector<std::string>>& commands,
                    std::string& error) {
    commands.clear();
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
                default:
                    error = std::string("unknown escape \\") + line[i] + " at column " +
                            std::to_string(i) + " (known: \\\\ \\\" \\n \\t)";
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

std::string quote(const std::string& word) {
    std::string quoted = "\"";
    for (char c : word) {
        switch (c) {
        case '\\':
            quoted += "\\\\";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            quoted.push_back(c);
        }
    }
    quoted.push_back('"');
    return quoted;
}

} // namespace ztshell
