/// @file
/// The shell's commands: one row each, with its body beside it.
#include "commands.h"

#include "shellinput.h"
#include "signals.h"
#include "tabledump.h"
#include "terminal.h"

#include <ztjournal_i.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ztshell {

namespace {

using Words = Shell::Words;

std::vector<Command>& rows() {
    static std::vector<Command> table;
    return table;
}

} // namespace

CommandRow::CommandRow(const Command& command) {
    rows().push_back(command);
}

const std::vector<Command>& command_table() {
    return rows();
}

const Command* find_command(const std::string& name) {
    for (const Command& command : rows()) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

namespace {

// The words of a usage text; those in brackets are optional.
std::size_t count_words(const char* usage, bool optional_too) {
    std::size_t count = 0;
    bool in_word = false;
    bool optional = false;
    for (const char* c = usage;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (in_word && (optional_too || !optional)) {
                ++count;
            }
            in_word = false;
            if (*c == '\0') {
                return count;
            }
            continue;
        }
        if (!in_word) {
            optional = *c == '[';
        }
        in_word = true;
    }
}

} // namespace

std::size_t Command::min_args() const {
    return count_words(arguments, false);
}

std::size_t Command::max_args() const {
    return count_words(arguments, true);
}

namespace {

// Growing a table appends one empty slot at a time; beyond this a typing slip would tie
// the shell up for minutes.
constexpr std::uint64_t kMaxResize = 16U * 1024U * 1024U;

// Progress is written once this many entries are loaded; load-file hands the backend at
// most kChunkRows at a time, holding no more than about kChunkBytes of them, so that a
// server backend pays its few round trips per chunk over many rows.
constexpr std::size_t kProgressStep = 1000;
constexpr std::size_t kChunkRows = 16384;
constexpr std::size_t kChunkBytes = 4 * 1024 * 1024;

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
    /// Hands the descriptor over to the caller.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Opens a load-file source for reading, or answers -1 with `error` set. The open itself is
// non-blocking, since opening a FIFO would otherwise wait for a writer in a way no signal
// ends; the shell then waits for the writer itself, calling `waiting` once when it is late,
// and answers -1 with `interrupted` set when a signal ends the wait. Reads then block as
// usual. A directory is refused here rather than failing on its first read.
template <class Waiting>
int open_source(const std::string& path, std::string& error, bool& interrupted,
                const Waiting& waiting) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    Descriptor opened(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        error = std::strerror(S_ISDIR(info.st_mode) ? EISDIR : errno);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Until a writer opens a FIFO, reading it finds its end at once; a FIFO that no writer
    // has opened yet is not readable, one whose writer came and went is.
    bool announced = false;
    for (pollfd ready{fd, POLLIN, 0}; S_ISFIFO(info.st_mode);) {
        const int got = ::poll(&ready, 1, announced ? -1 : 500);
        if (got > 0) {
            break;
        }
        if (got == 0) {
            waiting();
            announced = true;
        } else if (errno != EINTR) {
            error = std::strerror(errno);
            return -1;
        } else if (ztshell::interrupted()) {
            interrupted = true;
            return -1;
        }
    }
    return opened.release();
}

// A stream whose lines go to `out` with every control byte but the line end escaped as
// printable() does, for text made by the library's dumps, which print names and texts as
// they are. A line is written once whole.
class PrintableOutput {
public:
    explicit PrintableOutput(std::ostream& out) : buffer_(out), stream_(&buffer_) {}
    ~PrintableOutput() { finish(); }
    PrintableOutput(const PrintableOutput&) = delete;
    PrintableOutput& operator=(const PrintableOutput&) = delete;

    std::ostream& stream() noexcept { return stream_; }
    /// Writes what is left of a last line without a line end.
    void finish() { buffer_.end_line(false); }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(std::ostream& out) : out_(out) {}
        void end_line(bool with_break) {
            if (line_.empty() && !with_break) {
                return;
            }
            std::string shown = printable(line_);
            if (with_break) {
                shown += '\n';
            }
            out_.write(shown.data(), static_cast<std::streamsize>(shown.size()));
            line_.clear();
        }

