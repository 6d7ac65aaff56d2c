/// @file
/// The table of the shell's commands. Each command is one row, defined beside its body in
/// commands.cpp: its name, its arguments as help shows them, its help text, what it does to
/// the database, and the function that runs it. The dispatcher, help and the completion of
/// command names all read this table, so a new command is one row and one body.
#ifndef ZTDB_SHELL_COMMANDS_H
#define ZTDB_SHELL_COMMANDS_H

#include "shell.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ztshell {

/// What a command does to the database and needs from it, as bits of Command::flags.
enum CommandFlag : unsigned {
    kReads = 0,           ///< nothing: it only reads the table, which must exist
    kWrites = 1,          ///< it changes rows
    kByIndex = 2,         ///< it names entries by slot index, refused on a stale view
    kManyRows = 4,        ///< it changes many rows and makes itself all or nothing
    kEndsTransaction = 8, ///< it commits or rolls back the innermost transaction
    kWithoutTable = 16,   ///< it runs without the table (append and load-file create it)
    kOwnView = 32,        ///< it reads or sets the shell's own state of the table (the active
                          ///< entry, the offset) or loads the table itself, so it runs on
                          ///< the view as it is, stale or not
    /// It asks the database, or needs no table, instead of working on the table's slots,
    /// which are then not loaded for it: it holds nothing per entry, whatever the table's
    /// size.
    kWithoutSlots = 64,
    /// Its answer is short (a line, or one entry's object): it is held back until the view
    /// is known to be current, so that the view's check can go with the command's first
    /// statement, in its round trip.
    kShortAnswer = 128,
};

/// One row of the table of commands, built with named setters:
/// @code
/// const CommandRow count_row = Command("count").help("the number of entries").body(count);
/// @endcode
struct Command {
    /// Runs the command with its arguments (the words after its name, as many as usage
    /// allows); reports through the shell.
    using Body = void (*)(Shell& shell, const Shell::Words& args);

    const char* name = "";
    /// The arguments as help shows them, one word each; a word in brackets is optional.
    /// The numbers of arguments allowed are counted from it.
    const char* arguments = "";
    const char* description = "";
    unsigned flags = kReads; ///< a set of CommandFlag bits
    Body run = nullptr;

    explicit constexpr Command(const char* command_name) : name(command_name) {}
    constexpr Command& usage(const char* words) {
        arguments = words;
        return *this;
    }
    constexpr Command& help(const char* text) {
        description = text;
        return *this;
    }
    constexpr Command& does(unsigned bits) {
        flags = bits;
        return *this;
    }
    constexpr Command& body(Body function) {
        run = function;
        return *this;
    }

    bool has(CommandFlag flag) const noexcept { return (flags & flag) != 0; }
    /// The fewest and the most arguments usage allows.
    std::size_t min_args() const;
    std::size_t max_args() const;
};

/// Adds its command to the table when the program starts, after those defined before it.
struct CommandRow {
    CommandRow(const Command& command); // NOLINT: a row is written as its command
};

/// Every command, in the order of their rows (help lists them so).
const std::vector<Command>& command_table();
/// The command named `name`, or null.
const Command* find_command(const std::string& name);

} // namespace ztshell

#endif
