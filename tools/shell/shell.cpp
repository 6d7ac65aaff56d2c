/// @file
/// The shell: splitting lines into commands, running each from the table of commands with
/// the transaction and view checks its row asks for, and reporting for them.
#include "shell.h"

#include "commands.h"
#include "shellinput.h"
#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ztshell {

namespace {

// Rolls back the transaction level open when it was made, unless released first or the
// level is gone already: a command that throws leaves no level of the shell's own open.
class LevelGuard {
public:
    explicit LevelGuard(Backend& backend)
        : backend_(backend), level_(backend.transaction_depth()) {}
    ~LevelGuard() {
        if (armed_ && level_ > 0 && backend_.transaction_depth() == level_) {
            backend_.db().rollback_transaction();
        }
    }
    LevelGuard(const LevelGuard&) = delete;
    LevelGuard& operator=(const LevelGuard&) = delete;
    void release() noexcept { armed_ = false; }

private:
    Backend& backend_;
    int level_;
    bool armed_ = true;
};

// Sends what is written to `out` into `held` (when given) for as long as it lives, so that
// a command that throws leaves the stream writing where it did. What was written before
// goes out first, so that a message of the held command cannot overtake it.
class HeldOutput {
public:
    HeldOutput(std::ostream& out, std::ostringstream* held)
        : out_(out), saved_(held != nullptr ? out.flush().rdbuf(held->rdbuf()) : nullptr) {}
    ~HeldOutput() {
        if (saved_ != nullptr) {
            out_.rdbuf(saved_);
        }
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

private:
    std::ostream& out_;
    std::streambuf* saved_;
};

} // namespace

std::string Shell::help_text() {
    std::ostringstream text;
    text << "Commands (INDEX and COUNT are decimal numbers; indexes count from 0):\n";
    for (const Command& command : command_table()) {
        std::string synopsis = std::string(command.name) + " " + command.arguments;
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

Shell::Shell(Backend& backend, std::ostream& out, std::ostream& err, bool progress)
    : backend_(backend), db_(backend.db()), table_(backend.table()), out_(out), err_(err),
      progress_(progress) {}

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
    if (path.empty() || ::stat(path.c_str(), &info) == 0 || errno != ENOENT) {
        return "";
    }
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
    return ::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0;
}

} // namespace

void Shell::set_database(const std::string& target, const std::string& read_only_reason) {
    database_ = target;
    read_only_reason_ = read_only_reason;
}

void Shell::bad_input(const std::string& message) {
    ++bad_inputs_;
    report(true) << printable(message) << "\n";
}

void Shell::refused(const std::string& message) {
    ++refusals_;
    if (interrupted()) {
        // The database's message ("interrupted") says less than the shell knows.
        report(true) << interruption() << "\n";
        return;
    }
    // A refusal without a reason would leave the user guessing; say at least that, and
    // what the shell knows beyond the database's words.
    std::string text =
        message.empty() ? std::string(ZtResult::code_name(backend_.last_result().code())) : message;
    const bool writes = running_ != nullptr && running_->has(kWrites);
    const std::string cannot_create = writes ? why_not_creatable(database_) : "";
    if (!cannot_create.empty()) {
        text += " (and none can be made: " + cannot_create + ")";
    } else if (writes && on_a_full_disk(database_)) {
        text += " (the disk that holds " + database_ + " is full: free some space)";
    } else if (writes && db_.is_read_only()) {
        text += " (" +
                (read_only_reason_.empty() ? std::string("the database is read-only")
                                           : read_only_reason_) +
                ")";
    }
    if (text.find("database is locked") != std::string::npos) {
        text += " (another connection holds the lock, such as another shell inside begin; "
                "the shell waited --busy-timeout for it: try again once that one commits or "
                "rolls back, or wait longer with a larger --busy-timeout)";
    }
    report(true) << "refused by the database: " << printable(text) << "\n";
}

void Shell::refused_by_database() {
    refused(backend_.last_error());
}

void Shell::report_missing_table() {
    ++refusals_;
    const std::string cannot_create = why_not_creatable(database_);
    if (!cannot_create.empty()) {
        report(true) << "no database file " << printable(database_)
                     << ", and a change cannot make one: " << printable(cannot_create) << "\n";
        return;
    }
    report(true) << printable(backend_.missing_table()) << "\n";
}

bool Shell::interrupted() const noexcept {
    return ztshell::interrupted();
}

std::string Shell::interruption() const {
    const int signal = stop_signal();
    std::string text = signal != 0 ? std::string("stopped by ") + signal_name(signal)
                                   : std::string("interrupted (Ctrl-C)");
    if (running_ != nullptr && running_->has(kWrites)) {
        text += "; the command was undone, nothing of it was stored";
    }
    return text;
}

void Shell::report_interrupted() {
    ++refusals_;
    report(true) << interruption() << "\n";
}

bool Shell::atomically(const std::function<bool(std::string&)>& change) {
    if (!backend_.has_feature(Backend::Feature::TRANSACTIONS)) {
        // Nothing to undo with: the change stands as far as it went.
        std::string detail;
        if (change(detail)) {
            return true;
        }
        const std::string reason = backend_.last_error();
        backend_.refresh_view();
        refused((reason.empty() ? std::string(ZtResult::code_name(backend_.last_result().code()))
                                : reason) +
                (detail.empty() ? "" : " (" + detail + ")"));
        return false;
    }
    if (!db_.begin_transaction().ok()) {
        refused_by_database();
        return false;
    }
    // On an exception the command's own level goes with it; the caller reports it.
    LevelGuard guard(backend_);
    std::string detail;
    const bool changed = change(detail) && !interrupted();
    if (changed && db_.commit_transaction().ok()) {
        guard.release();
        return true;
    }
    const std::string reason = backend_.last_error();
    db_.rollback_transaction();
    // The table's slots may no longer match what the rollback left in the database.
    backend_.refresh_view();
    if (interrupted()) {
        report_interrupted();
        return false;
    }
    const std::string why =
        reason.empty() || detail.empty() ? reason + detail : reason + " (" + detail + ")";
    refused((why.empty() ? std::string(ZtResult::code_name(backend_.last_result().code())) : why) +
            "; the command was undone");
    return false;
}

void Shell::report_too_long(unsigned long line_number) {
    line_number_ = line_number;
    command_name_.clear();
    bad_input("the line is longer than " + std::to_string(kMaxLineBytes) +
              " bytes; nothing of it was run");
}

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
        if (quit_) {
            return;
        }
        if (interrupted()) {
            // The commands after the one that was interrupted stay unrun.
            command_name_.clear();
            ++refusals_;
            report(false) << "interrupted; " << commands_of_line.size() - i << " more command"
                          << (commands_of_line.size() - i == 1 ? "" : "s")
                          << " of the line not run\n";
            return;
        }
        run_command(commands_of_line[i]);
    }
}