    protected:
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) {
                return traits_type::not_eof(c);
            }
            if (traits_type::to_char_type(c) == '\n') {
                end_line(true);
            } else {
                line_.push_back(traits_type::to_char_type(c));
            }
            return c;
        }
        std::streamsize xsputn(const char* text, std::streamsize count) override {
            for (std::streamsize i = 0; i < count; ++i) {
                overflow(traits_type::to_int_type(text[i]));
            }
            return count;
        }

    private:
        std::ostream& out_;
        std::string line_;
    };

    Buffer buffer_;
    std::ostream stream_;
};

void append_command(Shell& shell, const Words& args) {
    if (!shell.table().append_entry(*shell.backend().make_entry(args[0], args[1]))) {
        shell.refused_by_database();
        return;
    }
    shell.out() << "appended entry " << shell.table().size() - 1 << "\n";
}
const CommandRow append_row =
    Command("append")
        .usage("NAME TEXT")
        .help("append an entry named NAME holding TEXT (creating the table and file)")
        .does(kWrites | kWithoutTable)
        .body(append_command);

void rename_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (!shell.valid_entry(args[0], index)) {
        return;
    }
    if (!shell.table().rename_entry(index, args[1].c_str())) {
        shell.refused_by_database();
        return;
    }
    shell.out() << "renamed entry " << index << "\n";
}
const CommandRow rename_row = Command("rename")
                                  .usage("INDEX NAME")
                                  .help("give entry INDEX the name NAME")
                                  .does(kWrites | kByIndex)
                                  .body(rename_command);

void replace_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (!shell.valid_entry(args[0], index)) {
        return;
    }
    if (!shell.backend().replace_payload(index, args[1])) {
        shell.refused_by_database();
        return;
    }
    shell.out() << "replaced entry " << index << "\n";
}
const CommandRow replace_row = Command("replace")
                                   .usage("INDEX TEXT")
                                   .help("replace the text of entry INDEX")
                                   .does(kWrites | kByIndex)
                                   .body(replace_command);

void delete_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (!shell.valid_index(args[0], index)) {
        return;
    }
    const bool was_entry = shell.table().is_entry_valid(index);
    if (!shell.table().delete_entry(index)) {
        shell.refused_by_database();
        return;
    }
    shell.out() << (was_entry ? "deleted entry " : "slot was already empty: ") << index << "\n";
}
const CommandRow delete_row = Command("delete")
                                  .usage("INDEX")
                                  .help("delete the entry's item; its slot stays, empty")
                                  .does(kWrites | kByIndex)
                                  .body(delete_command);

void erase_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (!shell.valid_index(args[0], index)) {
        return;
    }
    if (!shell.table().erase_entry(index)) {
        shell.refused_by_database();
        return;
    }
    shell.out() << "erased entry " << index << "\n";
}
const CommandRow erase_row =
    Command("erase")
        .usage("INDEX")
        .help("delete the entry and remove its slot; later entries move down")
        .does(kWrites | kByIndex)
        .body(erase_command);

void remove_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (!shell.valid_index(args[0], index)) {
        return;
    }
    if (!shell.table().remove_entry(index)) {
        shell.refused_by_database();
        return;
    }
    shell.out() << "removed entry " << index << "\n";
}
const CommandRow remove_row = Command("remove")
                                  .usage("INDEX")
                                  .help("the same as erase")
                                  .does(kWrites | kByIndex)
                                  .body(remove_command);

void resize_command(Shell& shell, const Words& args) {
    std::uint64_t count = 0;
    if (!shell.parse_count(args[0], count)) {
        return;
    }
    if (count > shell.table().size() && count > kMaxResize) {
        shell.bad_input("the shell grows a table to at most " + std::to_string(kMaxResize) +
                        " slots, not " + std::to_string(count));
        return;
    }
    const auto change = [&](std::string& problem) {
        shell.table().resize(count); // answers false by design: the size tells the outcome
        // Why a deletion was refused, before the count below answers and clears it.
        const std::string why = shell.backend().last_error();
        // Emptying drops every slot even when a deletion was refused.
        const std::uint64_t left =
            count == 0 ? shell.db().n_children(shell.table().get_table_key()) : 0;
        if (left > 0) {
            const std::string stay =
                entries_text(left) + (left == 1 ? " stays" : " stay") + " in the database";
            problem = why.empty() ? stay : why + " (" + stay + ")";
        } else if (shell.table().size() != count) {
            problem = "the table kept " + std::to_string(shell.table().size()) + " slots";
        }
        return problem.empty();
    };
    // A module's emptying that is all or nothing by itself may, outside a transaction, free
    // the entries' pages wholesale instead of rewriting each.
    bool done = false;
    if (count == 0 && shell.backend().transaction_depth() == 0 && shell.backend().empties_whole()) {
        std::string problem;
        done = change(problem);
        if (!done) {
            shell.backend().refresh_view();
            shell.refused(problem);
        }
    } else {
        done = shell.atomically(change);
    }
    if (done) {
        shell.out() << "size " << shell.table().size() << "\n";
    }
}
const CommandRow resize_row =
    Command("resize")
        .usage("COUNT")
        .help("erase entries from the top, or append empty slots, towards COUNT slots")
        .does(kWrites | kByIndex | kManyRows)
        .body(resize_command);

