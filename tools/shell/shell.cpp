/// @file
/// The shell: splitting lines into commands, running each from the table of commands, and
/// printing what the view answered for them.
#include "shell.h"

#include "commands.h"
#include "shellinput.h"
#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ztshell {

// Only exactly 1 takes the singular, so an empty count reads "0 entries".
std::string entries_text(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

// The list of commands is built from command_table(), so the help follows that table; the input
// rules below it are fixed text and have to be changed by hand along with the splitting of lines.
std::string Shell::help_text() {
    std::ostringstream text;
    text << "Commands (INDEX and COUNT are decimal numbers; indexes count from 0):\n";
    for (const Command& command : command_table()) {
        std::string synopsis = std::string(command.name) + " " + command.arguments;
        // Pads to 24 columns but always leaves at least one blank before the description: a
        // synopsis of 10 characters grows to 24, one of 30 to 31.
        synopsis.resize(std::max<std::size_t>(synopsis.size() + 1, 24), ' ');
        text << "  " << synopsis << command.description << "\n";
    }
    text << "\n"
            "Input: one or more commands per line, separated by ';'. Words are separated by\n"
            "blanks. A word in double quotes may hold blanks, ';' and '#'; inside quotes \\\"\n"
            "is a quote, \\\\ a backslash, \\n a line break, \\t a tab and \\xNN the byte of\n"
            "the two hexadecimal digits NN. Outside quotes a word starting with '#' begins a\n"
            "comment. Lines longer than 65536 bytes are refused (append-file stores a longer\n"
            "text). Names are printed quoted with the same escapes, control bytes as \\xNN.\n"
            "  append \"semi;colon\" \"a \\\"quoted\\\" text\"   # two words\n";
    return text.str();
}

// The notice callback keeps `this`, so the shell has to stay where it was built for as long as the
// view may call it.
Shell::Shell(Backend& backend, bool slots_loaded, std::ostream& out, std::ostream& err,
             bool progress)
    : backend_(backend), view_(backend, slots_loaded), out_(out), err_(err), progress_(progress) {
    view_.set_interrupt_check([] { return ztshell::interrupted(); });
    // Only the reload flag and the slot count are passed on. Copying the whole answer would also
    // add its retried conflicts to the shell's total, through answered().
    view_.set_notice([this](const Answer& reloaded) {
        Answer note;
        note.reloaded = true;
        note.slots = reloaded.slots;
        answered(note);
    });
}

// Callers stream the rest of the message into what this returns and end the line themselves. The
// command is left out when command_name_ is empty, as it is for a whole line that was refused or
// an unknown command.
std::ostream& Shell::report(bool with_command) {
    // What the commands before printed comes first, also where both streams go to one log.
    out_.flush();
    err_ << "ztdb-shell: line " << line_number_ << ": ";
    if (with_command && !command_name_.empty()) {
        err_ << command_name_ << ": ";
    }
    return err_;
}

namespace {

// Why the database file that `target` names, which does not exist, could not be made where
// it is named: empty when it exists, could be made, or is no local file.
std::string why_not_creatable(const std::string& target) {
    struct stat info {};
    const std::string path = local_file(target);
    // errno is looked at only after stat has failed, so it belongs to that call. Any failure other
    // than ENOENT gives no reason here, and the refusal keeps the database's own words.
    if (path.empty() || ::stat(path.c_str(), &info) == 0 || errno != ENOENT) {
        return "";
    }
    // The folder part of the path: "data/x.db" gives "data", "x.db" gives "." and "/x.db" gives
    // "/". The root needs its own case because cutting at position 0 would leave an empty name.
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (::stat(folder.c_str(), &info) != 0) {
        return "the folder " + folder + " does not exist (make it first, or name another file)";
    }
    if (!S_ISDIR(info.st_mode)) {
        return folder + " is not a folder";
    }
    // Making a file in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        if (errno == EROFS) {
            return "the folder " + folder + " is on a read-only file system";
        }
        if (errno == EACCES || errno == EPERM) {
            return "you may not make files in the folder " + folder + " (" + std::strerror(errno) +
                   ")";
        }
        return std::string("the folder ") + folder + ": " + std::strerror(errno);
    }
    return "";
}

