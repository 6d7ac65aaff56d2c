// ztdb-shell: drives one object table over a SQLite database or a PostgreSQL server from
// commands given on standard input or with -c.
#include "backend.h"
#include "shell.h"
#include "shellinput.h"

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Exit statuses.
constexpr int kAllGood = 0;
constexpr int kBadInput = 1;
constexpr int kRefused = 2;
constexpr int kCannotStart = 3;

const char* const usage =
    "usage: ztdb-shell [DATABASE] [--table NAME] [--read-only] [--no-create] [-c COMMANDS]\n"
    "       ztdb-shell --help\n";

void print_help() {
    std::cout
        << usage
        << "\n"
           "Opens DATABASE, a SQLite file (default: a private in-memory database, \":memory:\"),\n"
           "or a PostgreSQL server named by a URI (postgresql://USER@HOST:PORT/NAME, also\n"
           "postgres://), loads the table NAME (default \"main\", created when missing) and\n"
           "runs commands on it, from COMMANDS or else from standard input, one line at a time.\n"
           "A change by slot index is refused when another client changed the table since\n"
           "it was loaded: reload shows the table as it is now.\n"
           "\n"
           "  --table NAME   work on the table NAME\n"
           "  --read-only    open the database read-only; every change is refused\n"
           "  --no-create    refuse to create a missing database file\n"
           "  -c COMMANDS    run COMMANDS (lines, or commands separated by ';') and stop\n"
           "  --help         this text\n"
           "\n"
        << ztshell::Shell::help_text()
        << "\n"
           "Bad input (an unknown command, a missing or malformed argument, an index out of\n"
           "range, an over-long line) gives one line on standard error and changes nothing.\n"
           "A refusal by the database is reported as \"refused by the database: REASON\".\n"
           "Reopening a file shows the same entries, names and order; empty slots are not\n"
           "stored, so entries after them come back at lower indexes.\n"
           "\n"
           "Exit status, with -c or when standard input is not a terminal: 0 when every line\n"
           "ran, 1 when some line was bad input, 2 when the database refused something (and\n"
           "no line was bad), 3 when the database or the table could not be opened or the\n"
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
    std::string commands;
    bool have_commands = false;
    ztshell::Backend::Options options;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return kAllGood;
        }
        if (arg == "--table" || arg == "-c") {
            if (i + 1 >= argc) {
                return fail_start(arg + " needs an argument\n" + usage);
            }
            (arg == "-c" ? commands : options.table) = argv[++i];
            have_commands = have_commands || arg == "-c";
        } else if (arg == "--read-only") {
            options.read_only = true;
        } else if (arg == "--no-create") {
            options.no_create = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail_start("unknown option " + arg + "\n" + usage);
        } else if (have_path) {
            return fail_start("only one DATABASE may be given\n" + std::string(usage));
        } else {
            path = arg;
            have_path = true;
        }
    }

    std::string error;
    ZtResult::CodeID code = ZtResult::OK;
    const std::unique_ptr<ztshell::Backend> backend =
        ztshell::open_backend(path, options, error, code);
    if (!backend) {
        return fail_start(error);
    }

    const bool interactive = !have_commands && isatty(STDIN_FILENO) == 1;
    ztshell::Shell shell(*backend, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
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