void find_command(Shell& shell, const Words& args) {
    bool found = false;
    std::uint64_t index = 0;
    if (!shell.backend().find_entry(args[0], found, index).ok()) {
        shell.refused_by_database();
        return;
    }
    if (!found) {
        shell.out() << "no entry named " << quote(args[0]) << "\n";
        return;
    }
    shell.out() << index << "\n";
}
const CommandRow find_row = Command("find")
                                .usage("NAME")
                                .help("the lowest index of an entry named NAME")
                                .does(kWithoutSlots | kShortAnswer)
                                .body(find_command);

void find_key_command(Shell& shell, const Words& args) {
    std::uint64_t id = 0;
    if (!to_number(args[0], INT64_MAX, id)) {
        shell.bad_input(quote(args[0]) + " is not a key id (a number from 0)");
        return;
    }
    const std::unique_ptr<ZtDbItemKey> key =
        shell.backend().make_key(static_cast<std::int64_t>(id));
    const unsigned int index = shell.table().get_index_by_itemkey(key.get());
    if (index == NO_INDEX) {
        shell.out() << "no entry with key #" << id << "\n";
        return;
    }
    shell.out() << index << "\n";
}
const CommandRow find_key_row = Command("find-key")
                                    .usage("ID")
                                    .help("the index of the entry whose key is #ID")
                                    .body(find_key_command);

void show_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (!shell.valid_entry(args[0], index)) {
        return;
    }
    ZtObject* object = nullptr;
    const bool ok = shell.table().get_entry(index, object);
    const std::unique_ptr<ZtObject> owned(object); // the caller's, whatever the answer
    if (!ok || object == nullptr) {
        shell.refused_by_database();
        return;
    }
    PrintableOutput printable_out(shell.out());
    ZtJournal journal(printable_out.stream());
    object->debug(journal, 3, false, 0);
}
const CommandRow show_row = Command("show")
                                .usage("INDEX")
                                .help("the object of entry INDEX")
                                .does(kShortAnswer)
                                .body(show_command);

void name_command(Shell& shell, const Words& args) {
    if (args.empty()) {
        shell.out() << quote(shell.table().get_name().c_str()) << "\n";
        return;
    }
    unsigned int index = 0;
    if (!shell.valid_entry(args[0], index)) {
        return;
    }
    ZtString name;
    if (!shell.table().get_name_by_index(index, name) || *shell.backend().last_error() != '\0') {
        shell.refused_by_database();
        return;
    }
    shell.out() << quote(name.c_str()) << "\n";
}
const CommandRow name_row = Command("name")
                                .usage("[INDEX]")
                                .help("the name of entry INDEX, or of the table without INDEX")
                                .does(kShortAnswer)
                                .body(name_command);

void key_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (!shell.valid_index(args[0], index)) {
        return;
    }
    const ZtDbItemKey* key = shell.table().get_itemkey_by_index(index);
    shell.out() << (key != nullptr ? key->to_string().c_str() : "(empty)") << "\n";
}
const CommandRow key_row =
    Command("key").usage("INDEX").help("the key in slot INDEX").body(key_command);

void table_key_command(Shell& shell, const Words&) {
    const ZtDbItemKey* key = shell.table().get_table_key();
    shell.out() << (key != nullptr ? key->to_string().c_str() : "(none)") << "\n";
}
const CommandRow table_key_row = Command("table-key")
                                     .help("the key of the table's own item")
                                     .does(kOwnView | kWithoutSlots)
                                     .body(table_key_command);

