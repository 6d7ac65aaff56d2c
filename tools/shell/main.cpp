// ztdb-shell: drives one object table over a SQLite database or a PostgreSQL server from
// commands given on standard input or with -c.
#include "backend.h"
#include "commands.h"
#include "lineeditor.h"
#include "shell.h"
#include "shellinput.h"
#include "signals.h"

#include <ztdbversion.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Exit statuses.
constexpr int kAllGood = 0;
// These values are repeated by hand in the kStatuses rows of the help and in the order of
// precedence that print_help() states, so a changed or added status has to be changed there too.
// The status for a signal has no constant: run() computes it as 128 plus the signal's number.
constexpr int kBadInput = 1;
constexpr int kRefused = 2;
constexpr int kCannotStart = 3;
constexpr int kTransactionLeftOpen = 4;
constexpr int kInputOutputFailed = 5;
constexpr int kInternalError = 6;
constexpr int kOutcomeUnknown = 7;

// An over-long line of commands is skipped up to its end, but past this much the input is
// no text at all (say, /dev/zero), and the shell stops rather than read on forever.
constexpr unsigned long long kMaxSkippedBytes = 64ULL << 20;

// How long a change waits for another process's lock by default.
constexpr int kDefaultBusyTimeoutMs = 5000;

// Goes at the head of --help and after the message of a wrong option. It ends in a line end of its
// own and fail_start() adds another, so an error that carries it is followed by an empty line.
const char* const usage =
    "usage: ztdb-shell [DATABASE] [--table NAME] [--read-only] [--no-create]\n"
    "                  [--busy-timeout MS] [--wait-for-primary SECONDS]\n"
    "                  [-c COMMANDS]... [--] [DATABASE]\n"
    "       ztdb-shell -h | --help | --version\n";

// One row of a table of the help: what it is about, and what it says. The manual page
// (docs/ztdb-shell.1) and the README give the same rows (tests/docs compares them).
struct HelpRow {
    const char* key;
    const char* text;
};

// The tables of the help are plain arrays whose length print_rows() deduces, so a new row needs no
// count or end marker.
const HelpRow kTargets[] = {
    {":memory:", "a private in-memory SQLite database (the default)"},
    {"PATH, sqlite:PATH", "a SQLite file (./NAME for a file whose name holds a colon)"},
    {"postgresql://USER@HOST:PORT/NAME", "a PostgreSQL server, by a libpq URI (also postgres://)"},
    {"host=HOST dbname=NAME ...", "a PostgreSQL server, by a libpq keyword/value string"},
    {"SCHEME:...", "a database of an engine loaded from ZTDB_ENGINES"},
};

const HelpRow kOptions[] = {
    {"--table NAME", "work on the table NAME (default main; also --table=NAME, and so for "
                     "every option with a value)"},
    {"--read-only", "open the database read-only; every change is refused"},
    {"--no-create", "refuse to create a missing database file"},
    {"--busy-timeout MS", "wait up to MS milliseconds (0 to 86400000, default 5000) for "
                          "another process's lock, then report the database as locked"},
    {"--wait-for-primary SECONDS",
     "on a server: a command that meets no primary (a standby, no server during a switchover "
     "or failover) waits up to SECONDS (0 to 86400, default 0: it fails at once) for one and "
     "runs again; a change is never applied twice"},
    {"-c COMMANDS", "run COMMANDS (lines, or commands separated by ';') and stop; several -c "
                    "run in turn, each as the next line"},
    {"--", "ends the options: what follows is the DATABASE, even when it starts with '-'"},
    {"-h, --help", "this text"},
    {"--version", "the shell's version"},
};