// Whether the file system that holds (or would hold) the database file that `target` names
// is full.
bool on_a_full_disk(const std::string& target) {
    const std::string path = local_file(target);
    if (path.empty()) {
        return false;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    struct statvfs space {};
    // f_bavail counts the blocks open to ordinary users, so a disk whose last blocks are reserved
    // for root counts as full. A failing statvfs answers false, and no hint about space is given.
    return ::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0;
}

} // namespace

// Both strings serve only the wording of refusals. With an empty reason, refused() falls back to
// saying that the database is read-only.
void Shell::set_database(const std::string& target, const std::string& read_only_reason) {
    database_ = target;
    read_only_reason_ = read_only_reason;
}

void Shell::bad_input(const std::string& message) {
    ++bad_inputs_;
    report(true) << printable(message) << "\n";
}

void Shell::note(const std::string& message) {
    report(true) << printable(message) << "\n";
}

// Builds one line from the reason plus hints. At most one of the three hints for writing commands
// is added, then the lock hint and the note on the change independently of it. With message "x",
// code BUSY and `change` true, the line holds "x", the advice on locks and "; the change was not
// stored", in that order.
void Shell::refused(const std::string& message, ZtResult::CodeID code, bool change) {
    ++refusals_;
    if (interrupted()) {
        // The database's message ("interrupted") says less than the shell knows.
        report(true) << interruption() << "\n";
        return;
    }
    // A refusal without a reason would leave the user guessing; say at least that, and
    // what the shell knows beyond the database's words.
    std::string text = message.empty() ? std::string(ZtResult::code_name(code)) : message;
    // running_ is null outside a command's body. The checks of the file system are made only for
    // commands marked as writing, since a read does not fail for want of a place to create a file.
    const bool writes = running_ != nullptr && running_->has(kWrites);
    const std::string cannot_create = writes ? why_not_creatable(database_) : "";
    if (!cannot_create.empty()) {
        text += " (and none can be made: " + cannot_create + ")";
    } else if (writes && on_a_full_disk(database_)) {
        text += " (the disk that holds " + database_ + " is full: free some space)";
    } else if (writes && backend_.db().is_read_only()) {
        text += " (" +
                (read_only_reason_.empty() ? std::string("the database is read-only")
                                           : read_only_reason_) +
                ")";
    }
    if (code == ZtResult::BUSY || code == ZtResult::LOCKED) {
        text += " (another connection holds the lock, such as another shell inside begin; "
                "the shell waited --busy-timeout for it: try again once that one commits or "
                "rolls back, or wait longer with a larger --busy-timeout)";
    }
    if (change) {
        text += "; the change was not stored";
    }
    report(true) << "refused by the database: " << printable(text) << "\n";
}