void active_command(Shell& shell, const Words&) {
    const unsigned int index = shell.table().get_active_entry_index();
    if (index == NO_INDEX) {
        shell.out() << "none\n";
        return;
    }
    shell.out() << index << "\n";
}
const CommandRow active_row =
    Command("active").help("the active index, or none").does(kOwnView).body(active_command);

void set_active_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (!shell.valid_index(args[0], index)) {
        return;
    }
    shell.table().set_active_entry(index);
    shell.out() << "active entry " << index << "\n";
}
const CommandRow set_active_row = Command("set-active")
                                      .usage("INDEX")
                                      .help("make slot INDEX the active entry")
                                      .does(kOwnView)
                                      .body(set_active_command);

void reset_active_command(Shell& shell, const Words&) {
    shell.table().reset_active_entry();
    shell.out() << "no active entry\n";
}
const CommandRow reset_active_row =
    Command("reset-active").help("make no entry active").does(kOwnView).body(reset_active_command);

void set_name_command(Shell& shell, const Words& args) {
    if (!shell.table().set_name(args[0].c_str())) {
        shell.refused_by_database();
        return;
    }
    shell.out() << "table named " << quote(args[0]) << "\n";
}
const CommandRow set_name_row =
    Command("set-name").usage("NAME").help("rename the table").does(kWrites).body(set_name_command);

void offset_command(Shell& shell, const Words&) {
    shell.out() << shell.table().get_variable_table_offset() << "\n";
}
const CommandRow offset_row = Command("offset")
                                  .help("the variable-table offset")
                                  .does(kOwnView | kWithoutSlots)
                                  .body(offset_command);

void set_offset_command(Shell& shell, const Words& args) {
    unsigned int offset = 0;
    if (!shell.parse_index(args[0], offset)) {
        return;
    }
    if (offset > shell.table().size()) {
        shell.bad_input("offset " + std::to_string(offset) + " is beyond the table's " +
                        std::to_string(shell.table().size()) + " slots");
        return;
    }
    shell.table().set_variable_table_offset(offset);
    shell.out() << "offset " << offset << "\n";
}
const CommandRow set_offset_row =
    Command("set-offset")
        .usage("OFFSET")
        .help("set the variable-table offset (0 to size); kept for this session only, not stored")
        .does(kOwnView)
        .body(set_offset_command);

// Prints one line per slot as `format` builds it (answering false for no line), streamed
// from the backend: each line is built in one buffer and written at once, as a walk may
// print millions, and nothing is held beyond it. After an interrupt the rest goes
// unprinted; a failed read is refused.
template <class Format>
void print_slots(Shell& shell, Format format) {
    std::string line;
    const ZtResult read = shell.backend().visit_slots(
        [&](std::uint64_t index, const ZtDbItemKey* key, const std::string& name) {
            line.clear();
            if (shell.interrupted() || !format(line, index, key, name)) {
                return;
            }
            line += '\n';
            shell.out().write(line.data(), static_cast<std::streamsize>(line.size()));
        });
    if (shell.interrupted()) {
        shell.report_interrupted();
    } else if (!read.ok()) {
        shell.refused_by_database();
    }
}

void names_command(Shell& shell, const Words&) {
    print_slots(shell, [](std::string& line, std::uint64_t, const ZtDbItemKey* key,
                          const std::string& name) {
        if (key == nullptr) {
            return false; // an empty slot has no name
        }
        append_quoted(line, name);
        return true;
    });
}
const CommandRow names_row = Command("names")
                                 .help("the names of the entries, in index order")
                                 .does(kWithoutSlots)
                                 .body(names_command);

void indices_command(Shell& shell, const Words&) {
    ZtArray<unsigned int> indices;
    shell.table().list_by_valid_indices(indices);
    for (std::uint64_t i = 0; i < indices.count(); ++i) {
        shell.out() << (i == 0 ? "" : " ") << indices[i];
    }
    shell.out() << (indices.count() == 0 ? "(none)\n" : "\n");
}
const CommandRow indices_row =
    Command("indices").help("the indexes of the slots holding entries").body(indices_command);