const HelpRow kStatuses[] = {
    {"0", "every line ran; on a terminal, also after bad input, refusals or an open "
          "transaction"},
    {"1", "some line was bad input"},
    {"2", "the database refused something or a read failed, and no line was bad input"},
    {"3", "the database could not be opened, or the options are wrong"},
    {"4", "the input ended, or quit came, with a transaction open; it was rolled back"},
    {"5", "standard input could not be read, or standard output or error not written"},
    {"6", "an internal error (an exception) stopped the shell; what was open was rolled back"},
    {"7", "the connection to a server broke during a commit and the server could not tell "
          "whether it was made (check before running it again)"},
    {"128 + N", "signal N (SIGINT 130, SIGTERM 143, SIGHUP 129) stopped a script; what was "
                "open was rolled back"},
};

const HelpRow kEnvironment[] = {
    {"ZTDB_ENGINES", "libraries of further engines, separated by ':', each registering its "
                     "engines under schemes of their own; one that cannot be loaded is named, "
                     "with the loader's reason, when its scheme is then unknown"},
    {"ZTDB_HISTORY", "where the history is kept at a terminal (default ~/.ztdb_history); "
                     "empty: in memory only"},
    {"HOME", "the folder of the default history"},
    {"PGPASSWORD, PGPASSFILE",
     "a server's password, as libpq takes it, with libpq's other variables (PGHOST, "
     "PGCONNECT_TIMEOUT, PGOPTIONS, ...); a password is never shown"},
};

const HelpRow kFiles[] = {
    {"~/.ztdb_history", "the lines typed at a terminal, the last 1,000, readable by the user "
                        "alone (see ZTDB_HISTORY)"},
};

// Writes `text` from column `column` on (the first line going on from `line`, which it
// fills up to there), broken at blanks into lines within 79 columns.
void print_wrapped(std::ostream& out, std::string line, std::size_t column,
                   const std::string& text) {
    // A text at column 26 has 79 - 26 = 53 characters of room on each line, and a paragraph at
    // column 0 has all 79.
    constexpr std::size_t kWidth = 79;
    // Besides padding, resize() would cut a line longer than the column, so callers must pass one
    // that fits; print_rows() writes a longer key on a line of its own first.
    line.resize(column, ' ');
    std::size_t start = 0;
    // An empty text never enters the loop, and then `line` is not written either: a row without
    // text would lose its key.
    while (start < text.size()) {
        std::size_t end = text.size();
        if (column + (end - start) > kWidth) {
            // The search starts one past the last character that fits, because a blank there is
            // dropped and not printed. At column 26 with start 0 it begins at index 53, and a
            // blank found there gives a line of exactly 53 characters, ending at column 79.
            end = text.rfind(' ', start + (kWidth - column));
            if (end == std::string::npos || end <= start) { // a word wider than the room
                // A word too wide for the line is written whole and runs past the width, so that a
                // long path or address can still be copied. With no blank after it, npos is
                // brought down to the end of the text.
                end = std::min(text.find(' ', start), text.size());
            }
        }
        out << line << text.substr(start, end - start) << "\n";
        line.assign(column, ' ');
        // Steps over the one blank the line was broken at. After the last piece this gives
        // text.size() + 1, which is why the loop tests with < and not with !=.
        start = end + 1;
    }
}

// Writes `rows`, each key from column 2 and its text from column 26 on.
template <std::size_t N>
void print_rows(std::ostream& out, const HelpRow (&rows)[N]) {
    constexpr std::size_t kColumn = 26;
    for (const HelpRow& row : rows) {
        std::string key = std::string("  ") + row.key;
        if (key.size() + 2 > kColumn) {
            out << key << "\n";
            key.clear();
        }
        print_wrapped(out, key, kColumn, row.text);
    }
}

void print_paragraph(std::ostream& out, const std::string& text) {
    print_wrapped(out, "", 0, text);
}

