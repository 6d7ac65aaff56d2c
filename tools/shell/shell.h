// Shell: runs the shell's commands on one object table over a database backend, telling bad
// input apart from refusals by the database, and counting both for the exit status.
#ifndef ZTDB_SHELL_SHELL_H
#define ZTDB_SHELL_SHELL_H

#include "backend.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ztshell {

class Shell {
public:
    // Works on the table of `backend`, which must outlive the shell; results go to `out`,
    // one line per problem to `err`. `progress` allows progress lines on `err` during long
    // work.
    Shell(Backend& backend, std::ostream& out, std::ostream& err, bool progress);

    // Runs every command of one input line; `line_number` names it in messages. A line
    // that cannot be split runs nothing.
    void run_line(const std::string& line, unsigned long line_number);
    // Reports a line that was too long to read whole; nothing of it runs.
    void report_too_long(unsigned long line_number);

    bool quit_requested() const noexcept { return quit_; }
    unsigned long bad_input_count() const noexcept { return bad_inputs_; }
    unsigned long refusal_count() const noexcept { return refusals_; }
    // Changes whose commit was cut off without the database telling whether it was made.
    unsigned long unknown_outcome_count() const noexcept { return unknown_outcomes_; }
    // Levels of the user's transaction the database ended (a lost connection) that the
    // user has not ended yet with rollback or commit.
    unsigned long lost_levels() const noexcept { return lost_levels_; }
    // How many times a change ran again after a conflict with another client.
    unsigned long conflicts_retried() const noexcept { return conflicts_retried_; }

    // The help text: commands, quoting, exit status.
    static std::string help_text();

private:
    using Words = std::vector<std::string>;
    struct Command;
    static const std::vector<Command>& commands();

    void run_command(const Words& words);
    using Run = void (Shell::*)(const Words&);
    // Runs a command that writes: one that changes entries by slot index only while no
    // other client changed the table since it was loaded, keeping track of the version the
    // loaded entries stand for.
    void run_change(const Command& command, const Words& args);
    // Runs a one-row change in a transaction of its own (a savepoint inside the user's)
    // with the view check and the reading of the version, reported done only once its
    // commit is acknowledged; anything else is reported as not stored. Answers OK or the
    // code of what stopped it.
    ZtResult::CodeID run_single_change(const Command& command, const Words& args);
    bool check_view(bool by_index, bool& current);
    // Each reports and answers false when its argument is unfit.
    bool parse_index(const std::string& text, unsigned int& index);
    bool parse_count(const std::string& text, std::uint64_t& count);
    bool parse_level(const std::string& text, int& level);
    bool valid_index(const std::string& text, unsigned int& index);
    bool valid_entry(const std::string& text, unsigned int& index);

    void bad_input(const std::string& message);
    void refused(const std::string& message);
    void refused_by_database();
    // Reports a change whose outcome the database could not tell after a lost commit.
    void outcome_unknown(const std::string& message);
    // "the transaction begun at line N", naming the outermost lost level.
    std::string lost_transaction() const;
    // Ends a level of a lost transaction (by rollback, or by commit, which is refused);
    // false when no transaction is lost.
    bool end_lost_level(bool committing);
    // Reports that the table (or the whole file) a reading command needs does not exist,
    // naming the tables there are.
    void report_missing_table();
    // Runs `change` in one transaction (a savepoint inside the user's own), undone whole
    // and reported as refused, with the table reloaded, when it answers false (with what
    // went wrong, if the database did not say) or the commit fails.
    bool atomically(const std::function<bool(std::string&)>& change);

    void cmd_help(const Words& args);
    void cmd_quit(const Words& args);
    void cmd_append(const Words& args);
    void cmd_rename(const Words& args);
    void cmd_replace(const Words& args);
    void cmd_delete(const Words& args);
    void cmd_erase(const Words& args);
    void cmd_remove(const Words& args);
    void cmd_resize(const Words& args);
    void cmd_find(const Words& args);
    void cmd_find_key(const Words& args);
    void cmd_show(const Words& args);
    void cmd_name(const Words& args);
    void cmd_key(const Words& args);
    void cmd_table_key(const Words& args);
    void cmd_active(const Words& args);
    void cmd_set_active(const Words& args);
    void cmd_reset_active(const Words& args);
    void cmd_set_name(const Words& args);
    void cmd_offset(const Words& args);
    void cmd_set_offset(const Words& args);
    void cmd_names(const Words& args);
    void cmd_indices(const Words& args);
    void cmd_count(const Words& args);
    void cmd_size(const Words& args);
    void cmd_walk(const Words& args);
    void cmd_dump(const Words& args);
    void cmd_valid(const Words& args);
    void cmd_load_file(const Words& args);
    void cmd_check(const Words& args);
    void cmd_begin(const Words& args);
    void cmd_commit(const Words& args);
    void cmd_rollback(const Words& args);
    void cmd_reload(const Words& args);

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
    unsigned long lost_levels_ = 0;
    std::vector<unsigned long> begun_; // the line of each open level's begin
    const char* refusal_note_ = nullptr; // added to refusals that do not say it already
    unsigned long line_number_ = 0;
    std::string command_name_;
};

} // namespace ztshell

#endif