void count_command(Shell& shell, const Words&) {
    std::uint64_t count = 0;
    if (!shell.backend().count_entries(count).ok()) {
        shell.refused_by_database();
        return;
    }
    shell.out() << count << "\n";
}
const CommandRow count_row = Command("count")
                                 .help("the number of entries (slots holding a key)")
                                 .does(kWithoutSlots | kShortAnswer)
                                 .body(count_command);

void size_command(Shell& shell, const Words&) {
    std::uint64_t size = 0;
    if (!shell.backend().view_size(size).ok()) {
        shell.refused_by_database();
        return;
    }
    shell.out() << size << "\n";
}
const CommandRow size_row = Command("size")
                                .help("the number of slots, empty ones included")
                                .does(kWithoutSlots | kShortAnswer)
                                .body(size_command);

void walk_command(Shell& shell, const Words&) {
    print_slots(shell, [](std::string& line, std::uint64_t index, const ZtDbItemKey* key,
                          const std::string& name) {
        line += std::to_string(index);
        line += "  ";
        if (key != nullptr) {
            line += key->to_string().c_str();
            line += "  ";
            append_quoted(line, name);
        } else {
            line += "(empty)";
        }
        return true;
    });
}
const CommandRow walk_row = Command("walk")
                                .help("every slot, walked with the table's iterator")
                                .does(kWithoutSlots)
                                .body(walk_command);

void dump_command(Shell& shell, const Words& args) {
    int level = 0;
    if (!shell.parse_level(args[0], level)) {
        return;
    }
    if (level != 2 && level != 3) {
        // Below 2 the dump prints nothing, above 3 the same as 2.
        shell.bad_input("level " + args[0] +
                        " is not one of the dump's levels: 2 (the table and its entries) or 3 "
                        "(with each entry's object)");
        return;
    }
    TableDumpNote noted(shell.out()); // says none for no active entry, as `active` does
    PrintableOutput printable_out(noted.stream());
    ZtJournal journal(printable_out.stream());
    shell.table().debug(journal, level, false, 0);
    printable_out.finish();
    if (!shell.backend().last_read().ok()) {
        shell.refused_by_database();
    }
}
const CommandRow dump_row = Command("dump")
                                .usage("LEVEL")
                                .help("the table's diagnostic dump (2: entries, 3: with objects)")
                                .body(dump_command);

void valid_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (!shell.parse_index(args[0], index)) {
        return;
    }
    shell.out() << "index " << index << ": "
                << (!shell.table().is_index_valid(index)  ? "not a valid index"
                    : shell.table().is_entry_valid(index) ? "valid index, valid entry"
                                                          : "valid index, empty slot")
                << "\n";
}
const CommandRow valid_row = Command("valid")
                                 .usage("INDEX")
                                 .help("whether INDEX is a valid index and a valid entry")
                                 .body(valid_command);