// Every answer passes through here in a fixed order: retried conflicts are added up, a reload is
// told, then the outcome, then lost levels. The result tells the command's body whether to print
// its own output.
bool Shell::answered(const Answer& answer, std::uint64_t index) {
    conflicts_retried_ += answer.conflicts_retried;
    if (answer.reloaded) {
        report(true) << "another client changed the table since it was loaded; it was reloaded ("
                     << answer.slots << (answer.slots == 1 ? " slot" : " slots")
                     << ") and the answer is from the table as it is now\n";
    }
    using Outcome = ZtDbView::Outcome;
    switch (answer.outcome) {
    case Outcome::DONE:
        break;
    // Counted here and not through refused(), whose hints about disks, locks and read-only files
    // would not fit: the refusal comes from the table having changed.
    case Outcome::STALE:
        ++refusals_;
        report(true)
            << "refused: another client changed the table since it was loaded, so slot "
               "indexes may name other entries now; nothing was changed (run reload to see "
               "the table as it is)\n";
        break;
    // An index outside the table or on an empty slot counts as bad input, not as a refusal. Index
    // 7 on a table of 5 slots reads "index 7 is out of range (the table has 5 slots)".
    case Outcome::BAD_INDEX:
        bad_input("index " + std::to_string(index) + " is out of range (the table has " +
                  std::to_string(answer.slots) + " slots)");
        break;
    case Outcome::EMPTY_SLOT:
        bad_input("slot " + std::to_string(index) + " is empty");
        break;
    case Outcome::NO_TABLE:
        report_missing_table(answer.message);
        break;
    case Outcome::REFUSED:
        // When the command was undone, `change` is passed as false, so that the line does not say
        // the same thing twice by also ending in "the change was not stored".
        refused(answer.message + (answer.undone ? "; the command was undone" : ""), answer.code,
                answer.change && !answer.undone);
        break;
    // Kept out of the refusals, because the change may have been stored after all.
    case Outcome::UNKNOWN:
        ++unknown_outcomes_;
        report(true) << printable(answer.message) << "\n";
        break;
    case Outcome::INTERRUPTED:
        report_interrupted();
        break;
    case Outcome::LOST:
        ++refusals_;
        report(true) << "refused: " << lost_transaction()
                     << " was lost and rolled back (nothing of it was stored); end it with "
                        "rollback before anything else\n";
        break;
    }
    // Stands outside the switch because levels can be lost along with different outcomes. It adds
    // a line without counting a further refusal.
    if (answer.levels_lost > 0) {
        report(false) << lost_transaction() << " was rolled back by the database"
                      << (answer.lost_reason.empty() ? std::string()
                                                     : " (" + printable(answer.lost_reason) + ")")
                      << "; nothing of it was stored, and every command is refused until "
                         "rollback ends it (the table was reloaded)\n";
    }
    return answer.ok();
}

std::string Shell::lost_transaction() const {
    const std::size_t lost = static_cast<std::size_t>(view_.lost_levels());
    const unsigned long line = begun_.size() >= lost ? begun_[begun_.size() - lost] : 0;
    return "the transaction begun at line " + std::to_string(line);
}

// Call it after the view has ended the level, as it trims to the view's present depth: begins at 4
// and 9 with depth 1 leave 4. The minimum keeps resize from adding lines that were never noted,
// and a negative depth counts as 0.
void Shell::transaction_ended() {
    begun_.resize(std::min(begun_.size(), static_cast<std::size_t>(std::max(view_.depth(), 0))));
}

// When the file could not be made in its folder, that reason replaces the view's message;
// otherwise the message is printed as it came.
void Shell::report_missing_table(const std::string& message) {
    ++refusals_;
    const std::string cannot_create = why_not_creatable(database_);
    if (!cannot_create.empty()) {
        report(true) << "no database file " << printable(database_)
                     << ", and a change cannot make one: " << printable(cannot_create) << "\n";
        return;
    }
    report(true) << printable(message) << "\n";
}

bool Shell::interrupted() const noexcept {
    // The qualified name reaches the free function; unqualified, the method would call itself
    // without end.
    return ztshell::interrupted();
}

std::string Shell::interruption() const {
    const int signal = stop_signal();
    std::string text = signal != 0 ? std::string("stopped by ") + signal_name(signal)
                                   : std::string("interrupted (Ctrl-C)");
    // Between commands running_ is null, and nothing is claimed about a command being undone.
    if (running_ != nullptr && running_->has(kWrites)) {
        text += "; the command was undone, nothing of it was stored";
    }
    return text;
}

void Shell::report_interrupted() {
    ++refusals_;
    report(true) << interruption() << "\n";
}

void Shell::report_too_long(unsigned long line_number) {
    line_number_ = line_number;
    // Without this the message would carry the name of the last command run on an earlier line.
    command_name_.clear();
    bad_input("the line is longer than " + std::to_string(kMaxLineBytes) +
              " bytes; nothing of it was run");
}

