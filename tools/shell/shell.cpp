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
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ztshell {

std::string entries_text(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

namespace {

// How many times a one-row change of the shell's own transaction runs when another client's
// change to the same entry conflicts with it.
constexpr int kChangeAttempts = 5;

// What a refusal of a change adds when its message does not say it already.
constexpr const char* kNotStored = "; the change was not stored";

// A pause of random length, longer at each attempt, before a change that met another
// client's runs again, so that the two do not meet again in step.
void pause_before_retry(int attempt) {
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<int> wait(1, 10 << std::min(attempt, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
}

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
    // Messages that say what became of the change already need no note.
    if (refusal_note_ != nullptr && text.find("not stored") == std::string::npos &&
        text.find("nothing was") == std::string::npos &&
        text.find("was undone") == std::string::npos) {
        text += refusal_note_;
    }
    report(true) << "refused by the database: " << printable(text) << "\n";
}

void Shell::outcome_unknown(const std::string& message) {
    ++unknown_outcomes_;
    report(true) << printable(message) << "\n";
}

std::string Shell::lost_transaction() const {
    const std::size_t lost = static_cast<std::size_t>(lost_levels_);
    const unsigned long line = begun_.size() >= lost ? begun_[begun_.size() - lost] : 0;
    return "the transaction begun at line " + std::to_string(line);
}

void Shell::transaction_begun(bool begun) {
    begun_.push_back(line_number_);
    if (!begun) {
        lost_levels_ += 1;
    }
}

void Shell::transaction_ended() {
    begun_.resize(std::min(begun_.size(),
                           static_cast<std::size_t>(std::max(backend_.transaction_depth(), 0))));
}

bool Shell::end_lost_level(bool committing) {
    if (lost_levels_ == 0) {
        return false;
    }
    const std::string which = lost_transaction();
    --lost_levels_;
    if (!begun_.empty()) {
        begun_.pop_back();
    }
    backend_.refresh_view();
    if (committing) {
        refused("cannot commit: " + which + " was lost and rolled back; nothing of it was stored");
    } else {
        out_ << "rolled back " << which
             << ", which the database had ended; nothing of it was stored; the table was "
                "reloaded ("
             << entries_text(table_.size()) << ")\n";
    }
    return true;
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
    if (!backend_.has_feature(ZtDbFeature::TRANSACTIONS)) {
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
    // A transaction the database ended is over: nothing more of it runs, on the connection
    // made again or outside it, until the user ends it too.
    if (lost_levels_ > 0 && !command->has(kEndsTransaction) &&
        std::strcmp(command->name, "help") != 0 && std::strcmp(command->name, "quit") != 0 &&
        std::strcmp(command->name, "exit") != 0) {
        ++refusals_;
        report(true) << "refused: " << lost_transaction()
                     << " was lost and rolled back (nothing of it was stored); end it with "
                        "rollback before anything else\n";
        return;
    }
    if (!command->has(kWithoutTable) && !backend_.table_exists()) {
        report_missing_table();
        return;
    }
    const int depth = backend_.transaction_depth();
    if (!command->has(kWithoutSlots) && !backend_.ensure_slots()) {
        // A change refused before it began stored nothing: say so, as every refused change does.
        refusal_note_ = command->has(kWrites) ? kNotStored : nullptr;
        refused("cannot load the table (" +
                std::string(ZtResult::code_name(backend_.last_load_result().code())) +
                "): " + backend_.last_error());
        refusal_note_ = nullptr;
        note_lost_levels(*command, depth);
        return;
    }
    if (depth > 0 && backend_.transaction_depth() < depth) {
        // Loading the slots met a lost connection, which took the user's transaction with it:
        // the command must not run on the new connection outside it.
        ++refusals_;
        note_lost_levels(*command, depth);
        return;
    }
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
    note_lost_levels(*command, depth);
}

void Shell::note_lost_levels(const Command& command, int depth) {
    // The connection broke, or SQLite rolled the transaction back by itself after a
    // failure: the user's transaction is gone, and the table must forget what it did.
    if (depth > 0 && backend_.transaction_depth() < depth && !command.has(kEndsTransaction)) {
        lost_levels_ = static_cast<unsigned long>(depth - backend_.transaction_depth());
        const std::string reason = backend_.last_error();
        backend_.refresh_view();
        report(false) << lost_transaction() << " was rolled back by the database"
                      << (reason.empty() ? std::string() : " (" + printable(reason) + ")")
                      << "; nothing of it was stored, and every command is refused until "
                         "rollback ends it (the table was reloaded)\n";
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
        if (command.has(kWithoutTable) || command.has(kOwnView)) {
            command.run(*this, args);
        } else if (!command.has(kShortAnswer) || !run_short_read(command, args)) {
            if (check_view(false, current)) {
                command.run(*this, args);
            }
        }
        return false;
    }
    // A module without transactions runs a change as it is; a command changing many rows
    // makes itself all or nothing. Either keeps the view current when it was.
    const bool transactions = backend_.has_feature(ZtDbFeature::TRANSACTIONS);
    if (command.has(kManyRows) || !transactions) {
        bool current = false;
        refusal_note_ = kNotStored;
        const unsigned long problems = refusals_ + bad_inputs_;
        if (check_view(by_index, current)) {
            command.run(*this, args);
        }
        refusal_note_ = nullptr;
        std::uint64_t version = 0;
        std::string error;
        if (current && refusals_ + bad_inputs_ == problems &&
            backend_.read_version(version, error).ok()) {
            backend_.set_loaded_version(version);
        }
        return false;
    }
    // Only a transaction of the command's own can be run again whole; inside the user's, a
    // conflict is the user's to handle.
    const int attempts = backend_.transaction_depth() == 0 ? kChangeAttempts : 1;
    for (int attempt = 1;; ++attempt) {
        std::ostringstream held_out;
        std::ostringstream held_err;
        const unsigned long refusals = refusals_;
        const unsigned long bad_inputs = bad_inputs_;
        ZtResult::CodeID code = ZtResult::OK;
        {
            const HeldOutput out(out_, &held_out);
            const HeldOutput err(err_, &held_err);
            code = run_single_change(command, args, true);
        }
        if (code != ZtResult::CONFLICT || attempt == attempts || bad_inputs != bad_inputs_ ||
            interrupted()) {
            err_ << held_err.str();
            out_ << held_out.str();
            return code != ZtResult::OK && met_no_primary_;
        }
        refusals_ = refusals;
        ++conflicts_retried_;
        pause_before_retry(attempt);
    }
}

bool Shell::run_short_read(const Command& command, const Words& args) {
    // The view's check goes with the command's first statement; its answer is held until
    // the check says the view was current. Otherwise nothing of it shows, and the caller
    // runs it again checking first.
    const unsigned long refusals = refusals_;
    const unsigned long bad_inputs = bad_inputs_;
    std::ostringstream held_out;
    std::ostringstream held_err;
    backend_.defer_version_read();
    {
        const HeldOutput out(out_, &held_out);
        const HeldOutput err(err_, &held_err);
        command.run(*this, args);
    }
    std::uint64_t version = 0;
    std::string error;
    // A refusal is the answer as it is unless the check it carried says the view was
    // stale; a check that never went is not made now, for a refusal.
    if (bad_inputs_ == bad_inputs && !interrupted() &&
        (refusals_ == refusals || backend_.deferred_version_ready())) {
        const bool refused_here = refusals_ != refusals;
        const ZtResult read = backend_.deferred_version(version, error);
        if (read.ok() && version != backend_.loaded_version()) {
            refusals_ = refusals;
            return false;
        }
        if (!read.ok() && !refused_here) {
            refused(error.empty() ? backend_.last_error() : error);
            return true;
        }
    }
    err_ << held_err.str();
    out_ << held_out.str();
    return true;
}

ZtResult::CodeID Shell::run_single_change(const Command& command, const Words& args, bool ahead) {
    // Every refusal from here on says that nothing was stored.
    struct Note {
        explicit Note(const char*& note) : note_(note) { note_ = kNotStored; }
        ~Note() { note_ = nullptr; }
        Note(const Note&) = delete;
        Note& operator=(const Note&) = delete;
        const char*& note_;
    } note(refusal_note_);
    met_no_primary_ = false;
    const auto failure = [this] {
        const ZtResult::CodeID code = backend_.last_result().code();
        met_no_primary_ = backend_.met_no_primary();
        return code == ZtResult::OK ? ZtResult::FAILED : code;
    };
    // In a transaction of the shell's own, the view is checked with the change's first
    // statement, in its round trip: the change goes ahead as if the view were current and is
    // rolled back when it was not, to be run again checking first. Inside the user's
    // transaction, or with indexes another client may have moved, the check comes first.
    const bool by_index = command.has(kByIndex);
    ahead = ahead && backend_.transaction_depth() == 0 && !(by_index && view_unconfirmed_);
    if (!db_.begin_transaction().ok()) {
        const ZtResult::CodeID code = failure();
        refused_by_database();
        return code;
    }
    const int level = backend_.transaction_depth();
    const std::uint64_t first_new = table_.size();
    const std::uint64_t view = backend_.loaded_version();
    LevelGuard guard(backend_);
    bool current = ahead;
    if (ahead) {
        backend_.defer_version_read();
    } else if (!check_view(by_index, current)) {
        return failure(); // the guard rolls back
    }
    // The command's answer is held back until its transaction is committed; gone ahead of
    // the check, its refusals too, until the check says whether the view was current.
    std::ostringstream held;
    std::ostringstream held_err;
    const unsigned long refusals = refusals_;
    const unsigned long bad_inputs = bad_inputs_;
    {
        const HeldOutput holding(out_, &held);
        const HeldOutput holding_err(err_, ahead ? &held_err : nullptr);
        command.run(*this, args);
    }
    const bool refused_here = refusals_ != refusals || bad_inputs_ != bad_inputs;
    ZtResult::CodeID code = refused_here ? failure() : ZtResult::OK;
    std::string reason;
    std::uint64_t version = 0;
    // The check's answer comes first, whatever the command made of the statement it went
    // with: a refusal of a change that went over a stale view is not the user's to see.
    ZtResult checked;
    if (ahead && bad_inputs_ == bad_inputs && !interrupted() &&
        (!refused_here || backend_.deferred_version_ready())) {
        checked = backend_.deferred_version(version, reason);
        if (checked.ok() && version != view) {
            // Another client's change came first: nothing of this one stays, and the view
            // is brought back to what it was, still older than the table, for a run that
            // checks first.
            refusals_ = refusals;
            db_.rollback_transaction();
            backend_.discard_from(first_new);
            backend_.refresh_view();
            backend_.set_loaded_version(view);
            return run_single_change(command, args, false);
        }
    }
    err_ << held_err.str();
    if (refused_here) {
        out_ << held.str();
    } else if (interrupted()) {
        code = ZtResult::CANCELLED;
    } else if (!checked.ok()) {
        code = failure();
    } else {
        if (current) {
            backend_.defer_version_read(); // goes with the commit
        }
        guard.release();
        if (db_.commit_transaction().ok()) {
            out_ << held.str();
            if (current && backend_.deferred_version(version, reason).ok()) {
                backend_.set_loaded_version(version);
            }
            return ZtResult::OK;
        }
        code = failure();
        reason = backend_.last_error();
    }
    // Nothing of the change stays: the table forgets it as the database did. A reload that
    // fails leaves the entries loaded before, less the change's.
    if (backend_.transaction_depth() >= level) {
        db_.rollback_transaction();
    }
    backend_.discard_from(first_new);
    backend_.refresh_view();
    if (code == ZtResult::CANCELLED) {
        report_interrupted();
    } else if (code == ZtResult::OUTCOME_UNKNOWN) {
        outcome_unknown(reason);
    } else if (!refused_here) {
        refused(reason);
    }
    return code;
}

bool Shell::check_view(bool by_index, bool& current) {
    std::uint64_t version = 0;
    std::string error;
    if (!backend_.read_version(version, error).ok()) {
        refused(error.empty() ? backend_.last_error() : error);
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
