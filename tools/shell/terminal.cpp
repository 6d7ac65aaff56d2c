#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace ztshell {

namespace {

// The bytes of `text` that fill at most `columns` columns, a UTF-8 character counted as
// one, and how many columns that is.
std::size_t fit(const std::string& text, std::size_t columns, std::size_t& used) {
    used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0U) == 0x80U) {
            ++next;
        }
        if (used + 1 > columns) {
            break;
        }
        ++used;
        i = next;
    }
    return i;
}

} // namespace

int terminal_width(int fd) {
    winsize size{};
    if (::isatty(fd) != 1 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

void ProgressLine::show(const std::string& text) {
    if (!enabled_) {
        return;
    }
    // The last column stays free: writing into it makes some terminals wrap at once.
    const int width = terminal_width(fd_);
    const std::size_t columns = width > 1 ? static_cast<std::size_t>(width - 1) : 79;
    std::size_t used = 0;
    const std::size_t bytes = fit(text, columns, used);
    std::string line = "\r";
    line.append(text, 0, bytes);
    if (used < shown_) {
        // Blanks over what is left of a longer line shown before (within the width).
        const std::size_t clear = (shown_ < columns ? shown_ : columns) - used;
        line.append(clear, ' ');
        line.append("\r");
        line.append(text, 0, bytes);
    }
    shown_ = used > 0 ? used : 1;
    out_ << line << std::flush;
}

void ProgressLine::finish() {
    if (shown_ > 0) {
        // Blanks over the line, within the width as it is now: what follows is written
        // where it stood, and no stale count stays on the screen above it.
        const int width = terminal_width(fd_);
        const std::size_t columns = width > 1 ? static_cast<std::size_t>(width - 1) : 79;
        out_ << "\r" << std::string(shown_ < columns ? shown_ : columns, ' ') << "\r" << std::flush;
        shown_ = 0;
    }
}

} // namespace ztshell
