/// @file
/// The terminal as the shell uses it: its width, and one progress line rewritten in place.
#ifndef ZTDB_SHELL_TERMINAL_H
#define ZTDB_SHELL_TERMINAL_H

#include <cstddef>
#include <ostream>
#include <string>

namespace ztshell {

/// The width in columns of the terminal at `fd`; 0 when `fd` is no terminal or does not
/// say.
int terminal_width(int fd);

/// One line of progress on a terminal, rewritten in place with "\r" and cut to the
/// terminal's width as it is at each writing, so that a narrow terminal shows one line
/// instead of a flood of wrapped ones. Writes nothing when not enabled.
class ProgressLine {
public:
    /// Writes to `out`, which goes to the terminal at `fd`.
    ProgressLine(std::ostream& out, int fd, bool enabled) : out_(out), fd_(fd), enabled_(enabled) {}
    /// Clears the line when one was shown.
    ~ProgressLine() { finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    /// Shows `text` (printable, see printable()) in place of what was shown before.
    void show(const std::string& text);
    /// Clears the line shown, leaving the cursor at its start, so that what follows takes
    /// its place.
    void finish();

private:
    std::ostream& out_;
    int fd_;
    bool enabled_;
    std::size_t shown_ = 0; // the columns of the line shown, 0 when none is
};

} // namespace ztshell

#endif
