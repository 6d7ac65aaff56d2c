#include "lineeditor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <histedit.h>
#include <pwd.h>
#include <unistd.h>

namespace ztshell {

namespace {

constexpr int kHistoryLines = 1000;

} // namespace

LineEditor::LineEditor(const std::vector<std::string>& words, std::string history_file)
    : words_(words), history_file_(std::move(history_file)) {
    editor_ = el_init("ztdb-shell", stdin, stdout, stderr);
    if (editor_ == nullptr) {
        return;
    }
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_PROMPT, &LineEditor::prompt_of);
    // The shell's own handlers take the signals; libedit restores the terminal.
    el_set(editor_, EL_SIGNAL, 0);
    // The wide form: the narrow one keeps copies of the two strings that el_end never frees.
    el_wset(editor_, EL_ADDFN, L"ztdb-complete", L"complete a command name", &LineEditor::complete);
    el_set(editor_, EL_BIND, "^I", "ztdb-complete", nullptr);

    HistEvent event;
    history_ = history_init();
    if (history_ != nullptr) {
        history(history_, &event, H_SETSIZE, kHistoryLines);
        history(history_, &event, H_SETUNIQUE, 1);
        if (!history_file_.empty()) {
            history(history_, &event, H_LOAD, history_file_.c_str());
        }
        el_set(editor_, EL_HIST, history, history_);
    }
    // The user's own settings (~/.editrc) apply as in every program using libedit.
    el_source(editor_, nullptr);
}

LineEditor::~LineEditor() {
    if (editor_ != nullptr) {
        el_end(editor_);
    }
    if (history_ != nullptr) {
        history_end(history_);
    }
}

// libedit's prompt function type gives a char*; the prompt is never written through it.
char* LineEditor::prompt_of(editline* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return &static_cast<LineEditor*>(self)->prompt_[0];
}

LineEditor::Result LineEditor::read(const std::string& prompt, std::string& line) {
    prompt_ = prompt;
    line.clear();
    int count = 0;
    errno = 0;
    const char* text = el_gets(editor_, &count);
    if (text == nullptr || count <= 0) {
        if (count < 0 && errno == EINTR) {
            // The line typed so far goes; the next read starts on a line of its own.
            el_reset(editor_);
            std::fputs("\n", stdout);
            std::fflush(stdout);
            return INTERRUPTED;
        }
        return END;
    }
    line.assign(text, static_cast<std::size_t>(count));
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return LINE;
}

void LineEditor::remember(const std::string& line) {
    if (history_ == nullptr || line.find_first_not_of(" \t") == std::string::npos) {
        return;
    }
    HistEvent event;
    history(history_, &event, H_ENTER, line.c_str());
    if (history_file_.empty()) {
        return;
    }
    // libedit makes the file readable by the user alone: it may hold names and texts.
    history(history_, &event, H_SAVE, history_file_.c_str());
}

std::string LineEditor::default_history_file() {
    if (const char* chosen = std::getenv("ZTDB_HISTORY")) {
        return chosen;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') {
        return "";
    }
    return std::string(home) + "/.ztdb_history";
}

unsigned char LineEditor::complete(editline* editor, int) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    const LineEditor& self = *static_cast<LineEditor*>(data);
    const LineInfo* info = el_line(editor);
    // The word before the cursor, and whether it starts a command.
    const char* start = info->cursor;
    while (start > info->buffer && start[-1] != ' ' && start[-1] != '\t' && start[-1] != ';') {
        --start;
    }
    const char* before = start;
    while (before > info->buffer && (before[-1] == ' ' || before[-1] == '\t')) {
        --before;
    }
    if (before > info->buffer && before[-1] != ';') {
        return CC_REFRESH_BEEP; // an argument: no names to offer
    }
    const std::string typed(start, static_cast<std::size_t>(info->cursor - start));
    std::vector<const std::string*> matches;
    for (const std::string& word : self.words_) {
        if (word.compare(0, typed.size(), typed) == 0) {
            matches.push_back(&word);
        }
    }
    if (matches.empty()) {
        return CC_REFRESH_BEEP;
    }
    if (matches.size() == 1) {
        const std::string rest = matches.front()->substr(typed.size()) + " ";
        el_insertstr(editor, rest.c_str());
        return CC_REFRESH;
    }
    // What all the matches share beyond what was typed.
    std::size_t shared = typed.size();
    for (;; ++shared) {
        const std::string& first = *matches.front();
        bool same = shared < first.size();
        for (const std::string* match : matches) {
            same = same && shared < match->size() && (*match)[shared] == first[shared];
        }
        if (!same) {
            break;
        }
    }
    if (shared > typed.size()) {
        el_insertstr(editor, matches.front()->substr(typed.size(), shared - typed.size()).c_str());
        return CC_REFRESH;
    }
    std::string list = "\n";
    for (const std::string* match : matches) {
        list += *match + "  ";
    }
    list += "\n";
    std::fputs(list.c_str(), stdout);
    return CC_REDISPLAY;
}

} // namespace ztshell