// The whole line is split before its first command runs, so a mistake in the last command keeps
// the earlier ones from running too.
void Shell::run_line(const std::string& line, unsigned long line_number) {
    line_number_ = line_number;
    command_name_.clear();
    std::vector<Words> commands_of_line;
    std::string error;
    if (!split_commands(line, commands_of_line, error)) {
        bad_input(error + "; nothing of the line was run");
        return;
    }
    for (std::size_t i = 0; i < commands_of_line.size(); ++i) {
        // A quit earlier on the line drops the commands after it without a message.
        if (quit_) {
            return;
        }
        if (interrupted()) {
            // The commands after the one that was interrupted stay unrun.
            command_name_.clear();
            ++refusals_;
            // The number includes the command about to run: of 5 commands, an interruption seen at
            // i = 2 reports 3 not run. They count as one refusal together.
            report(false) << "interrupted; " << commands_of_line.size() - i << " more command"
                          << (commands_of_line.size() - i == 1 ? "" : "s")
                          << " of the line not run\n";
            return;
        }
        run_command(commands_of_line[i]);
    }
}

// `words` must hold at least the command's name. The name is set before the checks so that a usage
// error is labelled with it.
void Shell::run_command(const Words& words) {
    command_name_ = words.front();
    const Command* command = find_command(command_name_);
    if (command == nullptr) {
        // Cleared so that the unknown word is shown once, quoted, and not also as the label of the
        // message.
        command_name_.clear();
        bad_input("unknown command " + quote(words.front()) + " (try help)");
        return;
    }
    const Words args(words.begin() + 1, words.end());
    if (args.size() < command->min_args() || args.size() > command->max_args()) {
        bad_input(std::string(args.size() < command->min_args() ? "missing argument"
                                                                : "too many arguments") +
                  "; usage: " + command->name + " " + command->arguments);
        return;
    }
    // Outside the user's transaction a command's statement is stopped where it is (a wait
    // for another client's lock, a long read): a change there is a transaction of the
    // view's own, undone whole. Inside it, the database would fail or roll back the user's
    // whole transaction with the stopped statement: a command is stopped only at the view's
    // own checks then.
    allow_statement_interrupt(view_.depth() == 0);
    // Set only while the body runs: refused() and interruption() read it to learn whether the
    // command writes.
    running_ = command;
    command->run(*this, args);
    running_ = nullptr;
    // Restored whatever the command did to the depth; the next command decides anew from the depth
    // it finds.
    allow_statement_interrupt(true);
}

bool Shell::parse_index(const std::string& text, unsigned int& index) {
    std::uint64_t value = 0;
    // The limit makes the narrowing cast below lossless. When the text is refused, `index` keeps
    // its old value.
    if (!to_number(text, 0xFFFFFFFFU, value)) {
        bad_input(quote(text) + " is not an index (a number from 0 to 4294967295)");
        return false;
    }
    index = static_cast<unsigned int>(value);
    return true;
}

bool Shell::parse_count(const std::string& text, std::uint64_t& count) {
    if (!to_number(text, UINT64_MAX, count)) {
        bad_input(quote(text) + " is not a count (a number from 0)");
        return false;
    }
    return true;
}

bool Shell::parse_level(const std::string& text, int& level) {
    const bool negative = !text.empty() && text[0] == '-';
    std::uint64_t value = 0;
    // The sign is taken off first and the size is limited to 1000000 either way, so neither the
    // cast to int nor the negation can overflow: "-3" is read as 3 and becomes -3.
    if (!to_number(negative ? text.substr(1) : text, 1000000, value)) {
        bad_input(quote(text) + " is not a level (a whole number)");
        return false;
    }
    level = negative ? -static_cast<int>(value) : static_cast<int>(value);
    return true;
}

} // namespace ztshell