void load_file_command(Shell& shell, const Words& args) {
    const std::string& path = args[0];
    std::string problem;
    bool interrupted = false;
    ProgressLine progress(shell.err(), STDERR_FILENO, shell.progress());
    const auto waiting = [&] {
        progress.show("waiting for a writer to open the FIFO " + printable(path) +
                      " (Ctrl-C stops)");
    };
    const Descriptor source(open_source(path, problem, interrupted, waiting));
    if (source.get() < 0) {
        progress.finish();
        if (interrupted) {
            shell.report_interrupted();
            return;
        }
        shell.bad_input("cannot read " + quote(path) + ": " + problem);
        return;
    }

    // The load is one transaction, or a savepoint inside the user's own: whatever stops
    // it leaves the table as it was.
    const std::uint64_t first_new = shell.table().size();
    const int depth = shell.backend().transaction_depth();
    const bool transactions = shell.backend().has_feature(ZtDbFeature::TRANSACTIONS);
    // A table that the load itself makes goes with its rollback, key and all.
    const bool had_table = shell.backend().table_exists();
    if (transactions && !shell.db().begin_transaction().ok()) {
        shell.refused_by_database();
        return;
    }
    std::uint64_t loaded = 0;
    auto undo = [&] {
        if (transactions && shell.backend().transaction_depth() > depth &&
            shell.db().rollback_transaction().ok() && had_table) {
            shell.backend().discard_from(first_new);
        } else {
            // The database ended the transaction itself, or took the table back: only a
            // reload tells what is stored.
            shell.backend().refresh_view();
        }
        progress.finish();
    };
    // Lines go to the backend in chunks, which a server backend sends in bulk; a chunk is
    // bounded in lines and in bytes, so that memory stays flat whatever the source.
    std::vector<Backend::Row> chunk;
    std::size_t chunk_bytes = 0;
    // Without loaded slots the new keys go as soon as their rows are stored, so that the
    // load holds nothing per entry; with them, the slots grow by doubling ahead of the
    // chunks, not by the append policy's steps, each of which copies them all.
    const bool keep_keys = shell.backend().slots_loaded();
    auto send = [&] {
        if (keep_keys) {
            shell.table().reserve_entry_batch(chunk.size());
        }
        const std::size_t appended = shell.backend().append_rows(chunk.data(), chunk.size());
        if (!keep_keys) {
            shell.backend().discard_from(first_new);
        }
        if (appended < chunk.size() || shell.interrupted()) {
            const std::string reason = shell.backend().last_error();
            undo();
            shell.refused((reason.empty() ? code_text(shell.backend().last_result()) : reason) +
                          " (at entry " + std::to_string(loaded + appended + 1) + " of " + path +
                          "; nothing was loaded)");
            return false;
        }
        loaded += chunk.size();
        chunk.clear();
        chunk_bytes = 0;
        return true;
    };
    // Shown every kProgressStep lines read, however the lines go to the backend.
    auto show_progress = [&] {
        const std::size_t read = loaded + chunk.size();
        if (read >= kProgressStep && read % kProgressStep == 0) {
            // The count first, which a narrow terminal still shows.
            progress.show(std::to_string(read) + " entries loading from " + printable(path));
        }
    };

    LineReader reader(source.get(), ztshell::interrupted);
    std::string line;
    for (unsigned long number = 1;; ++number) {
        const LineReader::Result got = reader.next(line);
        if (got == LineReader::END) {
            break;
        }
        if (got == LineReader::INTERRUPTED) {
            undo();
            shell.report_interrupted();
            return;
        }
        // A byte-order mark before the first line is no part of its name.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            line.erase(0, 3);
        }
        const std::string where = path + ":" + std::to_string(number);
        std::string fault;
        std::string advice;
        std::size_t tab = std::string::npos;
        if (got == LineReader::TOO_LONG) {
            fault = where + " is longer than " + std::to_string(kMaxLineBytes) + " bytes";
            advice = " (append-file stores a longer text from a file of its own)";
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
            shell.bad_input(fault + "; nothing was loaded" + advice);
            return;
        }
        chunk.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        chunk_bytes += line.size();
        show_progress();
        if ((chunk.size() >= kChunkRows || chunk_bytes >= kChunkBytes) && !send()) {
            return;
        }
    }
    if (!chunk.empty() && !send()) {
        return;
    }
    if (shell.interrupted()) {
        undo();
        shell.report_interrupted();
        return;
    }
    if (transactions && !shell.db().commit_transaction().ok()) {
        const ZtResult::CodeID code = shell.backend().last_result().code();
        const std::string reason = shell.backend().last_error();
        undo();
        if (code == ZtResult::OUTCOME_UNKNOWN) {
            shell.outcome_unknown(reason);
        } else {
            shell.refused((reason.empty() ? code_text(shell.backend().last_result()) : reason) +
                          " (nothing was loaded)");
        }
        return;
    }
    progress.finish();
    shell.out() << "loaded " << entries_text(loaded) << " from " << path << "\n";
}
const CommandRow load_file_row =
    Command("load-file")
        .usage("PATH")
        .help("append one entry per line of PATH, NAME<tab>TEXT, in one transaction")
        .does(kWrites | kManyRows | kWithoutTable | kWithoutSlots)
        .body(load_file_command);

// A text of a file can be far longer than a line; it is held whole while it is stored.
constexpr std::size_t kMaxFileText = 256U * 1024U * 1024U;