void Shell::run_command(const Words& words) {
    command_name_ = words.front();
    const Command* command = find_command(command_name_);
    if (command == nullptr) {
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
    if (!command->has(kWithoutTable) && !backend_.table_exists()) {
        report_missing_table();
        return;
    }
    if (!command->has(kWithoutSlots) && !backend_.ensure_slots()) {
        refused("cannot load the table (" +
                std::string(ZtResult::code_name(backend_.last_load_result().code())) +
                "): " + backend_.last_error());
        return;
    }
    const int depth = backend_.transaction_depth();
    // A change is stopped only at the shell's own checks: the database rolls back the
    // whole transaction of an interrupted change, after which the rest of the command
    // would run outside any transaction.
    // A read is stopped in the database only outside a transaction, since a server fails
    // the whole transaction of a cancelled statement.
    backend_.prepare_interrupt();
    allow_statement_interrupt(!command->has(kWrites) && depth == 0);
    running_ = command;
    run_change(*command, args);
    running_ = nullptr;
    allow_statement_interrupt(true);
    // SQLite rolls a transaction back by itself after some failures; the table must then
    // forget what the transaction did.
    if (depth > 0 && backend_.transaction_depth() == 0 && !command->has(kEndsTransaction)) {
        backend_.refresh_view();
        report(false) << "the database rolled the transaction back; the table was reloaded\n";
    }
}

void Shell::run_change(const Command& command, const Words& args) {
    const int wait_ms = backend_.primary_wait_ms();
    if (wait_ms <= 0 || !command.has(kWrites) || command.has(kManyRows) ||
        backend_.transaction_depth() != 0) {
        change_once(command, args);
        return;
    }
    // A one-entry change of the shell's own transaction that met no primary with nothing
    // of it done runs again once one answers, until the wait is over. One whose commit
    // may have been carried out is never run again.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const unsigned long refusals = refusals_;
        const std::uint64_t size = table_.size();
        const std::uint64_t version = backend_.loaded_version();
        std::ostringstream errors;
        bool again = false;
        {
            const HeldOutput holding(err_, &errors);
            again = change_once(command, args);
        }
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The slots must still be those the command was given: a reload after the failure
        // that found another client's change (or packed empty slots) ends the retries.
        if (!again || table_.size() != size || backend_.loaded_version() != version || left <= 0) {
            err_ << errors.str();
            return;
        }
        refusals_ = refusals;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100LL, left)));
        if (!backend_.wait_for_primary(static_cast<int>(left)).ok()) {
            refused_by_database();
            return;
        }
    }
}