void print_help() {
    std::ostream& out = std::cout;
    out << usage << "\n";
    print_paragraph(out, "Opens DATABASE and its table NAME (default \"main\") without reading "
                         "the table's entries, and runs commands on it, from COMMANDS or else "
                         "from standard input, one line at a time. DATABASE is one of:");
    print_rows(out, kTargets);
    print_paragraph(out, "Opening and reading change nothing: a missing file and a missing "
                         "table are created by the first append or load-file, and a command "
                         "reading a missing one is refused, naming it. A change by slot index "
                         "is refused when another client changed the table since the shell "
                         "opened or reloaded it: reload shows the table as it is now.");
    out << "\nOptions:\n";
    print_rows(out, kOptions);
    out << "\n" << ztshell::Shell::help_text() << "\n";
    print_paragraph(out, "load-file reads lines NAME<tab>TEXT (empty lines are skipped, a UTF-8 "
                         "byte-order mark before the first is dropped). Bad input (an unknown "
                         "command, a missing or malformed argument, an index out of range, an "
                         "over-long line) gives one line on standard error and changes "
                         "nothing. A refusal by the database is reported as \"refused by the "
                         "database: REASON\". Reopening a file shows the same entries, names "
                         "and order; empty slots are not stored, so entries after them come "
                         "back at lower indexes.");
    out << "\n";
    print_paragraph(out, "Commands changing several rows (erase, remove, resize, set-name, "
                         "load-file) are all or nothing: each runs in one transaction, or a "
                         "savepoint inside an open one. A transaction still open at the end of "
                         "the input or at quit is rolled back, and standard error says so.");
    out << "\n";
    print_paragraph(out, "Exit statuses: 1 to 4 and 7 with -c or when standard input is not a "
                         "terminal (at a terminal the shell goes on after errors); when several "
                         "apply, 7 comes first, then 4, then 1, then 2.");
    print_rows(out, kStatuses);
    out << "\nEnvironment:\n";
    print_rows(out, kEnvironment);
    out << "\nFiles:\n";
    print_rows(out, kFiles);
    out << "\n";
    print_paragraph(out, "At a terminal (standard input and output both): line editing, Tab "
                         "completing a command name (listing the names that fit when several "
                         "do), and a history. Ctrl-C clears the line, or stops the running "
                         "command, which is undone; Ctrl-D ends the shell. In a script, "
                         "SIGINT, SIGTERM and SIGHUP roll back what is open, say so and end "
                         "the shell with status 128 + the signal's number.");
}

// Returns the status so that a caller can report and leave in one statement. It only writes the
// message; the caller must still return.
int fail_start(const std::string& message) {
    std::cerr << "ztdb-shell: " << message << "\n";
    return kCannotStart;
}

// Flushes standard output and error. False when either has failed; the first time, says
// so on standard error if that still works.
bool output_ok() {
    // Kept across calls because run() asks after each line and main() asks once more at the end. A
    // failed stream stays failed, so each later call answers false again, but the message is
    // written once at most.
    static bool reported = false;
    // Cleared first because a stream that failed earlier does not try to write again and leaves
    // errno alone; an old value would then be printed as the reason for this failure.
    errno = 0;
    std::cout.flush();
    // Taken before std::cerr is flushed, since that write may set errno itself.
    const int out_errno = errno;
    std::cerr.flush();
    if (std::cout && std::cerr) {
        return true;
    }
    if (!reported && !std::cout && std::cerr) {
        // The reason is known only when this flush met the failure.
        std::cerr << "ztdb-shell: cannot write to standard output"
                  << (out_errno != 0 ? std::string(": ") + std::strerror(out_errno) : "") << "\n";
        std::cerr.flush();
    }
    reported = true;
    return false;
}

// Makes the backend the one a signal interrupts, for as long as it lives.
class InterruptTarget {
public:
    // Must be destroyed before the backend it points to, or a signal could reach a backend that is
    // gone. run() ensures this by declaring it after the backend: locals are destroyed in reverse
    // order.
    explicit InterruptTarget(ztshell::Backend& backend) { ztshell::set_interrupt_target(&backend); }
    ~InterruptTarget() { ztshell::set_interrupt_target(nullptr); }
    InterruptTarget(const InterruptTarget&) = delete;
    InterruptTarget& operator=(const InterruptTarget&) = delete;
};

