/// @file
/// The shell: splitting lines into commands, running each from the table of commands with
/// the transaction and view checks its row asks for, and reporting for them.
#include "shell.h"

#include "commands.h"
#include "shellinput.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace ztshell {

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

// "1 entry", "2 entries".
std::string entries_of(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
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
// a command that throws leaves the stream writing where it did.
class HeldOutput {
public:
    HeldOutput(std::ostream& out, std::ostringstream* held)
        : out_(out), saved_(held != nullptr ? out.rdbuf(held->rdbuf()) : nullptr) {}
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
            "is a quote, \\\\ a backslash, \\n a line break and \\t a tab. Outside quotes a word\n"
            "starting with '#' begins a comment. Lines longer than 65536 bytes are refused.\n"
            "  append \"semi;colon\" \"a \\\"quoted\\\" text\"   # two words\n";
    return text.str();
}

Shell::Shell(Backend& backend, std::ostream& out, std::ostream& err, bool progress)
    : backend_(backend), db_(backend.db()), table_(backend.table()), out_(out), err_(err),
      progress_(progress) {}

void Shell::bad_input(const std::string& message) {
    ++bad_inputs_;
    err_ << "ztdb-shell: line " << line_number_ << ": ";
    if (!command_name_.empty()) {
        err_ << command_name_ << ": ";
    }
    err_ << message << "\n";
}

void Shell::refused(const std::string& message) {
    ++refusals_;
    // A refusal without a reason would leave the user guessing; say at least that.
    err_ << "ztdb-shell: line " << line_number_ << ": " << command_name_
         << ": refused by the database: "
         << (message.empty() ? std::string("the database gave no reason") : message);
    // Messages that say what became of the change already need no note.
    if (refusal_note_ != nullptr && message.find("not stored") == std::string::npos &&
        message.find("nothing was") == std::string::npos &&
        message.find("was undone") == std::string::npos) {
        err_ << refusal_note_;
    }
    err_ << "\n";
}

void Shell::outcome_unknown(const std::string& message) {
    ++unknown_outcomes_;
    err_ << "ztdb-shell: line " << line_number_ << ": " << command_name_ << ": " << message << "\n";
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
    if (!table_.load_entries()) {
        backend_.discard_from(0);
    }
    if (committing) {
        refused("cannot commit: " + which + " was lost and rolled back; nothing of it was stored");
    } else {
        out_ << "rolled back " << which
             << ", which the database had ended; nothing of it was stored; the table was "
                "reloaded ("
             << entries_of(table_.size()) << ")\n";
    }
    return true;
}

void Shell::refused_by_database() {
    refused(backend_.last_error());
}

void Shell::report_missing_table() {
    ++refusals_;
    err_ << "ztdb-shell: line " << line_number_ << ": " << command_name_ << ": "
         << backend_.missing_table() << "\n";
}

bool Shell::atomically(const std::function<bool(std::string&)>& change) {
    if (!db_.begin_transaction().ok()) {
        refused_by_database();
        return false;
    }
    // On an exception the command's own level goes with it; the caller reports it.
    LevelGuard guard(backend_);
    std::string detail;
    const bool changed = change(detail);
    if (changed && db_.commit_transaction().ok()) {
        guard.release();
        return true;
    }
    const std::string reason = backend_.last_error();
    db_.rollback_transaction();
    // The table's slots may no longer match what the rollback left in the database.
    table_.load_entries();
    refused((reason.empty() ? std::string("the database gave no reason") : reason) +
            (detail.empty() ? "" : " (" + detail + ")") + "; the command was undone");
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
    for (const Words& words : commands_of_line) {
        if (quit_) {
            return;
        }
        run_command(words);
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
        err_ << "ztdb-shell: line " << line_number_ << ": " << command_name_
             << ": refused: " << lost_transaction()
             << " was lost and rolled back (nothing of it was stored); end it with rollback "
                "before anything else\n";
        return;
    }
    if (!command->has(kWithoutTable) && !backend_.table_exists()) {
        report_missing_table();
        return;
    }
    const int depth = backend_.transaction_depth();
    run_change(*command, args);
    // The connection broke, or SQLite rolled the transaction back by itself after a
    // failure: the user's transaction is gone, and the table must forget what it did.
    if (depth > 0 && backend_.transaction_depth() < depth && !command->has(kEndsTransaction)) {
        lost_levels_ = static_cast<unsigned long>(depth - backend_.transaction_depth());
        const std::string reason = backend_.last_error();
        if (!table_.load_entries()) {
            backend_.discard_from(0);
        }
        err_ << "ztdb-shell: line " << line_number_ << ": " << lost_transaction()
             << " was rolled back by the database"
             << (reason.empty() ? std::string() : " (" + reason + ")")
             << "; nothing of it was stored, and every command is refused until rollback "
                "ends it\n";
    }
}

void Shell::run_change(const Command& command, const Words& args) {
    const bool by_index = command.has(kByIndex);
    if (!command.has(kWrites)) {
        command.run(*this, args);
        return;
    }
    if (command.has(kManyRows)) {
        // Such a command makes itself all or nothing.
        bool current = false;
        refusal_note_ = kNotStored;
        if (check_view(by_index, current)) {
            command.run(*this, args);
        }
        refusal_note_ = nullptr;
        return;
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
            code = run_single_change(command, args);
        }
        if (code != ZtResult::CONFLICT || attempt == attempts || bad_inputs != bad_inputs_) {
            err_ << held_err.str();
            out_ << held_out.str();
            return;
        }
        refusals_ = refusals;
        ++conflicts_retried_;
        pause_before_retry(attempt);
    }
}

