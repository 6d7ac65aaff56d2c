// ztdb-shell: drives one object table over a SQLite database from commands given on
// standard input or with -c.
#include "shell.h"
#include "shellinput.h"

#include <ztdbsqliteobj_i.h>
#include <ztdbsqlitetable_i.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Exit statuses.
constexpr int kAllGood = 0;
constexpr int kBadInput = 1;
constexpr int kRefused = 2;
constexpr int kCannotStart = 3;

// How long a change waits for another process's lock by default.
constexpr int kDefaultBusyTimeoutMs = 5000;

const char* const usage =
    "usage: ztdb-shell [DATABASE] [--table NAME] [--read-only] [--no-create]\n"
    "                  [--busy-timeout MS] [-c COMMANDS]\n"
    "       ztdb-shell --help\n";

void print_help() {
    std::cout
        << usage
        << "\n"
           "Opens DATABASE, a SQLite file (default: a private in-memory database, \":memory:\"),\n"
           "loads the table NAME (default \"main\") and runs commands on it, from COMMANDS or\n"
           "else from standard input, one line at a time. Opening and reading change nothing:\n"
           "a missing file and a missing table are created by the first append or load-file,\n"
           "and a command reading a missing one is refused, naming it.\n"
           "\n"
           "  --table NAME        work on the table NAME\n"
           "  --read-only         open the database read-only; every change is refused\n"
           "  --no-create         refuse to create a missing database file\n"
           "  --busy-timeout MS   wait up to MS milliseconds for another process's lock\n"
           "                      (default 5000), then report the database as locked\n"
           "  -c COMMANDS         run COMMANDS (lines, or commands separated by ';') and stop\n"
           "  --help              this text\n"
           "\n"
        << ztshell::Shell::help_text()
        << "\n"
           "Bad input (an unknown command, a missing or malformed argument, an index out of\n"
           "range, an over-long line) gives one line on standard error and changes nothing.\n"
           "A refusal by the database is reported as \"refused by the database: REASON\".\n"
           "Reopening a file shows the same entries, names and order; empty slots are not\n"
           "stored, so entries after them come back at lower indexes.\n"
           "\n"
           "Commands changing several rows (erase, remove, resize, set-name, load-file) are\n"
           "all or nothing: each runs in one transaction, or a savepoint inside an open one.\n"
           "\n"
           "Exit status, with -c or when standard input is not a terminal: 0 when every line\n"
           "ran, 1 when some line was bad input, 2 when the database refused something or a\n"
           "read failed (and no line was bad), 3 when the database could not be opened or the\n"
           "options are wrong. Interactive use goes on after errors and ends with 0.\n";
}

int fail_start(const std::string& message) {
    std::cerr << "ztdb-shell: " << message << "\n";
    return kCannotStart;
}

} // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::string path = ":memory:";
    bool have_path = false;
    std::string table_name = "main";
    std::string commands;
    bool have_commands = false;
    ZtDbSqliteObj::OpenMode mode = ZtDbSqliteObj::CREATE;
    bool no_create = false;
    bool read_only = false;
    int busy_timeout_ms = kDefaultBusyTimeoutMs;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return kAllGood;
        }
        if (arg == "--table" || arg == "-c" || arg == "--busy-timeout") {
            if (i + 1 >= argc) {
                return fail_start(arg + " needs an argument\n" + usage);
            }
            const std::string value = argv[++i];
            if (arg == "--busy-timeout") {
                char* end = nullptr;
                errno = 0;
                const long ms = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || errno != 0 || ms < 0 || ms > 86400000 ||
                    value[0] == '-' || value[0] == '+' || value[0] == ' ') {
                    return fail_start(
                        "--busy-timeout takes milliseconds from 0 to 86400000, not \"" + value +
                        "\"\n" + usage);
                }
                busy_timeout_ms = static_cast<int>(ms);
            } else {
                (arg == "-c" ? commands : table_name) = value;
            }
            have_commands = have_commands || arg == "-c";
        } else if (arg == "--read-only") {
            read_only = true;
        } else if (arg == "--no-create") {
            no_create = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail_start("unknown option " + arg + "\n" + usage);
        } else if (have_path) {
            return fail_start("only one DATABASE may be given\n" + std::string(usage));
        } else {
            path = arg;
            have_path = true;
        }
    }
    if (read_only) {
        mode = ZtDbSqliteObj::READ_ONLY;
    } else if (no_create) {
        mode = ZtDbSqliteObj::READ_WRITE;
    }

    ZtDbSqliteObj db;
    db.set_busy_timeout(busy_timeout_ms);
    const ZtResult opened = db.open(path.c_str(), mode);
    if (!opened.ok()) {
        return fail_start(std::string("cannot open the database (") +
                          ZtResult::code_name(opened.code()) + "): " + db.last_error().c_str());
    }
    ZtDbSqliteTable table(&db, table_name.c_str());
    if (!table.load_entries()) {
        // The file opened: what failed is a read, as a command's read would.
        std::cerr << "ztdb-shell: cannot load the table \"" << table_name << "\" ("
                  << ZtResult::code_name(table.last_result().code())
                  << "): " << db.last_error().c_str() << "\n";
        return kRefused;
    }

    const bool interactive = !have_commands && isatty(STDIN_FILENO) == 1;
    ztshell::Shell shell(db, table, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
    std::istringstream command_text(commands);
    std::istream& input = have_commands ? static_cast<std::istream&>(command_text) : std::cin;
    std::string line;
    bool too_long = false;
    unsigned long number = 0;
    while (!shell.quit_requested()) {
        if (interactive) {
            std::cout << "ztdb> " << std::flush;
        }
        if (!ztshell::read_line(input, line, too_long)) {
            break;
        }
        ++number;
        if (too_long) {
            shell.report_too_long(number);
        } else {
            shell.run_line(line, number);
        }
        std::cout.flush();
        std::cerr.flush();
    }
    if (interactive) {
        std::cout << "\n";
        return kAllGood;
    }
    if (shell.bad_input_count() > 0) {
        return kBadInput;
    }
    return shell.refusal_count() > 0 ? kRefused : kAllGood;
}
