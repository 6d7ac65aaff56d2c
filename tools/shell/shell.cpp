#include "shell.h"

#include "shellinput.h"

#include <ztjournal_i.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ztshell {

namespace {

// Growing a table appends one empty slot at a time; beyond this a typing slip would tie
// the shell up for minutes.
constexpr std::uint64_t kMaxResize = 16U * 1024U * 1024U;

// Progress is written once per this many entries, and load-file hands the backend at most
// this many at a time, holding no more than about kChunkBytes of them.
constexpr std::size_t kProgressStep = 1000;
constexpr std::size_t kChunkBytes = 1024 * 1024;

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
std::string entries_text(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

std::string code_text(const ZtResult& result) {
    return ZtResult::code_name(result.code());
}

// An open file descriptor, closed with its holder.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Opens a load-file source for reading, or answers -1 with `error` set. The open itself is
// non-blocking, since opening a FIFO would otherwise wait for a writer that may never come;
// reads then block as usual. A directory is refused here rather than failing on its first
// read.
int open_source(const std::string& path, bool& fifo, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        error = std::strerror(S_ISDIR(info.st_mode) ? EISDIR : errno);
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    fifo = S_ISFIFO(info.st_mode);
    return fd;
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

// What a command does to the database, as bits of Command::effect.
enum Effect : unsigned {
    kReads = 0,           // nothing: it only reads
    kWrites = 1,          // it changes rows
    kByIndex = 2,         // it names entries by slot index, refused on a stale view
    kManyRows = 4,        // it changes many rows and makes itself all or nothing
    kEndsTransaction = 8, // it commits or rolls back the innermost transaction
};

} // namespace

struct Shell::Command {
    const char* name;
    const char* arguments;
    std::size_t min_args;
    std::size_t max_args;
    void (Shell::*run)(const Words&);
    const char* description;
    // Whether the command works on the table, which must then exist; the others run
    // without one (and append and load-file create it).
    bool needs_table = true;
    // What the command does to the database: a set of the Effect bits, kReads for none.
    unsigned effect = kReads;
};

const std::vector<Shell::Command>& Shell::commands() {
    static const std::vector<Command> table = {
        {"append", "NAME TEXT", 2, 2, &Shell::cmd_append,
         "append an entry named NAME holding TEXT (creating the table and file)", false, kWrites},
        {"rename", "INDEX NAME", 2, 2, &Shell::cmd_rename, "give entry INDEX the name NAME", true,
         kWrites | kByIndex},
        {"replace", "INDEX TEXT", 2, 2, &Shell::cmd_replace, "replace the text of entry INDEX",
         true, kWrites | kByIndex},
        {"delete", "INDEX", 1, 1, &Shell::cmd_delete,
         "delete the entry's item; its slot stays, empty", true, kWrites | kByIndex},
        {"erase", "INDEX", 1, 1, &Shell::cmd_erase,
         "delete the entry and remove its slot; later entries move down", true, kWrites | kByIndex},
        {"remove", "INDEX", 1, 1, &Shell::cmd_remove, "the same as erase", true,
         kWrites | kByIndex},
        {"resize", "COUNT", 1, 1, &Shell::cmd_resize,
         "erase entries from the top, or append empty slots, towards COUNT slots", true,
         kWrites | kByIndex | kManyRows},
        {"find", "NAME", 1, 1, &Shell::cmd_find, "the lowest index of an entry named NAME"},
        {"find-key", "ID", 1, 1, &Shell::cmd_find_key, "the index of the entry whose key is #ID"},
        {"show", "INDEX", 1, 1, &Shell::cmd_show, "the object of entry INDEX"},
        {"name", "[INDEX]", 0, 1, &Shell::cmd_name,
         "the name of entry INDEX, or of the table without INDEX"},
        {"key", "INDEX", 1, 1, &Shell::cmd_key, "the key in slot INDEX"},
        {"table-key", "", 0, 0, &Shell::cmd_table_key, "the key of the table's own item"},
        {"active", "", 0, 0, &Shell::cmd_active, "the active index, or none"},
        {"set-active", "INDEX", 1, 1, &Shell::cmd_set_active, "make slot INDEX the active entry"},
        {"reset-active", "", 0, 0, &Shell::cmd_reset_active, "make no entry active"},
        {"set-name", "NAME", 1, 1, &Shell::cmd_set_name, "rename the table", true, kWrites},
        {"offset", "", 0, 0, &Shell::cmd_offset, "the variable-table offset"},
        {"set-offset", "OFFSET", 1, 1, &Shell::cmd_set_offset,
         "set the variable-table offset (0 to size)"},
        {"names", "", 0, 0, &Shell::cmd_names, "the names of the entries, in index order"},
        {"indices", "", 0, 0, &Shell::cmd_indices, "the indexes of the slots holding entries"},
        {"count", "", 0, 0, &Shell::cmd_count, "the number of entries (slots holding a key)"},
        {"size", "", 0, 0, &Shell::cmd_size, "the number of slots, empty ones included"},
        {"walk", "", 0, 0, &Shell::cmd_walk, "every slot, walked with the table's iterator"},
        {"dump", "LEVEL", 1, 1, &Shell::cmd_dump,
         "the table's diagnostic dump (2: entries, 3: with objects)"},
        {"valid", "INDEX", 1, 1, &Shell::cmd_valid,
         "whether INDEX is a valid index and a valid entry"},
        {"load-file", "PATH", 1, 1, &Shell::cmd_load_file,
         "append one entry per line of PATH, NAME<tab>TEXT, in one transaction", false,
         kWrites | kManyRows},
        {"check", "", 0, 0, &Shell::cmd_check,
         "check the whole database file for damage (SQLite's integrity check)", false},
        {"begin", "", 0, 0, &Shell::cmd_begin, "begin a transaction (they nest)", false},
        {"commit", "", 0, 0, &Shell::cmd_commit, "commit the innermost transaction", false,
         kEndsTransaction},
        {"rollback", "", 0, 0, &Shell::cmd_rollback,
         "roll back the innermost transaction and reload the table", false, kEndsTransaction},
        {"reload", "", 0, 0, &Shell::cmd_reload, "load the table's entries from the database"},
        {"help", "[COMMAND]", 0, 1, &Shell::cmd_help, "this list, or one command", false},
        {"quit", "", 0, 0, &Shell::cmd_quit, "stop (also: exit, or the end of the input)", false},
        {"exit", "", 0, 0, &Shell::cmd_quit, "the same as quit", false},
    };
    return table;
}

std::string Shell::help_text() {
    std::ostringstream text;
    text << "Commands (INDEX and COUNT are decimal numbers; indexes count from 0):\n";
    for (const Command& command : commands()) {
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
    err_ << "ztdb-shell: line " << line_number_ << ": " << command_name_ << ": " << message
         << "\n";
}

std::string Shell::lost_transaction() const {
    const unsigned long line = begun_.size() >= lost_levels_
                                   ? begun_[begun_.size() - static_cast<std::size_t>(lost_levels_)]
                                   : 0;
    return "the transaction begun at line " + std::to_string(line);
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
    for (const Command& command : commands()) {
        if (command_name_ != command.name) {
            continue;
        }
        const Words args(words.begin() + 1, words.end());
        if (args.size() < command.min_args || args.size() > command.max_args) {
            bad_input(std::string(args.size() < command.min_args ? "missing argument"
                                                                 : "too many arguments") +
                      "; usage: " + command.name + " " + command.arguments);
            return;
        }
        // A transaction the database ended is over: nothing more of it runs, on the
        // connection made again or outside it, until the user ends it too.
        if (lost_levels_ > 0 && (command.effect & kEndsTransaction) == 0 &&
            command.run != &Shell::cmd_help && command.run != &Shell::cmd_quit) {
            ++refusals_;
            err_ << "ztdb-shell: line " << line_number_ << ": " << command_name_
                 << ": refused: " << lost_transaction()
                 << " was lost and rolled back (nothing of it was stored); end it with rollback "
                    "before anything else\n";
            return;
        }
        if (command.needs_table && !backend_.table_exists()) {
            report_missing_table();
            return;
        }
        const int depth = backend_.transaction_depth();
        run_change(command, args);
        // The connection broke, or SQLite rolled the transaction back by itself after a
        // failure: the user's transaction is gone, and the table must forget what it did.
        if (depth > 0 && backend_.transaction_depth() < depth &&
            (command.effect & kEndsTransaction) == 0) {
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
        return;
    }
    const std::string name = command_name_;
    command_name_.clear();
    bad_input("unknown command " + quote(name) + " (try help)");
}

void Shell::run_change(const Command& command, const Words& args) {
    const Run run = command.run;
    const bool by_index = (command.effect & kByIndex) != 0;
    if ((command.effect & kWrites) == 0) {
        (this->*run)(args);
        return;
    }
    if ((command.effect & kManyRows) != 0) {
        // Such a command makes itself all or nothing.
        bool current = false;
        refusal_note_ = kNotStored;
        if (check_view(by_index, current)) {
            (this->*run)(args);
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
    if (!check_view((command.effect & kByIndex) != 0, current)) {
        return failure(); // the guard rolls back
    }
    // The command's answer is held back until its transaction is committed.
    std::ostringstream held;
    const unsigned long problems = refusals_ + bad_inputs_;
    {
        const HeldOutput holding(out_, &held);
        (this->*command.run)(args);
    }
    ZtResult::CodeID code = ZtResult::OK;
    std::string reason;
    std::uint64_t version = 0;
    if (refusals_ + bad_inputs_ != problems) {
        code = failure();
        out_ << held.str();
    } else if (current && !backend_.read_version(version, reason).ok()) {
        code = failure();
    } else if (backend_.transaction_depth() != level) {
        // The connection broke under the command: its transaction is gone with it.
        code = failure();
        reason = backend_.last_error();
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
    // Nothing of the change stays: the table forgets it as the database did.
    if (backend_.transaction_depth() >= level) {
        db_.rollback_transaction();
    }
    backend_.discard_from(first_new);
    const bool reloaded = table_.load_entries();
    if (code == ZtResult::OUTCOME_UNKNOWN) {
        outcome_unknown(reason);
    } else if (refusals_ + bad_inputs_ == problems) {
        refused(reason);
    }
    (void)reloaded; // a failed reload leaves the loaded entries, less the change's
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

void Shell::cmd_help(const Words& args) {
    if (args.empty()) {
        out_ << help_text();
        return;
    }
    for (const Command& command : commands()) {
        if (args[0] == command.name) {
            out_ << command.name << " " << command.arguments << ": " << command.description << "\n";
            return;
        }
    }
    bad_input("no command " + quote(args[0]));
}

void Shell::cmd_quit(const Words&) {
    quit_ = true;
}

void Shell::cmd_append(const Words& args) {
    if (!table_.append_entry(*backend_.make_entry(args[0], args[1]))) {
        refused_by_database();
        return;
    }
    out_ << "appended entry " << table_.size() - 1 << "\n";
}

void Shell::cmd_rename(const Words& args) {
    unsigned int index = 0;
    if (!valid_entry(args[0], index)) {
        return;
    }
    if (!table_.rename_entry(index, args[1].c_str())) {
        refused_by_database();
        return;
    }
    out_ << "renamed entry " << index << "\n";
}

void Shell::cmd_replace(const Words& args) {
    unsigned int index = 0;
    if (!valid_entry(args[0], index)) {
        return;
    }
    ZtString name;
    table_.get_name_by_index(index, name);
    if (!table_.replace_entry(index, *backend_.make_entry(name.c_str(), args[1]))) {
        refused_by_database();
        return;
    }
    out_ << "replaced entry " << index << "\n";
}

void Shell::cmd_delete(const Words& args) {
    unsigned int index = 0;
    if (!valid_index(args[0], index)) {
        return;
    }
    const bool was_entry = table_.is_entry_valid(index);
    if (!table_.delete_entry(index)) {
        refused_by_database();
        return;
    }
    out_ << (was_entry ? "deleted entry " : "slot was already empty: ") << index << "\n";
}

void Shell::cmd_erase(const Words& args) {
    unsigned int index = 0;
    if (!valid_index(args[0], index)) {
        return;
    }
    if (!table_.erase_entry(index)) {
        refused_by_database();
        return;
    }
    out_ << "erased entry " << index << "\n";
}

void Shell::cmd_remove(const Words& args) {
    unsigned int index = 0;
    if (!valid_index(args[0], index)) {
        return;
    }
    if (!table_.remove_entry(index)) {
        refused_by_database();
        return;
    }
    out_ << "removed entry " << index << "\n";
}

void Shell::cmd_resize(const Words& args) {
    std::uint64_t count = 0;
    if (!parse_count(args[0], count)) {
        return;
    }
    if (count > table_.size() && count > kMaxResize) {
        bad_input("the shell grows a table to at most " + std::to_string(kMaxResize) +
                  " slots, not " + std::to_string(count));
        return;
    }
    const auto change = [&](std::string& problem) {
        table_.resize(count); // answers false by design: the size tells the outcome
        // Emptying drops every slot even when a deletion was refused.
        const std::uint64_t left = count == 0 ? db_.n_children(table_.get_table_key()) : 0;
        if (left > 0) {
            problem = entries_text(left) + (left == 1 ? " stays" : " stay") + " in the database";
        } else if (table_.size() != count) {
            problem = "the table kept " + std::to_string(table_.size()) + " slots";
        }
        return problem.empty();
    };
    // Emptying is all or nothing by itself, and outside a transaction it may free the
    // entries' pages wholesale instead of rewriting each.
    bool done = false;
    if (count == 0 && backend_.transaction_depth() == 0) {
        std::string problem;
        done = change(problem);
        if (!done) {
            const std::string reason = backend_.last_error();
            table_.load_entries();
            refused(reason.empty() ? problem : reason + " (" + problem + ")");
        }
    } else {
        done = atomically(change);
    }
    if (done) {
        out_ << "size " << table_.size() << "\n";
    }
}

void Shell::cmd_find(const Words& args) {
    const unsigned int index = table_.get_index_by_name(args[0].c_str());
    if (!backend_.last_read().ok()) {
        refused_by_database();
        return;
    }
    if (index == NO_INDEX) {
        out_ << "no entry named " << quote(args[0]) << "\n";
        return;
    }
    out_ << index << "\n";
}

void Shell::cmd_find_key(const Words& args) {
    std::uint64_t id = 0;
    if (!to_number(args[0], INT64_MAX, id)) {
        bad_input(quote(args[0]) + " is not a key id (a number from 0)");
        return;
    }
    const std::unique_ptr<ZtDbItemKey> key = backend_.make_key(static_cast<std::int64_t>(id));
    const unsigned int index = table_.get_index_by_itemkey(key.get());
    if (index == NO_INDEX) {
        out_ << "no entry with key #" << id << "\n";
        return;
    }
    out_ << index << "\n";
}

void Shell::cmd_show(const Words& args) {
    unsigned int index = 0;
    if (!valid_entry(args[0], index)) {
        return;
    }
    ZtObject* object = nullptr;
    const bool ok = table_.get_entry(index, object);
    const std::unique_ptr<ZtObject> owned(object); // the caller's, whatever the answer
    if (!ok || object == nullptr) {
        refused_by_database();
        return;
    }
    ZtJournal journal(out_);
    object->debug(journal, 3, false, 0);
}

void Shell::cmd_name(const Words& args) {
    if (args.empty()) {
        out_ << quote(table_.get_name().c_str()) << "\n";
        return;
    }
    unsigned int index = 0;
    if (!valid_entry(args[0], index)) {
        return;
    }
    ZtString name;
    if (!table_.get_name_by_index(index, name) || *backend_.last_error() != '\0') {
        refused_by_database();
        return;
    }
    out_ << quote(name.c_str()) << "\n";
}

void Shell::cmd_key(const Words& args) {
    unsigned int index = 0;
    if (!valid_index(args[0], index)) {
        return;
    }
    const ZtDbItemKey* key = table_.get_itemkey_by_index(index);
    out_ << (key != nullptr ? key->to_string().c_str() : "(empty)") << "\n";
}

void Shell::cmd_table_key(const Words&) {
    const ZtDbItemKey* key = table_.get_table_key();
    out_ << (key != nullptr ? key->to_string().c_str() : "(none)") << "\n";
}

void Shell::cmd_active(const Words&) {
    const unsigned int index = table_.get_active_entry_index();
    if (index == NO_INDEX) {
        out_ << "none\n";
        return;
    }
    out_ << index << "\n";
}

void Shell::cmd_set_active(const Words& args) {
    unsigned int index = 0;
    if (!valid_index(args[0], index)) {
        return;
    }
    table_.set_active_entry(index);
    out_ << "active entry " << index << "\n";
}

void Shell::cmd_reset_active(const Words&) {
    table_.reset_active_entry();
    out_ << "no active entry\n";
}

void Shell::cmd_set_name(const Words& args) {
    if (!table_.set_name(args[0].c_str())) {
        refused_by_database();
        return;
    }
    out_ << "table named " << quote(args[0]) << "\n";
}

void Shell::cmd_offset(const Words&) {
    out_ << table_.get_variable_table_offset() << "\n";
}

void Shell::cmd_set_offset(const Words& args) {
    unsigned int offset = 0;
    if (!parse_index(args[0], offset)) {
        return;
    }
    if (offset > table_.size()) {
        bad_input("offset " + std::to_string(offset) + " is beyond the table's " +
                  std::to_string(table_.size()) + " slots");
        return;
    }
    table_.set_variable_table_offset(offset);
    out_ << "offset " << offset << "\n";
}

void Shell::cmd_names(const Words&) {
    ZtArray<ZtString> names;
    if (!table_.list_by_name(names)) {
        refused_by_database();
        return;
    }
    std::string line;
    for (std::uint64_t i = 0; i < names.count(); ++i) {
        line.clear();
        append_quoted(line, names[i].c_str());
        line += '\n';
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
}

void Shell::cmd_indices(const Words&) {
    ZtArray<unsigned int> indices;
    table_.list_by_valid_indices(indices);
    for (std::uint64_t i = 0; i < indices.count(); ++i) {
        out_ << (i == 0 ? "" : " ") << indices[i];
    }
    out_ << (indices.count() == 0 ? "(none)\n" : "\n");
}

void Shell::cmd_count(const Words&) {
    out_ << table_.n_valid_entries() << "\n";
}

void Shell::cmd_size(const Words&) {
    out_ << table_.size() << "\n";
}

void Shell::cmd_walk(const Words&) {
    // Each line is built in one buffer and written at once: a walk may print millions.
    std::string line;
    const ZtResult read = backend_.visit_slots(
        [&](std::uint64_t index, const ZtDbItemKey* key, const std::string& name) {
            line.assign(std::to_string(index));
            line += "  ";
            if (key != nullptr) {
                line += key->to_string().c_str();
                line += "  ";
                append_quoted(line, name);
            } else {
                line += "(empty)";
            }
            line += '\n';
            out_.write(line.data(), static_cast<std::streamsize>(line.size()));
        });
    if (!read.ok()) {
        refused_by_database();
    }
}

void Shell::cmd_dump(const Words& args) {
    int level = 0;
    if (!parse_level(args[0], level)) {
        return;
    }
    ZtJournal journal(out_);
    table_.debug(journal, level, false, 0);
    if (!backend_.last_read().ok()) {
        refused_by_database();
    }
}

void Shell::cmd_check(const Words&) {
    std::vector<std::string> problems;
    const ZtResult result = backend_.check(problems);
    if (result.ok()) {
        out_ << "ok\n";
        return;
    }
    if (result.code() == ZtResult::NOT_SUPPORTED) {
        refused("a server checks its own storage; check reads SQLite files only");
        return;
    }
    if (problems.empty()) {
        refused_by_database();
        return;
    }
    for (const std::string& problem : problems) {
        out_ << problem << "\n";
    }
    refused("the database is damaged (" + std::to_string(problems.size()) +
            (problems.size() == 1 ? " problem" : " problems") + ")");
}

void Shell::cmd_valid(const Words& args) {
    unsigned int index = 0;
    if (!parse_index(args[0], index)) {
        return;
    }
    out_ << "index " << index << ": "
         << (!table_.is_index_valid(index)  ? "not a valid index"
             : table_.is_entry_valid(index) ? "valid index, valid entry"
                                            : "valid index, empty slot")
         << "\n";
}

void Shell::cmd_load_file(const Words& args) {
    const std::string& path = args[0];
    bool fifo = false;
    std::string problem;
    const Descriptor source(open_source(path, fifo, problem));
    if (source.get() < 0) {
        bad_input("cannot read " + quote(path) + ": " + problem);
        return;
    }

    // The load is one transaction, or a savepoint inside the user's own: whatever stops
    // it leaves the table as it was.
    const std::uint64_t first_new = table_.size();
    const int depth = backend_.transaction_depth();
    if (!db_.begin_transaction().ok()) {
        refused_by_database();
        return;
    }
    std::uint64_t loaded = 0;
    auto undo = [&] {
        if (backend_.transaction_depth() > depth && db_.rollback_transaction().ok()) {
            backend_.discard_from(first_new);
        } else {
            // The database ended the transaction itself: only a reload tells what is stored.
            table_.load_entries();
        }
        if (progress_ && loaded >= kProgressStep) {
            err_ << "\n";
        }
    };
    // Lines go to the backend in chunks, which a server backend sends in bulk; a chunk is
    // bounded in lines and in bytes, so that memory stays flat whatever the source.
    std::vector<Backend::Row> chunk;
    std::size_t chunk_bytes = 0;
    auto send = [&] {
        const std::size_t appended = backend_.append_rows(chunk.data(), chunk.size());
        if (appended < chunk.size()) {
            const std::string reason = backend_.last_error();
            undo();
            refused((reason.empty() ? "no reason given" : reason) + " (at entry " +
                    std::to_string(loaded + appended + 1) + " of " + path +
                    "; nothing was loaded)");
            return false;
        }
        loaded += chunk.size();
        chunk.clear();
        chunk_bytes = 0;
        if (progress_ && loaded >= kProgressStep) {
            err_ << "\rloading " << path << ": " << loaded << " entries" << std::flush;
        }
        return true;
    };

    LineReader reader(source.get());
    std::string line;
    for (unsigned long number = 1;; ++number) {
        const LineReader::Result got = reader.next(line);
        if (got == LineReader::END) {
            break;
        }
        const std::string where = path + ":" + std::to_string(number);
        std::string fault;
        std::size_t tab = std::string::npos;
        if (got == LineReader::TOO_LONG) {
            fault = where + " is longer than " + std::to_string(kMaxLineBytes) + " bytes";
        } else if (got == LineReader::READ_ERROR) {
            fault = "cannot read " + quote(path) + " at line " + std::to_string(number) + ": " +
                    std::strerror(reader.error());
        } else if (line.empty()) {
            continue;
        } else if (line.find('\0') != std::string::npos) {
            fault = where + ": a NUL byte at column " + std::to_string(line.find('\0') + 1) +
                    " (names and texts cannot hold one)";
        } else if ((tab = line.find('\t')) == std::string::npos) {
            fault = where + ": no tab between the name and the text";
        }
        if (!fault.empty()) {
            undo();
            bad_input(fault + "; nothing was loaded");
            return;
        }
        chunk.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        chunk_bytes += line.size();
        if ((chunk.size() >= kProgressStep || chunk_bytes >= kChunkBytes) && !send()) {
            return;
        }
    }
    if (!chunk.empty() && !send()) {
        return;
    }
    if (fifo && reader.bytes_read() == 0) {
        undo();
        bad_input("cannot read " + quote(path) +
                  ": a FIFO with no writer (nothing was written to it); nothing was loaded");
        return;
    }
    if (!db_.commit_transaction().ok()) {
        const ZtResult::CodeID code = backend_.last_code();
        const std::string reason = backend_.last_error();
        undo();
        if (code == ZtResult::OUTCOME_UNKNOWN) {
            outcome_unknown(reason);
        } else {
            refused((reason.empty() ? "no reason given" : reason) + " (nothing was loaded)");
        }
        return;
    }
    if (progress_ && loaded >= kProgressStep) {
        err_ << "\n";
    }
    out_ << "loaded " << entries_text(loaded) << " from " << path << "\n";
}

void Shell::cmd_begin(const Words&) {
    const ZtResult result = db_.begin_transaction();
    begun_.push_back(line_number_);
    if (!result.ok()) {
        // The commands meant for the transaction must not run outside it.
        refused(code_text(result) + ": " + backend_.last_error() +
                "; every command is refused until rollback ends the transaction");
        lost_levels_ += 1;
        return;
    }
    out_ << "transaction begun (level " << backend_.transaction_depth() << ")\n";
}

bool Shell::end_lost_level(bool committing) {
    if (lost_levels_ == 0) {
        return false;
    }
    const std::string which = lost_transaction();
    --lost_levels_;
    begun_.pop_back();
    if (!table_.load_entries()) {
        backend_.discard_from(0);
    }
    if (committing) {
        refused("cannot commit: " + which +
                " was lost and rolled back; nothing of it was stored");
    } else {
        out_ << "rolled back " << which
             << ", which the database had ended; nothing of it was stored; the table was "
                "reloaded ("
             << entries_text(table_.size()) << ")\n";
    }
    return true;
}

void Shell::cmd_commit(const Words&) {
    if (end_lost_level(true)) {
        return;
    }
    if (backend_.transaction_depth() == 0) {
        bad_input("no transaction is open");
        return;
    }
    const int depth = backend_.transaction_depth();
    if (!db_.commit_transaction().ok()) {
        const ZtResult::CodeID code = backend_.last_code();
        const std::string reason = backend_.last_error();
        if (backend_.transaction_depth() < depth) {
            // The transaction ended with the failure: the level is over either way.
            begun_.resize(static_cast<std::size_t>(backend_.transaction_depth()));
            table_.load_entries();
        }
        if (code == ZtResult::OUTCOME_UNKNOWN) {
            outcome_unknown(reason);
        } else {
            refused(reason);
        }
        return;
    }
    if (!begun_.empty()) {
        begun_.pop_back();
    }
    out_ << "committed\n";
}

void Shell::cmd_rollback(const Words&) {
    if (end_lost_level(false)) {
        return;
    }
    if (backend_.transaction_depth() == 0) {
        bad_input("no transaction is open");
        return;
    }
    if (!begun_.empty()) {
        begun_.pop_back();
    }
    const bool ok = db_.rollback_transaction().ok();
    // The table's keys may name items the rollback removed, and lack keys of items it
    // brought back: only a reload puts it in step with the database again.
    table_.load_entries();
    if (!ok) {
        refused_by_database();
        return;
    }
    out_ << "rolled back; the table was reloaded (" << entries_text(table_.size()) << ")\n";
}

void Shell::cmd_reload(const Words&) {
    if (!table_.load_entries()) {
        refused_by_database();
        return;
    }
    out_ << "reloaded " << entries_text(table_.size()) << "\n";
}

} // namespace ztshell
