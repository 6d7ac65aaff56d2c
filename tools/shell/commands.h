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

/// What a command does to the database, as bits of Command::flags; how the view keeps its
/// answers true to the table is the view's (ZtDbView), not the row's.
enum CommandFlag : unsigned {
    kReads = 0,  ///< nothing: it only reads
    kWrites = 1, ///< it changes rows, or begins or ends a transaction: an interrupt undoes it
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