// Rolls back every open transaction level; answers how many there were.
int roll_back_all(ztshell::Backend& backend) {
    // Read before the loop, so the answer is the number of levels found open, even when a rollback
    // fails and the loop stops early. The loop relies on each successful rollback lowering
    // transaction_depth().
    const int open = backend.transaction_depth();
    while (backend.transaction_depth() > 0) {
        if (!backend.db().rollback_transaction().ok()) {
            break; // closing the connection rolls back the rest
        }
    }
    return open;
}

// Takes the options, opens the backend, runs lines until the input ends, quit or a signal comes or
// something fails, then rolls back what is open and picks the exit status. Ordinary mistakes in
// commands are counted by the shell and looked at only at the end; `status` is set only by what
// stops the loop for good.
int run(int argc, char** argv) {
    // From here std::cout has a buffer apart from stdio's stdout, on which the line editor writes.
    // Their output stays in order because output_ok() flushes std::cout after each line that was
    // run, before the next prompt.
    std::ios::sync_with_stdio(false);
    std::string path = ":memory:";
    bool have_path = false;
    std::string commands;
    bool have_commands = false;
    ztshell::Backend::Options options;
    options.busy_timeout_ms = kDefaultBusyTimeoutMs;
    // Each command pays for what it touches: the slots load when one needs them.
    options.slots_on_demand = true;

    bool options_ended = false; // after "--" every argument is the DATABASE
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        // A lone "-" and an empty argument are shorter than any option, so they count as the
        // DATABASE. It may stand before, between or after the options, but only once.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            if (have_path) {
                return fail_start("only one DATABASE may be given\n" + std::string(usage));
            }
            path = arg;
            have_path = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            print_help();
            // A failed write of the help is not lost: main() calls output_ok() after run() and
            // turns this status into kInputOutputFailed.
            return kAllGood;
        }
        if (arg == "--version") {
            std::cout << "ztdb-shell " << ZTDB_VERSION_STRING << "\n";
            return output_ok() ? kAllGood : kInputOutputFailed;
        }
        // An option's value follows it, or is joined to a long option by "=".
        std::string value;
        bool joined = false;
        // Only the first "=" splits, so "--table=a=b" gives the value "a=b", and "--table=" gives
        // an empty value without taking the next argument. Short options are not split: "-c=x"
        // stays whole and ends as an unknown option.
        const std::size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            joined = true;
        }
        if (arg == "--table" || arg == "-c" || arg == "--busy-timeout" ||
            arg == "--wait-for-primary") {
            if (!joined) {
                if (i + 1 >= argc) {
                    return fail_start(arg + " needs an argument\n" + usage);
                }
                // The next argument is taken whatever it looks like: "--table --read-only" names a
                // table "--read-only". Stepping i here keeps the loop from reading the value again
                // as an option.
                value = argv[++i];
            }
            if (arg == "--busy-timeout") {
                std::uint64_t ms = 0;
                if (!ztshell::to_number(value, 86400000, ms)) {
                    return fail_start("--busy-timeout takes milliseconds from 0 to 86400000, "
                                      "not \"" +
                                      value + "\"\n" + usage);
                }
                options.busy_timeout_ms = static_cast<int>(ms);
            } else if (arg == "--wait-for-primary") {
                std::uint64_t seconds = 0;
                if (!ztshell::to_number(value, 86400, seconds)) {
                    return fail_start("--wait-for-primary takes seconds from 0 to 86400, not \"" +
                                      value + "\"\n" + usage);
                }
                // The limit of 86400 seconds makes at most 86,400,000 ms, which fits an int; a
                // higher limit must keep the product within its range.
                options.primary_wait_ms = static_cast<int>(seconds * 1000);
            } else if (arg == "-c") {
                // Each -c is run in turn, as lines of one script.
                commands += (have_commands ? "\n" : "") + value;
                have_commands = true;
            } else {
                options.table = value;
            }
        } else if (joined) {
            // A long option that came with "=" and takes no value ends here, before its name is
            // compared with the options below, so "--read-only=1" is refused and not taken as
            // "--read-only".
            return fail_start(arg + " takes no value\n" + std::string(usage));
        } else if (arg == "--read-only") {
            options.read_only = true;
        } else if (arg == "--no-create") {
            options.no_create = true;
        } else {
            return fail_start("unknown option " + arg +
                              " (a DATABASE starting with '-' "
                              "comes after --)\n" +
                              usage);
        }
    }

    std::string error;
    ZtResult::CodeID code = ZtResult::OK;
    bool table_unreadable = false;
    std::unique_ptr<ztshell::Backend> backend =
        ztshell::open_backend(path, options, error, code, &table_unreadable);
    // Handed to the shell with the path further down. It stays empty when the database was opened
    // for writing, and is replaced when the second, read-only try below succeeds.
    std::string read_only_reason = options.read_only ? "it was opened with --read-only" : "";
    const std::string file = ztshell::local_file(path); // empty for a server
    if (!backend && code == ZtResult::READ_ONLY && !options.read_only && !file.empty()) {
        // A file the user may only read is read, and changes are refused with the reason.
        ztshell::Backend::Options reading = options;
        // Only the copy is changed, and only this one kind of failure is tried again: a local
        // file, refused as read-only, when the user had not asked for that. Other errors go
        // straight to the report below.
        reading.read_only = true;
        backend = ztshell::open_backend(path, reading, error, code, &table_unreadable);
        if (backend) {
            read_only_reason = "the file is read-only for you, so it was opened read-only";
            std::cerr << "ztdb-shell: " << ztshell::printable(path)
                      << " is read-only for you: it was opened read-only and changes will be "
                         "refused (--read-only opens it so without this note)\n";
        }
    }
    // Tested after both tries, so the hint is given with --read-only as well as after the
    // fallback. SQLite keeps its rollback journal beside the database under this name, and rolling
    // it back needs write access. F_OK asks only whether the file exists.
    if (!backend && code == ZtResult::READ_ONLY && !file.empty() &&
        ::access((file + "-journal").c_str(), F_OK) == 0) {
        error += " (a writer stopped part-way and left " + file +
                 "-journal, which must be rolled back before the file can be read: open it "
                 "once without --read-only, as a user who may write it)";
    }
    if (!backend) {
        // A database that opened but whose table could not be read failed as a read does,
        // and so does one another program kept locked past the busy timeout.
        const bool locked = code == ZtResult::BUSY || code == ZtResult::LOCKED;
        std::cerr << "ztdb-shell: " << error;
        if (code == ZtResult::FULL) {
            std::cerr << " (the disk is full: free some space, then try again)";
        }
        if (locked) {
            std::cerr << " (another program held it for the " << options.busy_timeout_ms
                      << " ms of --busy-timeout; try again when it is done, or wait longer "
                         "with a larger --busy-timeout)";
        }
        std::cerr << "\n";
        return table_unreadable || locked ? kRefused : kCannotStart;
    }

    // `interactive` decides how signals are handled and whether errors affect the exit status;
    // `editing` decides prompt and line editing. With standard input at a terminal and output sent
    // to a file, the first is true and the second false: lines are read plainly and the greeting
    // goes to standard error.
    const bool interactive = !have_commands && isatty(STDIN_FILENO) == 1;
    // The prompt, line editing and the hint only where a person both types and reads:
    // never into a redirected standard output.
    const bool editing = interactive && isatty(STDOUT_FILENO) == 1;
    ztshell::install_signal_handlers(interactive);
    const InterruptTarget target(*backend);
    ztshell::Shell shell(*backend, !backend->answers_without_slots(), std::cout, std::cerr,
                         isatty(STDERR_FILENO) == 1);
    shell.set_database(path, read_only_reason);
    std::unique_ptr<ztshell::LineEditor> editor;
    if (editing) {
        std::vector<std::string> names;
        // Completion offers what the table of commands holds, so a new row is completed without a
        // change here. The editor keeps its own copy of the names, so this vector may go out of
        // scope.
        for (const ztshell::Command& command : ztshell::command_table()) {
            names.emplace_back(command.name);
        }
        editor = std::make_unique<ztshell::LineEditor>(names,
                                                       ztshell::LineEditor::default_history_file());
        // A null `editor` is the sign for the loop to read through `input` instead; `editing`
        // stays true, and so the loop prints the prompt itself.
        if (!editor->ok()) {
            editor.reset();
        }
    }
    if (interactive && (editing || isatty(STDERR_FILENO) == 1)) {
        (editing ? std::cout : std::cerr)
            << "ztdb-shell on " << ztshell::printable(ztshell::masked(path)) << ", table "
            << ztshell::quote(options.table) << ". Type help for the commands; quit or Ctrl-D "
            << "leaves, Ctrl-C stops a command.\n"
            << std::flush;
    }
    ztshell::LineReader input = have_commands
                                    ? ztshell::LineReader(commands)
                                    : ztshell::LineReader(STDIN_FILENO, ztshell::interrupted);
    std::string line;
    unsigned long number = 0;
    bool stopped = false; // by a failed read or write, or an internal error
    int status = kAllGood;
    try {
        // Both conditions are tested before each read, so a stop signal that arrives while a
        // command runs ends the shell before the next line is taken.
        while (!shell.quit_requested() && ztshell::stop_signal() == 0) {
            // At the prompt, a Ctrl-C that stopped the last command is done with.
            ztshell::clear_interrupt();
            // The editor has a result type of its own, so a line from it is expressed as a
            // LineReader result; the checks below then serve both sources.
            ztshell::LineReader::Result got = ztshell::LineReader::LINE;
            if (editor) {
                const ztshell::LineEditor::Result read = editor->read("ztdb> ", line);
                if (read == ztshell::LineEditor::END) {
                    break;
                }
                if (read == ztshell::LineEditor::INTERRUPTED) {
                    continue;
                }
                // The editor does not limit the length itself, so the limit the line reader
                // reports as TOO_LONG is applied here. Such a line is neither run nor put into the
                // history.
                if (line.size() > ztshell::kMaxLineBytes) {
                    got = ztshell::LineReader::TOO_LONG;
                } else {
                    // Done before the line runs, so that a command which fails or stops the shell
                    // can still be recalled and corrected.
                    editor->remember(line);
                }
            } else {
                if (editing) {
                    std::cout << "ztdb> " << std::flush; // a terminal libedit cannot drive
                }
                got = input.next(line);
            }
            if (got == ztshell::LineReader::END) {
                break;
            }
            if (got == ztshell::LineReader::INTERRUPTED) {
                continue; // a stop signal ends the loop, Ctrl-C drops what was typed
            }
            if (got == ztshell::LineReader::LINE) {
                // Only lines that were read count, whether run or too long; a read that was
                // interrupted takes no number. Messages about input and internal errors name this
                // number.
                shell.run_line(line, ++number);
            } else if (got == ztshell::LineReader::TOO_LONG) {
                shell.report_too_long(++number);
                // The editor has already taken the whole line, so there is nothing to skip. For
                // other input the rest must be skipped, or it would run as a command of its own.
                // TOO_LONG a second time means that no line end came within 64 MiB; a read error
                // met while skipping is handled by the check below.
                got =
                    editor ? ztshell::LineReader::LINE : input.skip_rest_of_line(kMaxSkippedBytes);
                if (got == ztshell::LineReader::TOO_LONG) {
                    std::cerr << "ztdb-shell: line " << number << " runs on for more than "
                              << (kMaxSkippedBytes >> 20)
                              << " MiB: the input is not lines of text; stopped\n";
                    status = kBadInput;
                    break;
                }
            }
            if (got == ztshell::LineReader::READ_ERROR) {
                // Output waiting in std::cout goes out first, so that on a shared terminal or log
                // the error stands after the results of the commands before it.
                std::cout.flush();
                std::cerr << "ztdb-shell: cannot read standard input after line " << number << ": "
                          << std::strerror(input.error()) << "\n";
                status = kInputOutputFailed;
                break;
            }
            // Checked after each line so that a script whose output can no longer be written, such
            // as into a closed pipe, stops here and does not go on changing the database unseen.
            if (!output_ok()) {
                status = kInputOutputFailed;
                break;
            }
        }
    } catch (const std::exception& error) {
        // Caught here and not left to main(), so that the steps after the loop still run: the
        // terminal is restored, open transactions are rolled back and the user is told.
        std::cout.flush();
        std::cerr << "ztdb-shell: line " << number << ": internal error: " << error.what() << "\n";
        status = kInternalError;
    } catch (...) {
        std::cout.flush();
        std::cerr << "ztdb-shell: line " << number << ": internal error: an unknown exception\n";
        status = kInternalError;
    }
    editor.reset(); // the terminal as it was, before the last words
    if (editing) {
        std::cout << "\n" << std::flush; // they start on a line of their own, not after ^D
    }
    // Bad input and refusals do not set `status`, so any value but kAllGood means the loop was
    // broken off by a failure.
    stopped = status != kAllGood;
    const int signal = ztshell::stop_signal();

    // Nothing of an unfinished transaction is kept, and the user is told.
    const int open = roll_back_all(*backend) + static_cast<int>(shell.lost_levels());
    std::cout.flush();
    // A signal comes before every other outcome, at a terminal too: SIGTERM is 15, so the status
    // is 128 + 15 = 143 even when lines before it were bad.
    if (signal != 0) {
        std::cerr << "ztdb-shell: stopped by " << ztshell::signal_name(signal);
        if (open > 0) {
            std::cerr << " with a transaction open (" << open << (open == 1 ? " level" : " levels")
                      << "); it was rolled back and nothing of it was stored\n";
        } else {
            std::cerr << "; what the commands before had done stays stored\n";
        }
        return 128 + signal;
    }
    // `open` includes the levels the shell reports as lost as well as those just rolled back, so a
    // transaction that is gone already is still announced and still gives kTransactionLeftOpen in
    // a script.
    if (open > 0) {
        std::cerr << "ztdb-shell: "
                  << (stopped                  ? "the shell stopped"
                      : shell.quit_requested() ? "quit"
                                               : "the input ended")
                  << " with a transaction open (" << open << (open == 1 ? " level" : " levels")
                  << "); it was rolled back and nothing of it was stored\n";
    }
    // The order of the returns from here on is the precedence of the statuses. A failure that
    // stopped the shell counts even at a terminal, so it must be tested before `interactive`,
    // which answers 0 for everything else.
    if (stopped) {
        return status;
    }
    if (interactive) {
        return kAllGood;
    }
    // An unknown outcome comes first because the script must not simply be run again. After it, a
    // script with one bad line and one refusal gives 1, since the refusal is looked at last.
    if (shell.unknown_outcome_count() > 0) {
        return kOutcomeUnknown;
    }
    if (open > 0) {
        return kTransactionLeftOpen;
    }
    if (shell.bad_input_count() > 0) {
        return kBadInput;
    }
    return shell.refusal_count() > 0 ? kRefused : kAllGood;
}

} // namespace

// Every exception is caught here or in run(), so that none ends the program unreported.
int main(int argc, char** argv) {
    // Starts as the internal error so that the handlers below need only report: when run() throws,
    // the assignment never happens and this value stays.
    int status = kInternalError;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "ztdb-shell: internal error: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "ztdb-shell: internal error: an unknown exception\n";
    }
    // The last flush can be the first to meet a full disk or a closed pipe. The failure replaces
    // whatever run() answered, including 0 and 128 + N, but not an internal error, which is the
    // graver news.
    if (!output_ok() && status != kInternalError) {
        status = kInputOutputFailed;
    }
    return status;
}
