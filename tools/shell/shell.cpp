/// @file
/// The shell: splitting lines into commands, running each from the table of commands with
/// the transaction and view checks its row asks for, and reporting for them.
#include "shell.h"

#include "commands.h"
#include "shellinput.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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
    // A refusal without a reason would leave the user guessing; the code says at least
    // what kind of refusal it was.
    err_ << "ztdb-shell: line " << line_number_ << ": " << command_name_
         << ": refused by the database: "
         << (message.empty() ? std::string(ZtResult::code_name(backend_.last_result().code()))
                             : message)
         << "\n";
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
    const bool changed = change(detail);
    if (changed && db_.commit_transaction().ok()) {
        guard.release();
        return true;
    }
    const std::string reason = backend_.last_error();
    db_.rollback_transaction();
    // The table's slots may no longer match what the rollback left in the database.
    backend_.refresh_view();
    refused((reason.empty() ? std::string(ZtResult::code_name(backend_.last_result().code()))
                            : reason) +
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
    run_change(*command, args);
    // SQLite rolls a transaction back by itself after some failures; the table must then
    // forget what the transaction did.
    if (depth > 0 && backend_.transaction_depth() == 0 && !command->has(kEndsTransaction)) {
        backend_.refresh_view();
        err_ << "ztdb-shell: line " << line_number_
             << ": the database rolled the transaction back; the table was reloaded\n";
    }
}

void Shell::run_change(const Command& command, const Words& args) {
    const bool by_index = command.has(kByIndex);
    if (!command.has(kWrites)) {
        command.run(*this, args);
        return;
    }
    // A one-row change runs in a transaction of its own with the check and the reading of
    // the version after it, so that no other client's change can land in between unseen;
    // a module without transactions runs it as it is.
    const bool transactions = backend_.has_feature(Backend::Feature::TRANSACTIONS);
    const bool single = !command.has(kManyRows) && transactions;
    if (single && !db_.begin_transaction().ok()) {
        refused_by_database();
        return;
    }
    const int level = backend_.transaction_depth();
    LevelGuard guard(backend_);
    if (!single) {
        guard.release();
    }
    bool current = false;
    if (!check_view(by_index, current)) {
        return; // the guard rolls back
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
        return; // the guard rolls back
    }
    std::uint64_t version = 0;
    std::string error;
    const bool versioned = current && backend_.read_version(version, error).ok();
    guard.release();
    if (single && backend_.transaction_depth() == level && !db_.commit_transaction().ok()) {
        refused_by_database();
        db_.rollback_transaction();
        backend_.refresh_view();
        return;
    }
    out_ << held.str();
    if (versioned) {
        backend_.set_loaded_version(version);
    }
}

bool Shell::check_view(bool by_index, bool& current) {
    std::uint64_t version = 0;
    std::string error;
    if (!backend_.read_version(version, error).ok()) {
        refused(error);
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