bool Shell::change_once(const Command& command, const Words& args) {
    const bool by_index = command.has(kByIndex);
    if (!command.has(kWrites)) {
        // A reading command answers from the table as it is now, never from a mix of the
        // loaded slots and the rows another client changed since.
        bool current = false;
        if (!command.has(kWithoutTable) && !command.has(kOwnView) && !check_view(false, current)) {
            return false;
        }
        command.run(*this, args);
        return false;
    }
    // A one-row change runs in a transaction of its own with the check and the reading of
    // the version after it, so that no other client's change can land in between unseen;
    // a module without transactions runs it as it is.
    const bool transactions = backend_.has_feature(Backend::Feature::TRANSACTIONS);
    const bool single = !command.has(kManyRows) && transactions;
    if (single && !db_.begin_transaction().ok()) {
        refused_by_database();
        return backend_.met_no_primary();
    }
    const int level = backend_.transaction_depth();
    LevelGuard guard(backend_);
    if (!single) {
        guard.release();
    }
    bool current = false;
    if (!check_view(by_index, current)) {
        return backend_.met_no_primary(); // the guard rolls back
    }
    // The command's answer is held back until its transaction is committed.
    std::ostringstream held;
    const unsigned long problems = refusals_ + bad_inputs_;
    {
        const HeldOutput holding(out_, single ? &held : nullptr);
        command.run(*this, args);
    }
    if (refusals_ + bad_inputs_ != problems) {
        out_ << held.str();
        return backend_.met_no_primary(); // the guard rolls back
    }
    if (interrupted()) {
        report_interrupted();
        return false; // the guard rolls back
    }
    std::uint64_t version = 0;
    std::string error;
    const bool versioned = current && backend_.read_version(version, error).ok();
    if (single && backend_.transaction_depth() < level) {
        // The transaction ended under the command (its connection was lost): nothing of
        // it was stored, and the slots may hold what it made.
        refused_by_database();
        const bool again = backend_.met_no_primary();
        backend_.refresh_view();
        return again;
    }
    guard.release();
    if (single && backend_.transaction_depth() == level && !db_.commit_transaction().ok()) {
        refused_by_database();
        const bool again = backend_.met_no_primary();
        db_.rollback_transaction();
        backend_.refresh_view();
        return again;
    }
    out_ << held.str();
    if (versioned) {
        backend_.set_loaded_version(version);
    }
    return false;
}

bool Shell::check_view(bool by_index, bool& current) {
    std::uint64_t version = 0;
    std::string error;
    if (!backend_.read_version(version, error).ok()) {
        refused(error);
        return false;
    }
    current = version == backend_.loaded_version();
    if (current && !(by_index && view_unconfirmed_)) {
        return true;
    }
    if (by_index) {
        ++refusals_;
        report(true)
            << "refused: another client changed the table since it was loaded, so slot "
               "indexes may name other entries now; nothing was changed (run reload to see "
               "the table as it is)\n";
        return false;
    }
    // Reading, appending and loading go on over the table as it is now, so that what they
    // show and the indexes they report are where the entries are: loaded slots are loaded
    // again, and without them the table is opened again at the version it has now.
    std::uint64_t size = 0;
    if (!(backend_.slots_loaded() ? backend_.load() : backend_.open_table()) ||
        !backend_.view_size(size).ok()) {
        refused_by_database();
        return false;
    }
    current = true;
    view_unconfirmed_ = true;
    out_.flush();
    err_ << "ztdb-shell: line " << line_number_ << ": " << command_name_
         << ": another client changed the table since it was loaded; it was reloaded (" << size
         << (size == 1 ? " slot" : " slots") << ") and the answer is from the table as it is now\n";
    return true;
}

bool Shell::parse_index(const std::string& text, unsigned int& index) {
    std::uint64_t value = 0;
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
    if (!to_number(negative ? text.substr(1) : text, 1000000, value)) {
        bad_input(quote(text) + " is not a level (a whole number)");
        return false;
    }
    level = negative ? -static_cast<int>(value) : static_cast<int>(value);
    return true;
}

bool Shell::valid_index(const std::string& text, unsigned int& index) {
    if (!parse_index(text, index)) {
        return false;
    }
    if (index >= table_.size()) {
        bad_input("index " + std::to_string(index) + " is out of range (the table has " +
                  std::to_string(table_.size()) + " slots)");
        return false;
    }
    return true;
}

bool Shell::valid_entry(const std::string& text, unsigned int& index) {
    if (!valid_index(text, index)) {
        return false;
    }
    if (!table_.is_entry_valid(index)) {
        bad_input("slot " + std::to_string(index) + " is empty");
        return false;
    }
    return true;
}

} // namespace ztshell