void append_file_command(Shell& shell, const Words& args) {
    const std::string& path = args[1];
    std::string problem;
    bool interrupted = false;
    ProgressLine progress(shell.err(), STDERR_FILENO, shell.progress());
    const Descriptor source(open_source(path, problem, interrupted, [&] {
        progress.show("waiting for a writer to open the FIFO " + printable(path));
    }));
    progress.finish();
    if (source.get() < 0) {
        if (interrupted) {
            shell.report_interrupted();
        } else {
            shell.bad_input("cannot read " + quote(path) + ": " + problem);
        }
        return;
    }
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(source.get(), block, sizeof block);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR && !shell.interrupted()) {
                continue;
            }
            if (errno == EINTR) {
                shell.report_interrupted();
            } else {
                shell.bad_input("cannot read " + quote(path) + ": " + std::strerror(errno) +
                                "; nothing was stored");
            }
            return;
        }
        if (text.size() + static_cast<std::size_t>(got) > kMaxFileText) {
            shell.bad_input(quote(path) + " is longer than " + std::to_string(kMaxFileText) +
                            " bytes; nothing was stored");
            return;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        shell.bad_input(quote(path) + " holds a NUL byte at byte " + std::to_string(nul + 1) +
                        " (a text cannot hold one); nothing was stored");
        return;
    }
    if (!shell.table().append_entry(*shell.backend().make_entry(args[0], text))) {
        shell.refused_by_database();
        return;
    }
    shell.out() << "appended entry " << shell.table().size() - 1 << " (" << text.size()
                << (text.size() == 1 ? " byte" : " bytes") << " from " << printable(path) << ")\n";
}
const CommandRow append_file_row =
    Command("append-file")
        .usage("NAME PATH")
        .help("append an entry named NAME holding the whole of the file PATH (no line cap)")
        .does(kWrites | kWithoutTable)
        .body(append_file_command);