ZtResult::CodeID Shell::run_single_change(const Command& command, const Words& args) {
    // Every refusal from here on says that nothing was stored.
    struct Note {
        explicit Note(const char*& note) : note_(note) { note_ = kNotStored; }
        ~Note() { note_ = nullptr; }
        Note(const Note&) = delete;
        Note& operator=(const Note&) = delete;
        const char*& note_;
    } note(refusal_note_);
    const auto failure = [this] {
        const ZtResult::CodeID code = backend_.last_code();
        return code == ZtResult::OK ? ZtResult::FAILED : code;
    };
    if (!db_.begin_transaction().ok()) {
        const ZtResult::CodeID code = failure();
        refused_by_database();
        return code;
    }
    const int level = backend_.transaction_depth();
    const std::uint64_t first_new = table_.size();
    LevelGuard guard(backend_);
    bool current = false;
    if (!check_view(command.has(kByIndex), current)) {
        return failure(); // the guard rolls back
    }
    // The command's answer is held back until its transaction is committed.
    std::ostringstream held;
    const unsigned long problems = refusals_ + bad_inputs_;
    {
        const HeldOutput holding(out_, &held);
        command.run(*this, args);
    }
    ZtResult::CodeID code = ZtResult::OK;
    std::string reason;
    std::uint64_t version = 0;
    if (refusals_ + bad_inputs_ != problems) {
        code = failure();
        out_ << held.str();
    } else if (current && !backend_.read_version(version, reason).ok()) {
        code = failure();
    } else {
        guard.release();
        if (db_.commit_transaction().ok()) {
            out_ << held.str();
            if (current) {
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
    table_.load_entries();
    if (code == ZtResult::OUTCOME_UNKNOWN) {
        outcome_unknown(reason);
    } else if (refusals_ + bad_inputs_ == problems) {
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
    if (by_index && !current) {
        ++refusals_;
        err_ << "ztdb-shell: line " << line_number_ << ": " << command_name_
             << ": refused: another client changed the table since it was loaded, so slot "
                "indexes may name other entries now; nothing was changed (run reload to see "
                "the table as it is)\n";
        return false;
    }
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
