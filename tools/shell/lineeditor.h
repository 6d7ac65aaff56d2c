/// @file
/// LineEditor: the shell's input at a terminal, with line editing, a history kept in a
/// file and the completion of command names (by libedit). Used only when standard input
/// and standard output are both terminals.
#ifndef ZTDB_SHELL_LINEEDITOR_H
#define ZTDB_SHELL_LINEEDITOR_H

#include <string>
#include <vector>

struct editline;
struct history;

namespace ztshell {

class LineEditor {
public:
    enum Result {
        LINE,        ///< `line` holds the line typed, without its line end
        END,         ///< Ctrl-D on an empty line, or the terminal went away
        INTERRUPTED, ///< a signal came (Ctrl-C): the line typed so far is dropped
    };

    /// Edits lines read from standard input, echoed on standard output; `words` are the
    /// names Tab completes at the start of a command. The history is read from
    /// `history_file` (empty: kept in memory only) and each line is added to it.
    LineEditor(const std::vector<std::string>& words, std::string history_file);
    /// Restores the terminal.
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    /// Whether the terminal could be set up; when not, the shell reads its input plainly.
    bool ok() const noexcept { return editor_ != nullptr; }
    /// Shows `prompt` and reads one line.
    Result read(const std::string& prompt, std::string& line);
    /// Adds a line that was run to the history (and its file), unless empty or the same
    /// as the last one.
    void remember(const std::string& line);

    /// The history file: $ZTDB_HISTORY when set (empty: none), else ~/.ztdb_history.
    static std::string default_history_file();

private:
    static char* prompt_of(editline* editor);
    static unsigned char complete(editline* editor, int key);

    editline* editor_ = nullptr;
    history* history_ = nullptr;
    std::vector<std::string> words_;
    std::string history_file_;
    std::string prompt_;
};

} // namespace ztshell

#endif