void tables_command(Shell& shell, const Words&) {
    std::vector<std::string> names;
    std::string error;
    if (!shell.backend().table_names(names, error).ok()) {
        shell.refused(error);
        return;
    }
    const std::string current = shell.table().get_name().c_str();
    std::string line;
    for (const std::string& name : names) {
        line.clear();
        append_quoted(line, name);
        if (name == current) {
            line += "  (this shell's table)";
        }
        line += '\n';
        shell.out().write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    if (names.empty()) {
        shell.out() << "(no tables)\n";
    }
}
const CommandRow tables_row = Command("tables")
                                  .help("the names of the database's tables")
                                  .does(kWithoutTable | kWithoutSlots)
                                  .body(tables_command);

void vacuum_command(Shell& shell, const Words&) {
    if (shell.backend().transaction_depth() > 0) {
        shell.bad_input("cannot run inside a transaction: commit or roll back first");
        return;
    }
    std::string report;
    const ZtResult result = shell.backend().reclaim_space(report);
    if (!result.ok()) {
        shell.refused(report);
        return;
    }
    shell.out() << "vacuumed: " << printable(report) << "\n";
}
const CommandRow vacuum_row =
    Command("vacuum")
        .help("give back the space of deleted entries (a SQLite file shrinks; a server "
              "marks it for reuse)")
        .does(kWithoutTable | kWithoutSlots)
        .body(vacuum_command);

void check_command(Shell& shell, const Words&) {
    std::vector<std::string> problems;
    const ZtResult result = shell.backend().check(problems);
    if (result.ok()) {
        shell.out() << "ok\n";
        return;
    }
    if (result.code() == ZtResult::NOT_SUPPORTED) {
        shell.refused("a server checks its own storage; check reads SQLite files only");
        return;
    }
    if (problems.empty()) {
        shell.refused_by_database();
        return;
    }
    for (const std::string& problem : problems) {
        shell.out() << problem << "\n";
    }
    shell.refused("the database is damaged (" + std::to_string(problems.size()) +
                  (problems.size() == 1 ? " problem" : " problems") + ")");
}
const CommandRow check_row =
    Command("check")
        .help("check the whole database file for damage (SQLite's integrity check)")
        .does(kWithoutTable | kWithoutSlots)
        .body(check_command);

void begin_command(Shell& shell, const Words&) {
    const ZtResult result = shell.db().begin_transaction();
    shell.transaction_begun(result.ok());
    if (!result.ok()) {
        // The commands meant for the transaction must not run outside it.
        const std::string reason = shell.backend().last_error();
        shell.refused(code_text(result) + (reason.empty() ? "" : ": " + reason) +
                      "; every command is refused until rollback ends the transaction");
        return;
    }
    shell.out() << "transaction begun (level " << shell.backend().transaction_depth() << ")\n";
}
const CommandRow begin_row = Command("begin")
                                 .help("begin a transaction (they nest)")
                                 .does(kWithoutTable | kWithoutSlots)
                                 .body(begin_command);

void commit_command(Shell& shell, const Words&) {
    if (shell.end_lost_level(true)) {
        return;
    }
    const int depth = shell.backend().transaction_depth();
    if (depth == 0) {
        shell.bad_input("no transaction is open");
        return;
    }
    if (!shell.db().commit_transaction().ok()) {
        const ZtResult::CodeID code = shell.backend().last_result().code();
        const std::string reason = shell.backend().last_error();
        if (shell.backend().transaction_depth() < depth) {
            // The transaction ended with the failure: its level is over either way. Say how
            // much of it is gone, unless the database could not tell.
            shell.transaction_ended();
            shell.backend().refresh_view();
            std::uint64_t count = 0;
            shell.backend().count_entries(count);
            const std::string reloaded = "the table was reloaded: " + entries_text(count);
            if (code == ZtResult::OUTCOME_UNKNOWN) {
                shell.outcome_unknown(reason + " (" + reloaded + ")");
            } else {
                shell.refused(reason + "; the whole transaction was rolled back and nothing of " +
                              "it was stored (" + reloaded + ")");
            }
        } else {
            shell.refused(reason + "; the transaction is still open: commit again, or roll it "
                                   "back");
        }
        return;
    }
    shell.transaction_ended();
    shell.out() << "committed\n";
}
const CommandRow commit_row = Command("commit")
                                  .help("commit the innermost transaction")
                                  .does(kEndsTransaction | kWithoutTable | kWithoutSlots)
                                  .body(commit_command);

void rollback_command(Shell& shell, const Words&) {
    if (shell.end_lost_level(false)) {
        return;
    }
    if (shell.backend().transaction_depth() == 0) {
        shell.bad_input("no transaction is open");
        return;
    }
    const bool ok = shell.db().rollback_transaction().ok();
    shell.transaction_ended();
    // The table's keys may name items the rollback removed, and lack keys of items it
    // brought back: only a reload puts it in step with the database again.
    shell.backend().refresh_view();
    std::uint64_t size = 0;
    if (!ok || !shell.backend().view_size(size).ok()) {
        shell.refused_by_database();
        return;
    }
    shell.out() << "rolled back; the table was reloaded (" << entries_text(size) << ")\n";
}
const CommandRow rollback_row =
    Command("rollback")
        .help("roll back the innermost transaction and reload the table")
        .does(kEndsTransaction | kWithoutTable | kWithoutSlots)
        .body(rollback_command);

void reload_command(Shell& shell, const Words&) {
    // The table as it is now; its slots are loaded again when a command needs them.
    std::uint64_t size = 0;
    if (!shell.backend().open_table() || !shell.backend().view_size(size).ok()) {
        shell.refused_by_database();
        return;
    }
    shell.confirm_view();
    shell.out() << "reloaded " << entries_text(size) << "\n";
}
const CommandRow reload_row = Command("reload")
                                  .help("load the table's entries from the database")
                                  .does(kOwnView | kWithoutSlots)
                                  .body(reload_command);

void help_command(Shell& shell, const Words& args) {
    if (args.empty()) {
        shell.out() << Shell::help_text();
        return;
    }
    for (const Command& command : command_table()) {
        if (args[0] == command.name) {
            shell.out() << command.name << " " << command.arguments << ": " << command.description
                        << "\n";
            return;
        }
    }
    shell.bad_input("no command " + quote(args[0]));
}
const CommandRow help_row = Command("help")
                                .usage("[COMMAND]")
                                .help("this list, or one command")
                                .does(kWithoutTable | kWithoutSlots)
                                .body(help_command);

void quit_command(Shell& shell, const Words&) {
    shell.request_quit();
}
const CommandRow quit_row = Command("quit")
                                .help("stop (also: exit, or the end of the input)")
                                .does(kWithoutTable | kWithoutSlots)
                                .body(quit_command);

const CommandRow exit_row =
    Command("exit").help("the same as quit").does(kWithoutTable | kWithoutSlots).body(quit_command);

} // namespace

} // namespace ztshell
