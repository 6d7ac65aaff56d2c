/// @file
/// Shell: runs the shell's commands on one object table over a database backend, telling
/// bad input apart from refusals by the database, and counting both for the exit status.
/// The commands themselves are rows of the table of commands (commands.h), each with its
/// body; the shell gives them what they work with and reports for them.
#ifndef ZTDB_SHELL_SHELL_H
#define ZTDB_SHELL_SHELL_H

#include "backend.h"

#include <cstdint>
#include <functional>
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

    /// Works on the table of `backend`, which must outlive the shell; results go to `out`,
    /// one line per problem to `err`. `progress` allows progress lines on `err` during long
    /// work.
    Shell(Backend& backend, std::ostream& out, std::ostream& err, bool progress);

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
    unsigned long lost_levels() const noexcept { return lost_levels_; }
    /// How many times a change ran again after a conflict with another client.
    unsigned long conflicts_retried() const noexcept { return conflicts_retried_; }

    /// The help text: commands, quoting, exit status.
    static std::string help_text();

    /// @name What a command's body works with
    /// @{
    Backend& backend() noexcept { return backend_; }
    ZtDbObj& db() noexcept { return db_; }
    ZtDbObjectTable& table() noexcept { return table_; }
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
    /// The input was unfit: nothing was done.
    void bad_input(const std::string& message);
    /// The database refused; an empty `message` is reported as the database giving no
    /// reason.
    void refused(const std::string& message);
    /// The database refused, for the reason it gave last.
    void refused_by_database();
    /// The connection broke during a commit and the database could not tell afterwards
    /// whether it was made; `message` says so (the exit status is its own).
    void outcome_unknown(const std::string& message);
    /// The table (or the whole file) a reading command needs does not exist, naming the
    /// tables there are.
    void report_missing_table();
    /// The command stopped at a signal (Ctrl-C at a terminal); a command that writes says
    /// it was undone.
    void report_interrupted();
    /// @}

    /// @name The user's transactions
    /// The shell keeps the line each level began at, and the levels the database ended
    /// under the user (a lost connection): every later command is refused until rollback
    /// (or commit, which is refused) ends each of them.
    /// @{
    /// A begin ran; when it failed, the level counts as ended by the database, so that the
    /// commands meant for it do not run outside it.
    void transaction_begun(bool begun);
    /// A commit or rollback ended levels: the shell forgets those the database no longer has.
    void transaction_ended();
    /// Ends the innermost lost level, reporting it (a commit of it is refused); false when
    /// no level is lost.
    bool end_lost_level(bool committing);
    /// @}

    /// Whether a signal asked the running command to stop: a long command looks at it
    /// between steps, stops, and undoes what it did.
    bool interrupted() const noexcept;

    /// @name Arguments
    /// Each reports and answers false when its argument is unfit.
    /// @{
    bool parse_index(const std::string& text, unsigned int& index);
    bool parse_count(const std::string& text, std::uint64_t& count);
    bool parse_level(const std::string& text, int& level);
    /// An index of a slot of the table.
    bool valid_index(const std::string& text, unsigned int& index);
    /// An index of a slot holding an entry.
    bool valid_entry(const std::string& text, unsigned int& index);
    /// @}

    /// Runs `change` in one transaction (a savepoint inside the user's own), undone whole
    /// and reported as refused, with the table reloaded, when it answers false (with what
    /// went wrong, if the database did not say) or the commit fails.
    bool atomically(const std::function<bool(std::string&)>& change);
    /// The user reloaded the table: slot indexes name what they see now, so changes by
    /// index may go on again after a reload a command made by itself.
    void confirm_view() noexcept { view_unconfirmed_ = false; }

private:
    /// Flushes out() and starts a line on err(): the input line and, if `with_command`,
    /// the command.
    std::ostream& report(bool with_command);
    /// What to say of an interruption.
    std::string interruption() const;
    void run_command(const Words& words);
    /// Runs a command that writes: one that changes entries by slot index only while no
    /// other client changed the table since it was loaded, keeping track of the version the
    /// loaded entries stand for.
    void run_change(const Command& command, const Words& args);
    /// After `command`, begun at transaction depth `depth`: when the database ended levels
    /// of the user's transaction (a lost connection, say), they are lost, and reported.
    void note_lost_levels(const Command& command, int depth);
    /// One run of a command of run_change (a one-row change retried on a conflict), its
    /// failures reported. True when it failed having met no primary with nothing of it
    /// stored, so that it may run again.
    bool change_once(const Command& command, const Words& args);
    /// Runs a one-row change in a transaction of its own (a savepoint inside the user's)
    /// with the view check and the reading of the version, reported done only once its
    /// commit is acknowledged; anything else is reported as not stored. With `ahead`, the
    /// check may go with the change's first statement (see the body). Answers OK or the
    /// code of what stopped it.
    ZtResult::CodeID run_single_change(const Command& command, const Words& args, bool ahead);
    /// Runs a command of short answer with the view's check sent along (see the body):
    /// false, showing nothing of it, when the view was stale.
    bool run_short_read(const Command& command, const Words& args);
    /// "the transaction begun at line N", naming the outermost lost level.
    std::string lost_transaction() const;
    bool check_view(bool by_index, bool& current);

    Backend& backend_;
    ZtDbObj& db_;
    ZtDbObjectTable& table_;
    std::ostream& out_;
    std::ostream& err_;
    bool progress_;
    bool quit_ = false;
    unsigned long bad_inputs_ = 0;
    unsigned long refusals_ = 0;
    unsigned long unknown_outcomes_ = 0;
    unsigned long conflicts_retried_ = 0;
    bool met_no_primary_ = false; // the last one-row change failed meeting no primary
    unsigned long lost_levels_ = 0;
    std::vector<unsigned long> begun_;   // the line of each open level's begin
    const char* refusal_note_ = nullptr; // added to refusals that do not say it already
    unsigned long line_number_ = 0;
    std::string command_name_;
    const Command* running_ = nullptr;
    std::string database_;
    std::string read_only_reason_;
    /// A command reloaded the table by itself after another client's change: the indexes
    /// the user saw before may name other entries, until the user reloads.
    bool view_unconfirmed_ = false;
};

} // namespace ztshell

#endif
