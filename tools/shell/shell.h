/// @file
/// Shell: runs the shell's commands on one table of a database through a view of it
/// (ZtDbView), which keeps what the shell shows true to the table as stored; the shell
/// parses, dispatches from the table of commands (commands.h) and prints each answer, telling
/// bad input apart from refusals by the database and counting both for the exit status.
#ifndef ZTDB_SHELL_SHELL_H
#define ZTDB_SHELL_SHELL_H

#include "backend.h"

#include <ztdbview_i.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ztshell {

struct Command;

/// "1 entry", "2 entries": a count of entries in a message.
std::string entries_text(std::uint64_t n);

/// Runs command lines on one backend's table and counts what went wrong.
class Shell {
public:
    /// Words of a command: all of them, or its arguments.
    using Words = std::vector<std::string>;
    /// What a command of the view answers.
    using Answer = ZtDbView::Answer;

    /// Works on the table of `backend`, which must outlive the shell, opened with its slots
    /// when `slots_loaded`; results go to `out`, one line per problem to `err`. `progress`
    /// allows progress lines on `err` during long work.
    Shell(Backend& backend, bool slots_loaded, std::ostream& out, std::ostream& err, bool progress);

    /// Runs every command of one input line; `line_number` names it in messages. A line
    /// that cannot be split runs nothing.
    void run_line(const std::string& line, unsigned long line_number);
    /// Reports a line that was too long to read whole; nothing of it runs.
    void report_too_long(unsigned long line_number);

    /// What the database is (a file, ":memory:" or a server URI) and, when it is open
    /// read-only, why: both go into the reasons of refusals.
    void set_database(const std::string& target, const std::string& read_only_reason);

    /// Whether `quit` came.
    bool quit_requested() const noexcept { return quit_; }
    /// The bad inputs reported so far.
    unsigned long bad_input_count() const noexcept { return bad_inputs_; }
    /// The refusals and failed reads reported so far.
    unsigned long refusal_count() const noexcept { return refusals_; }
    /// Changes whose commit was cut off without the database telling whether it was made.
    unsigned long unknown_outcome_count() const noexcept { return unknown_outcomes_; }
    /// Levels of the user's transaction the database ended (a lost connection) that the
    /// user has not ended yet with rollback or commit.
    unsigned long lost_levels() const noexcept { return view_.lost_levels(); }
    /// How many times a change ran again after a conflict with another client.
    unsigned long conflicts_retried() const noexcept { return conflicts_retried_; }

    /// The help text: commands, quoting, exit status.
    static std::string help_text();

    /// @name What a command's body works with
    /// @{
    Backend& backend() noexcept { return backend_; }
    ZtDbView& view() noexcept { return view_; }
    std::ostream& out() noexcept { return out_; }
    std::ostream& err() noexcept { return err_; }
    /// Whether progress lines may be written to err() during long work.
    bool progress() const noexcept { return progress_; }
    /// Stops the shell after the running command.
    void request_quit() noexcept { quit_ = true; }
    /// @}

    /// @name How a command reports
    /// Each writes one line on err(), naming the line and the command, and counts it for
    /// the exit status.
    /// @{
    /// Prints what `answer` says beside the command's own output: a reload the view made,
    /// levels of the user's transaction the database ended, and any refusal. True when the
    /// command was carried out, so that its body prints its result. `index` names the
    /// index of an index refused (BAD_INDEX, EMPTY_SLOT).
    bool answered(const Answer& answer, std::uint64_t index = 0);
    /// The input was unfit: nothing was done.
    void bad_input(const std::string& message);
    /// Something the user should know that is no failure (how a table is followed): it is
    /// not counted.
    void note(const std::string& message);
    /// The database refused; `change` says the refused command would have changed rows, so
    /// that the refusal says nothing of it was stored.
    void refused(const std::string& message, ZtResult::CodeID code = ZtResult::FAILED,
                 bool change = false);
    /// The command stopped at a signal (Ctrl-C at a terminal); a command that writes says
    /// it was undone.
    void report_interrupted();
    /// @}

    /// @name The user's transactions
    /// The shell keeps the line each level began at, to name it in messages.
    /// @{
    void transaction_begun() { begun_.push_back(line_number_); }
    /// Forgets the lines of the levels that are over.
    void transaction_ended();
    /// "the transaction begun at line N", naming the outermost lost level.
    std::string lost_transaction() const;
    /// @}

    /// Whether a signal asked the running command to stop: a long command looks at it
    /// between steps, stops, and undoes what it did.
    bool interrupted() const noexcept;

    /// @name Arguments
    /// Each reports and answers false when its argument is unfit.
    /// @{
    /// A slot index: a number from 0 to 4294967295.
    bool parse_index(const std::string& text, unsigned int& index);
    /// A count: a number from 0.
    bool parse_count(const std::string& text, std::uint64_t& count);
    /// A level: a whole number, negative ones too.
    bool parse_level(const std::string& text, int& level);
    /// @}

private:
    /// Flushes out() and starts a line on err(): the input line and, if `with_command`,
    /// the command.
    std::ostream& report(bool with_command);
    /// What to say of an interruption.
    std::string interruption() const;
    void run_command(const Words& words);
    void report_missing_table(const std::string& message);

    Backend& backend_;
    ZtDbView view_;
    std::ostream& out_;
    std::ostream& err_;
    bool progress_;
    bool quit_ = false;
    unsigned long bad_inputs_ = 0;
    unsigned long refusals_ = 0;
    unsigned long unknown_outcomes_ = 0;
    unsigned long conflicts_retried_ = 0;
    std::vector<unsigned long> begun_; // the line of each open level's begin
    unsigned long line_number_ = 0;
    std::string command_name_;
    const Command* running_ = nullptr;
    std::string database_;
    std::string read_only_reason_;
};

} // namespace ztshell

#endif
