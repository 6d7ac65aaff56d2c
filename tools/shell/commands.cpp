/// @file
/// The shell's commands: one row each, with its body beside it.
#include "commands.h"

#include "shellinput.h"
#include "signals.h"
#include "tabledump.h"
#include "terminal.h"

#include <ztjournal_i.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// Built on the first call instead of at file scope, so a CommandRow constructed during static
// initialisation, in whichever source file, finds a live vector to add itself to.
std::vector<Command>& rows() {
    static std::vector<Command> table;
    return table;
}

} // namespace

// Takes a copy of the command. The rows of one file are constructed in the order they are defined,
// so moving a row below changes its place in command_table().
CommandRow::CommandRow(const Command& command) {
    rows().push_back(command);
}

const std::vector<Command>& command_table() {
    return rows();
}

// Matches the whole name exactly, and if a name were registered twice the earlier row would win.
// The pointer leads into the vector, so it holds only while no further row is added; null means
// there is no such command.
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
    // A word is counted when its end is reached, which is why the closing NUL is handled like a
    // space before returning. "NAME TEXT" counts 2 either way; "[INDEX]" counts 0 without the
    // optional words and 1 with them.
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
        // The first character alone decides whether a word is optional, so an optional argument
        // has to be written as one bracketed word without a space inside.
        if (!in_word) {
            optional = *c == '[';
        }
        in_word = true;
    }
}

} // namespace

// Comes from the usage text, so editing that text changes the bounds too. The bodies below read
// args[0] and args[1] without looking at the size and rely on the caller having checked it against
// these bounds.
std::size_t Command::min_args() const {
    return count_words(arguments, false);
}

// For "[SECONDS]" this gives 1 where min_args() gives 0; a body with an optional argument
// therefore has to test args.empty() itself, as name, watch and help do.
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
// Whichever of the two bounds is reached first sends the chunk.
constexpr std::size_t kChunkRows = 16384;
// Tested after a line has been added, so a chunk may pass this figure by up to one line.
constexpr std::size_t kChunkBytes = 4 * 1024 * 1024;

// An open file descriptor, closed with its holder.
class Descriptor {
public:
    // Takes ownership of fd. A negative value is accepted and means nothing to close, so the -1 of
    // a failed open_source() can be wrapped directly and tested with get().
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, and the second close could hit an unrelated
    // descriptor opened in between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    /// Hands the descriptor over to the caller.
    int release() noexcept {
        // Leaves -1 behind, so the destructor does not close what the caller now owns.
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
    // O_NOCTTY keeps a terminal given as the path from becoming the controlling terminal of the
    // process, and O_CLOEXEC keeps the descriptor out of any program it executes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // From here on each early return closes the descriptor through this holder; only the release()
    // at the end lets it out open.
    Descriptor opened(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // For a directory fstat() succeeded and errno says nothing useful, so EISDIR is put in its
        // place. When fstat() itself failed, the zeroed info is no directory and errno is used.
        error = std::strerror(S_ISDIR(info.st_mode) ? EISDIR : errno);
        return -1;
    }
    // Clears just the one flag and keeps the others. Were it left set, a read from a FIFO with no
    // data ready would fail with EAGAIN instead of waiting.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Until a writer opens a FIFO, reading it finds its end at once; a FIFO that no writer
    // has opened yet is not readable, one whose writer came and went is.
    // The interrupt is looked at before every wait, and each wait is bounded: a Ctrl-C that
    // came between two waits (while the notice was written) interrupts no poll().
    bool announced = false;
    // The condition does not change inside the loop: for anything but a FIFO the body is skipped
    // altogether, and for a FIFO only the break or a return leaves it.
    for (pollfd ready{fd, POLLIN, 0}; S_ISFIFO(info.st_mode);) {
        if (ztshell::interrupted()) {
            interrupted = true;
            return -1;
        }
        // The first wait is half a second, so a writer that turns up promptly causes no notice;
        // afterwards the interrupt is looked at about five times a second.
        const int got = ::poll(&ready, 1, announced ? 200 : 500);
        // poll() also reports a hang-up, though only POLLIN is asked for. A writer that has come
        // and gone thus ends the wait, and the first read then finds the data it left or the end.
        if (got > 0) {
            break;
        }
        if (got == 0 && !announced) {
            // Reached on the first timeout only. A wait cut short by a signal (EINTR) matches
            // neither branch and goes round again, where the interrupt test decides whether to
            // stop.
            waiting();
            announced = true;
        } else if (got < 0 && errno != EINTR) {
            error = std::strerror(errno);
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
    // Shows an unfinished last line when the holder goes out of scope. Calling finish() earlier is
    // harmless, since the line is empty afterwards and a second call writes nothing.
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
            // An empty line that did have a line end is still written, so blank lines in a dump
            // are kept; only the closing call with nothing pending does nothing.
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
            // The end-of-file value carries no character, so there is nothing to store. The reply
            // has to be something other than eof, which the stream would take as a failure.
            if (traits_type::eq_int_type(c, traits_type::eof())) {
                return traits_type::not_eof(c);
            }
            // The line end is not put in line_, because printable() would escape it like any other
            // control byte; end_line() adds it after the escaping.
            if (traits_type::to_char_type(c) == '\n') {
                end_line(true);
            } else {
                line_.push_back(traits_type::to_char_type(c));
            }
            return c;
        }
        std::streamsize xsputn(const char* text, std::streamsize count) override {
            for (std::streamsize i = 0; i < count; ++i) {
                // The buffer sets up no put area, so single characters reach overflow() as well
                // and both ways share one path. to_int_type() keeps a byte of 0xFF from being
                // mistaken for the end-of-file value.
                overflow(traits_type::to_int_type(text[i]));
            }
            return count;
        }

    private:
        std::ostream& out_;
        std::string line_;
    };

    // Declared before stream_, so that the buffer is constructed before the stream pointing to it
    // and destroyed after it.
    Buffer buffer_;
    std::ostream stream_;
};

// The pattern most bodies follow: the view does the work and returns an Answer, answered() deals
// with it, and the success line is printed only when answered() returns true. The index is filled
// in by the view and has no meaning after a failure.
void append_command(Shell& shell, const Words& args) {
    std::uint64_t index = 0;
    if (shell.answered(shell.view().append(args[0], args[1], index))) {
        shell.out() << "appended entry " << index << "\n";
    }
}
// Constructing this object is what registers the command; nothing reads the variable afterwards.
// The other rows work the same way, so a command without a row cannot be found by name.
const CommandRow append_row =
    Command("append")
        .usage("NAME TEXT")
        .help("append an entry named NAME holding TEXT (creating the table and file)")
        .does(kWrites)
        .body(append_command);

// The order in the condition matters: the index is parsed first, so a word that is no index never
// reaches the view.
void rename_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (shell.parse_index(args[0], index) &&
        shell.answered(shell.view().rename(index, args[1]), index)) {
        shell.out() << "renamed entry " << index << "\n";
    }
}
const CommandRow rename_row = Command("rename")
                                  .usage("INDEX NAME")
                                  .help("give entry INDEX the name NAME")
                                  .does(kWrites)
                                  .body(rename_command);

void replace_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (shell.parse_index(args[0], index) &&
        shell.answered(shell.view().replace(index, args[1]), index)) {
        shell.out() << "replaced entry " << index << "\n";
    }
}
const CommandRow replace_row = Command("replace")
                                   .usage("INDEX TEXT")
                                   .help("replace the text of entry INDEX")
                                   .does(kWrites)
                                   .body(replace_command);

// delete, erase and remove: what each prints once done.
void removal(Shell& shell, const Words& args, ZtDbView::Removal how) {
    unsigned int index = 0;
    bool was_entry = false;
    // was_entry is set by the view and is worth reading only once answered() has returned true.
    if (!shell.parse_index(args[0], index) ||
        !shell.answered(shell.view().remove(index, how, was_entry), index)) {
        return;
    }
    switch (how) {
    case ZtDbView::Removal::DELETE:
        // Delete leaves the slot in place, so it can meet one that is empty already: deleting 3
        // twice prints "deleted entry 3" and then "slot was already empty: 3". The other two forms
        // do not consult was_entry.
        shell.out() << (was_entry ? "deleted entry " : "slot was already empty: ") << index << "\n";
        break;
    case ZtDbView::Removal::ERASE:
        shell.out() << "erased entry " << index << "\n";
        break;
    case ZtDbView::Removal::REMOVE:
        shell.out() << "removed entry " << index << "\n";
        break;
    }
}

void delete_command(Shell& shell, const Words& args) {
    removal(shell, args, ZtDbView::Removal::DELETE);
}
const CommandRow delete_row = Command("delete")
                                  .usage("INDEX")
                                  .help("delete the entry's item; its slot stays, empty")
                                  .does(kWrites)
                                  .body(delete_command);

void erase_command(Shell& shell, const Words& args) {
    removal(shell, args, ZtDbView::Removal::ERASE);
}
const CommandRow erase_row =
    Command("erase")
        .usage("INDEX")
        .help("delete the entry and remove its slot; later entries move down")
        .does(kWrites)
        .body(erase_command);

void remove_command(Shell& shell, const Words& args) {
    removal(shell, args, ZtDbView::Removal::REMOVE);
}
const CommandRow remove_row =
    Command("remove").usage("INDEX").help("the same as erase").does(kWrites).body(remove_command);

void resize_command(Shell& shell, const Words& args) {
    std::uint64_t count = 0;
    if (!shell.parse_count(args[0], count)) {
        return;
    }
    // The cap applies to growth only. With 10 slots a COUNT of 16777217 is refused, while a table
    // of 20000000 slots can still be taken down to 18000000, which is above the cap but below the
    // present size.
    if (count > shell.view().table().size() && count > kMaxResize) {
        shell.bad_input("the shell grows a table to at most " + std::to_string(kMaxResize) +
                        " slots, not " + std::to_string(count));
        return;
    }
    if (shell.answered(shell.view().resize(count))) {
        // Prints the size the table really has now, not the COUNT that was asked for.
        shell.out() << "size " << shell.view().table().size() << "\n";
    }
}
const CommandRow resize_row =
    Command("resize")
        .usage("COUNT")
        .help("erase entries from the top, or append empty slots, towards COUNT slots")
        .does(kWrites)
        .body(resize_command);

// Not finding the name is a normal result printed to the output, kept apart from a failed search,
// which ends at answered().
void find_command(Shell& shell, const Words& args) {
    bool found = false;
    std::uint64_t index = 0;
    if (!shell.answered(shell.view().find(args[0], found, index))) {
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
                                .body(find_command);

void find_key_command(Shell& shell, const Words& args) {
    std::uint64_t id = 0;
    // The upper bound is the largest signed 64-bit value, so the cast to std::int64_t below cannot
    // change the number.
    if (!to_number(args[0], INT64_MAX, id)) {
        shell.bad_input(quote(args[0]) + " is not a key id (a number from 0)");
        return;
    }
    bool found = false;
    std::uint64_t index = 0;
    if (!shell.answered(shell.view().find_key(static_cast<std::int64_t>(id), found, index))) {
        return;
    }
    if (!found) {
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
    std::unique_ptr<ZtObject> object;
    if (!shell.parse_index(args[0], index) ||
        !shell.answered(shell.view().entry(index, object), index)) {
        return;
    }
    // The order of these two declarations matters. The journal writes into the stream of
    // printable_out and is destroyed first; printable_out then writes out whatever is left of a
    // last line.
    PrintableOutput printable_out(shell.out());
    ZtJournal journal(printable_out.stream());
    object->debug(journal, 3, false, 0);
}
const CommandRow show_row =
    Command("show").usage("INDEX").help("the object of entry INDEX").body(show_command);

void name_command(Shell& shell, const Words& args) {
    // Without an index the name comes straight from the table object, so there is no Answer to
    // check on this path.
    if (args.empty()) {
        shell.out() << quote(shell.view().table().get_name().c_str()) << "\n";
        return;
    }
    unsigned int index = 0;
    std::string name;
    if (shell.parse_index(args[0], index) &&
        shell.answered(shell.view().name(index, name), index)) {
        shell.out() << quote(name) << "\n";
    }
}
const CommandRow name_row = Command("name")
                                .usage("[INDEX]")
                                .help("the name of entry INDEX, or of the table without INDEX")
                                .body(name_command);

void key_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    std::string key;
    if (shell.parse_index(args[0], index) && shell.answered(shell.view().key(index, key), index)) {
        // An empty key text is shown as "(empty)", so that the command does not answer with a
        // blank line.
        shell.out() << (key.empty() ? "(empty)" : key) << "\n";
    }
}
const CommandRow key_row =
    Command("key").usage("INDEX").help("the key in slot INDEX").body(key_command);

void table_key_command(Shell& shell, const Words&) {
    const ZtDbItemKey* key = shell.view().table().get_table_key();
    // The c_str() pointer is used up within this one statement. Kept in a variable, it could
    // outlive the text that to_string() returned.
    shell.out() << (key != nullptr ? key->to_string().c_str() : "(none)") << "\n";
}
const CommandRow table_key_row =
    Command("table-key").help("the key of the table's own item").body(table_key_command);

// The commands of the view's own state run on the slots as they are, stale or not.
bool own_slots(Shell& shell) {
    return shell.answered(shell.view().own_slots());
}

// An index of a slot of the view's own slots, for the commands of its own state.
bool own_index(Shell& shell, const std::string& text, unsigned int& index) {
    // The text is parsed before the slots are asked for, and the range is tested last, because
    // size() is compared only once own_slots() has succeeded. A caller that gets true may use the
    // index on the table without a further check.
    if (!shell.parse_index(text, index) || !own_slots(shell)) {
        return false;
    }
    // An index equal to the size is already out: with 5 slots, 0 to 4 pass.
    if (index >= shell.view().table().size()) {
        shell.bad_input("index " + std::to_string(index) + " is out of range (the table has " +
                        std::to_string(shell.view().table().size()) + " slots)");
        return false;
    }
    return true;
}

void active_command(Shell& shell, const Words&) {
    if (!own_slots(shell)) {
        return;
    }
    const unsigned int index = shell.view().table().get_active_entry_index();
    // NO_INDEX is the table's mark for no active entry, so it is turned into a word here and not
    // printed as a number.
    if (index == NO_INDEX) {
        shell.out() << "none\n";
        return;
    }
    shell.out() << index << "\n";
}
const CommandRow active_row =
    Command("active").help("the active index, or none").body(active_command);

void set_active_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    if (!own_index(shell, args[0], index)) {
        return;
    }
    // This call gives no result to check, so the range test in own_index() has to come first. That
    // test looks at the range alone, so an empty slot can be made active too.
    shell.view().table().set_active_entry(index);
    shell.out() << "active entry " << index << "\n";
}
const CommandRow set_active_row = Command("set-active")
                                      .usage("INDEX")
                                      .help("make slot INDEX the active entry")
                                      .body(set_active_command);

void reset_active_command(Shell& shell, const Words&) {
    if (!own_slots(shell)) {
        return;
    }
    shell.view().table().reset_active_entry();
    shell.out() << "no active entry\n";
}
const CommandRow reset_active_row =
    Command("reset-active").help("make no entry active").body(reset_active_command);

void set_name_command(Shell& shell, const Words& args) {
    if (shell.answered(shell.view().rename_table(args[0]))) {
        shell.out() << "table named " << quote(args[0]) << "\n";
    }
}
const CommandRow set_name_row =
    Command("set-name").usage("NAME").help("rename the table").does(kWrites).body(set_name_command);

void offset_command(Shell& shell, const Words&) {
    shell.out() << shell.view().table().get_variable_table_offset() << "\n";
}
const CommandRow offset_row =
    Command("offset").help("the variable-table offset").body(offset_command);

void set_offset_command(Shell& shell, const Words& args) {
    unsigned int offset = 0;
    if (!shell.parse_index(args[0], offset) || !own_slots(shell)) {
        return;
    }
    // Unlike an index, an offset may equal the size: with 5 slots, 5 is accepted and 6 is refused.
    if (offset > shell.view().table().size()) {
        shell.bad_input("offset " + std::to_string(offset) + " is beyond the table's " +
                        std::to_string(shell.view().table().size()) + " slots");
        return;
    }
    shell.view().table().set_variable_table_offset(offset);
    shell.out() << "offset " << offset << "\n";
}
const CommandRow set_offset_row =
    Command("set-offset")
        .usage("OFFSET")
        .help("set the variable-table offset (0 to size); kept for this session only, not stored")
        .body(set_offset_command);

// Prints one line per slot as `format` builds it (answering false for no line), streamed
// from the view: each line is built in one buffer and written at once, as a walk may print
// millions, and nothing is held beyond it.
template <class Format>
void print_slots(Shell& shell, Format format) {
    std::string line;
    // The lines are written during the walk and the Answer is looked at after it. If the walk
    // fails halfway, the lines printed so far stay and the error follows them.
    shell.answered(shell.view().visit(
        [&](std::uint64_t index, const ZtDbItemKey* key, const std::string& name) {
            line.clear();
            // Returning false skips the line end as well, so the slot leaves no trace in the
            // output. The format function appends to a cleared line and must not add a line end of
            // its own.
            if (!format(line, index, key, name)) {
                return;
            }
            line += '\n';
            shell.out().write(line.data(), static_cast<std::streamsize>(line.size()));
        }));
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
const CommandRow names_row =
    Command("names").help("the names of the entries, in index order").body(names_command);

void indices_command(Shell& shell, const Words&) {
    // Printed as they come, so that a table of millions holds none of them.
    bool any = false;
    // The separator goes before every index but the first, which leaves no trailing space. The
    // Answer is kept aside so that the line can be closed before any error is reported.
    const ZtDbView::Answer answer = shell.view().indices_each([&](std::uint64_t index) {
        shell.out() << (any ? " " : "") << index;
        any = true;
    });
    if (any) {
        shell.out() << '\n';
    }
    // "(none)" needs both a successful walk and nothing printed; a walk that fails before its
    // first index must not claim that the table has no entries.
    if (shell.answered(answer) && !any) {
        shell.out() << "(none)\n";
    }
}
const CommandRow indices_row =
    Command("indices").help("the indexes of the slots holding entries").body(indices_command);

void count_command(Shell& shell, const Words&) {
    std::uint64_t count = 0;
    if (shell.answered(shell.view().count(count))) {
        shell.out() << count << "\n";
    }
}
const CommandRow count_row =
    Command("count").help("the number of entries (slots holding a key)").body(count_command);

// Differs from count by the empty slots: a table of 5 slots, 2 of them empty, has size 5 and count
// 3.
void size_command(Shell& shell, const Words&) {
    std::uint64_t size = 0;
    if (shell.answered(shell.view().size(size))) {
        shell.out() << size << "\n";
    }
}
const CommandRow size_row =
    Command("size").help("the number of slots, empty ones included").body(size_command);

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
            // Written without quotes, so it cannot be confused with an entry whose name happens to
            // be (empty), since names go through append_quoted().
            line += "(empty)";
        }
        return true;
    });
}
const CommandRow walk_row =
    Command("walk").help("every slot, walked with the table's iterator").body(walk_command);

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
    // The three objects form a chain: the journal writes to printable_out, which passes whole
    // escaped lines to noted, which writes to the shell's output. Each refers to the one before,
    // so they must be declared in this order to be destroyed in reverse.
    TableDumpNote noted(shell.out()); // says none for no active entry, as `active` does
    PrintableOutput printable_out(noted.stream());
    ZtJournal journal(printable_out.stream());
    const ZtDbView::Answer answer = shell.view().dump(journal, level);
    // Writes an unfinished last line now, so that it comes before anything answered() reports
    // about a dump that failed midway.
    printable_out.finish();
    shell.answered(answer);
}
const CommandRow dump_row = Command("dump")
                                .usage("LEVEL")
                                .help("the table's diagnostic dump (2: entries, 3: with objects)")
                                .body(dump_command);

void valid_command(Shell& shell, const Words& args) {
    unsigned int index = 0;
    ZtDbView::Slot slot = ZtDbView::Slot::NONE;
    if (!shell.parse_index(args[0], index) || !shell.answered(shell.view().valid(index, slot))) {
        return;
    }
    // An index outside the table is a valid question here, answered on the normal output and not
    // treated as bad input. The last arm takes whatever is neither NONE nor ENTRY.
    shell.out() << "index " << index << ": "
                << (slot == ZtDbView::Slot::NONE    ? "not a valid index"
                    : slot == ZtDbView::Slot::ENTRY ? "valid index, valid entry"
                                                    : "valid index, empty slot")
                << "\n";
}
const CommandRow valid_row = Command("valid")
                                 .usage("INDEX")
                                 .help("whether INDEX is a valid index and a valid entry")
                                 .body(valid_command);

// Runs in stages: open the source, begin the load, split lines into rows gathered in chunks, send
// the chunks, commit. Faults found while reading go through undo(), which abandons the load before
// the message is given.
void load_file_command(Shell& shell, const Words& args) {
    const std::string& path = args[0];
    std::string problem;
    bool interrupted = false;
    ProgressLine progress(shell.err(), STDERR_FILENO, shell.progress());
    const auto waiting = [&] {
        progress.show("waiting for a writer to open the FIFO " + printable(path) +
                      " (Ctrl-C stops)");
    };
    // Opened before load_begin(), so that waiting for a FIFO's writer, which may take any length
    // of time, does not hold a transaction open.
    const Descriptor source(open_source(path, problem, interrupted, waiting));
    if (source.get() < 0) {
        progress.finish();
        // Tested before the message is built, because open_source() leaves the problem text empty
        // when a signal ended the wait.
        if (interrupted) {
            shell.report_interrupted();
            return;
        }
        shell.bad_input("cannot read " + quote(path) + ": " + problem);
        return;
    }

    // The load is one transaction, or a savepoint inside the user's own: whatever stops
    // it leaves the table as it was.
    if (!shell.answered(shell.view().load_begin())) {
        progress.finish();
        return;
    }
    std::uint64_t loaded = 0;
    // Lines go to the view in chunks, which a server sends in bulk; a chunk is bounded in
    // lines and in bytes, so that memory stays flat whatever the source.
    std::vector<Backend::Row> chunk;
    std::size_t chunk_bytes = 0;
    auto send = [&] {
        std::size_t added = 0;
        // The view sets added to the number of rows of this chunk it took before failing. With
        // 32768 entries already sent and 5 taken from this chunk, the message names entry 32774.
        // It counts entries, so skipped empty lines make it differ from the line number.
        ZtDbView::Answer answer = shell.view().load_rows(chunk.data(), chunk.size(), added);
        if (!answer.ok()) {
            progress.finish();
            if (answer.outcome == ZtDbView::Outcome::REFUSED) {
                answer.message += " (at entry " + std::to_string(loaded + added + 1) + " of " +
                                  path + "; nothing was loaded)";
                answer.change = false;
            }
            shell.answered(answer);
            return false;
        }
        // Advances only after a whole chunk was accepted. The sum of loaded and the chunk's size
        // is therefore the same before and after a send, and the progress count does not jump.
        loaded += chunk.size();
        chunk.clear();
        chunk_bytes = 0;
        return true;
    };
    // Shown every kProgressStep lines read, however the lines go to the view.
    auto show_progress = [&] {
        const std::size_t read = loaded + chunk.size();
        // The count grows by one between calls, so no multiple of the step is passed over; the
        // first notice comes at 1000 entries.
        if (read >= kProgressStep && read % kProgressStep == 0) {
            // The count first, which a narrow terminal still shows.
            progress.show(std::to_string(read) + " entries loading from " + printable(path));
        }
    };
    auto undo = [&] {
        // Abandons the load first and then ends the progress line, so that the message the caller
        // prints next does not land on it.
        shell.view().load_abandon();
        progress.finish();
    };

    // The reader is given the bare number while source keeps ownership. It is declared after
    // source, so it is gone before the descriptor is closed.
    LineReader reader(source.get(), ztshell::interrupted);
    std::string line;
    // Counts every line from 1, the skipped empty ones included, so the number in a message
    // matches what an editor shows.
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
            // A first line holding nothing but the mark becomes empty here and is skipped further
            // down like any empty line.
            line.erase(0, 3);
        }
        const std::string where = path + ":" + std::to_string(number);
        std::string fault;
        std::string advice;
        std::size_t tab = std::string::npos;
        // The order of these tests matters: the reader's own failures come first, since the line
        // is then not a complete one, and tab is assigned only in the last condition. When no
        // fault is set and the line was not skipped, tab holds a real position.
        if (got == LineReader::TOO_LONG) {
            fault = where + " is longer than " + std::to_string(kMaxLineBytes) + " bytes";
            advice = " (append-file stores a longer text from a file of its own)";
        } else if (got == LineReader::READ_ERROR) {
            fault = "cannot read " + quote(path) + " at line " + std::to_string(number) + ": " +
                    std::strerror(reader.error());
        } else if (line.empty()) {
            // Only a line with no bytes at all is skipped; one holding a single tab goes on as a
            // row with an empty name and an empty text.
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
        // Splits at the first tab, so later tabs belong to the text: a line of a, tab, b, tab, c
        // gives the name "a" and a text of b, tab, c.
        chunk.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        chunk_bytes += line.size();
        show_progress();
        // A false from send() means the failure has already been reported and the progress line
        // ended, so nothing more is said here.
        if ((chunk.size() >= kChunkRows || chunk_bytes >= kChunkBytes) && !send()) {
            return;
        }
    }
    // Sends the rows left over from the last, partly filled chunk. A source without any rows sends
    // nothing and goes straight to the commit.
    if (!chunk.empty() && !send()) {
        return;
    }
    progress.finish();
    std::uint64_t stored = 0;
    ZtDbView::Answer answer = shell.view().load_commit(stored);
    // The note is added for a refusal only. Other failures, such as an unknown outcome, do not
    // show whether the entries were stored, so the message must not claim that they were not.
    if (answer.outcome == ZtDbView::Outcome::REFUSED) {
        answer.message += " (nothing was loaded)";
        answer.change = false;
    }
    if (shell.answered(answer)) {
        shell.out() << "loaded " << entries_text(stored) << " from " << path << "\n";
    }
}
const CommandRow load_file_row =
    Command("load-file")
        .usage("PATH")
        .help("append one entry per line of PATH, NAME<tab>TEXT, in one transaction")
        .does(kWrites)
        .body(load_file_command);

// A text of a file can be far longer than a line; it is held whole while it is stored.
constexpr std::size_t kMaxFileText = 256U * 1024U * 1024U;

// The whole file is read and checked before the view is asked for anything, so a read error, an
// interrupt, an over-long file or a NUL byte leaves the table untouched without a transaction to
// undo.
void append_file_command(Shell& shell, const Words& args) {
    const std::string& path = args[1];
    std::string problem;
    bool interrupted = false;
    ProgressLine progress(shell.err(), STDERR_FILENO, shell.progress());
    const Descriptor source(open_source(path, problem, interrupted, [&] {
        progress.show("waiting for a writer to open the FIFO " + printable(path));
    }));
    // Called before the result is looked at, so both the messages below and a successful read
    // start with the waiting notice ended.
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
            // A signal that is not an interrupt merely restarts the read. An EINTR that gets past
            // this test therefore means the user wants to stop, and it is reported as an interrupt
            // and not as a read error.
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
        // Tested before the block is added, so the text held never exceeds the limit; a file of
        // exactly 268435456 bytes is still accepted.
        if (text.size() + static_cast<std::size_t>(got) > kMaxFileText) {
            shell.bad_input(quote(path) + " is longer than " + std::to_string(kMaxFileText) +
                            " bytes; nothing was stored");
            return;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        // The position is counted from 1, so a NUL at the very start is reported as byte 1.
        shell.bad_input(quote(path) + " holds a NUL byte at byte " + std::to_string(nul + 1) +
                        " (a text cannot hold one); nothing was stored");
        return;
    }
    std::uint64_t index = 0;
    if (!shell.answered(shell.view().append(args[0], text, index))) {
        return;
    }
    shell.out() << "appended entry " << index << " (" << text.size()
                << (text.size() == 1 ? " byte" : " bytes") << " from " << printable(path) << ")\n";
}
const CommandRow append_file_row =
    Command("append-file")
        .usage("NAME PATH")
        .help("append an entry named NAME holding the whole of the file PATH (no line cap)")
        .does(kWrites)
        .body(append_file_command);

void tables_command(Shell& shell, const Words&) {
    std::vector<std::string> names;
    if (!shell.answered(shell.view().tables(names))) {
        return;
    }
    // Copied into a string of its own, so the comparisons below go by content and do not depend on
    // what get_name() returned staying alive.
    const std::string current = shell.view().table().get_name().c_str();
    std::string line;
    for (const std::string& name : names) {
        line.clear();
        append_quoted(line, name);
        if (name == current) {
            // Added after the quoted name, so the remark cannot be read as part of the name.
            line += "  (this shell's table)";
        }
        line += '\n';
        shell.out().write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    if (names.empty()) {
        shell.out() << "(no tables)\n";
    }
}
const CommandRow tables_row =
    Command("tables").help("the names of the database's tables").body(tables_command);

void vacuum_command(Shell& shell, const Words&) {
    // Neither SQLite nor PostgreSQL runs VACUUM inside a transaction, so the shell refuses it with
    // advice on what to do first.
    if (shell.view().depth() > 0) {
        shell.bad_input("cannot run inside a transaction: commit or roll back first");
        return;
    }
    std::string report;
    if (shell.answered(shell.view().vacuum(report))) {
        shell.out() << "vacuumed: " << printable(report) << "\n";
    }
}
const CommandRow vacuum_row =
    Command("vacuum")
        .help("give back the space of deleted entries (a SQLite file shrinks; a server "
              "marks it for reuse)")
        .body(vacuum_command);

void check_command(Shell& shell, const Words&) {
    std::vector<std::string> problems;
    ZtDbView::Answer answer = shell.view().check(problems);
    if (answer.ok()) {
        shell.out() << "ok\n";
        return;
    }
    // This refusal says that the engine offers no such check, not that damage was found, so it
    // gets a sentence of its own before the general cases.
    if (answer.outcome == ZtDbView::Outcome::REFUSED && answer.code == ZtResult::NOT_SUPPORTED) {
        shell.refused("a server checks its own storage; check reads SQLite files only");
        return;
    }
    // Damage means a refusal that comes with a list of problems. Anything else is a check that
    // could not be carried out and is reported like any failed command.
    if (answer.outcome != ZtDbView::Outcome::REFUSED || problems.empty()) {
        shell.answered(answer);
        return;
    }
    for (const std::string& problem : problems) {
        shell.out() << problem << "\n";
    }
    // The problems go to the output one per line, and this summary makes the command count as
    // refused, so that finding damage is not taken for success.
    shell.refused("the database is damaged (" + std::to_string(problems.size()) +
                  (problems.size() == 1 ? " problem" : " problems") + ")");
}
const CommandRow check_row =
    Command("check")
        .help("check the whole database file for damage (SQLite's integrity check)")
        .body(check_command);

void begin_command(Shell& shell, const Words&) {
    // Noted before begin() runs and not taken back when it is refused: the user then has to end
    // the transaction with rollback, whose transaction_ended() is the counterpart of this call.
    shell.transaction_begun();
    const ZtDbView::Answer answer = shell.view().begin();
    if (answer.outcome == ZtDbView::Outcome::REFUSED) {
        // The commands meant for the transaction must not run outside it.
        shell.refused(std::string(ZtResult::code_name(answer.code)) +
                      (answer.message.empty() ? "" : ": " + answer.message) +
                      "; every command is refused until rollback ends the transaction");
        return;
    }
    if (shell.answered(answer)) {
        shell.out() << "transaction begun (level " << shell.view().depth() << ")\n";
    }
}
const CommandRow begin_row =
    Command("begin").help("begin a transaction (they nest)").body(begin_command);

void commit_command(Shell& shell, const Words&) {
    // Looked at before depth(), so that a transaction the database has already ended gets its own
    // explanation and not the plain "no transaction is open".
    if (shell.view().lost_levels() > 0) {
        // The description is taken while the lost level is still on record, since the commit()
        // that follows ends it. The answer of that commit is not used: the outcome is already
        // known to be that nothing was stored.
        const std::string which = shell.lost_transaction();
        shell.view().commit();
        shell.transaction_ended();
        shell.refused("cannot commit: " + which +
                      " was lost and rolled back; nothing of it was stored");
        return;
    }
    if (shell.view().depth() == 0) {
        shell.bad_input("no transaction is open");
        return;
    }
    const ZtDbView::Answer answer = shell.view().commit();
    if (answer.ok()) {
        shell.transaction_ended();
        shell.out() << "committed\n";
        return;
    }
    // The transaction survived the failure, so transaction_ended() is not called and the user can
    // try again or give up. Calling it here would put the shell out of step with the view.
    if (!answer.ended) {
        shell.refused(answer.message + "; the transaction is still open: commit again, or roll it "
                                       "back",
                      answer.code);
        return;
    }
    // The transaction ended with the failure: its level is over either way. Say how much
    // of it is gone, unless the database could not tell.
    shell.transaction_ended();
    // Made from the answer of the failed commit, which carries the number of slots after the
    // reload; both wordings below use it.
    const std::string reloaded = "the table was reloaded: " + entries_text(answer.slots);
    ZtDbView::Answer said = answer;
    said.change = false;
    // With an unknown outcome the commit may or may not have taken effect, so only the reload is
    // mentioned. In the other case it is certain that the transaction was rolled back, and the
    // message says so.
    said.message = answer.outcome == ZtDbView::Outcome::UNKNOWN
                       ? answer.message + " (" + reloaded + ")"
                       : answer.message +
                             "; the whole transaction was rolled back and nothing of " +
                             "it was stored (" + reloaded + ")";
    shell.answered(said);
}
const CommandRow commit_row =
    Command("commit").help("commit the innermost transaction").body(commit_command);

void rollback_command(Shell& shell, const Words&) {
    // Fetched before rollback() clears the lost level, because the text is needed afterwards for
    // the success line. An empty string stands for no lost transaction in the test below.
    const std::string lost = shell.view().lost_levels() > 0 ? shell.lost_transaction() : "";
    if (lost.empty() && shell.view().depth() == 0) {
        shell.bad_input("no transaction is open");
        return;
    }
    std::uint64_t size = 0;
    bool ended_lost = false;
    const ZtDbView::Answer answer = shell.view().rollback(size, ended_lost);
    // Called before the answer is looked at: the shell's level is over even when the rollback
    // reports a failure.
    shell.transaction_ended();
    if (!shell.answered(answer)) {
        return;
    }
    if (ended_lost) {
        shell.out() << "rolled back " << lost
                    << ", which the database had ended; nothing of it was stored; the table was "
                       "reloaded ("
                    << entries_text(size) << ")\n";
        return;
    }
    shell.out() << "rolled back; the table was reloaded (" << entries_text(size) << ")\n";
}
const CommandRow rollback_row =
    Command("rollback")
        .help("roll back the innermost transaction and reload the table")
        .body(rollback_command);

void reload_command(Shell& shell, const Words&) {
    // The table as it is now; its slots are loaded again when a command needs them.
    std::uint64_t size = 0;
    if (shell.answered(shell.view().reload(size))) {
        shell.out() << "reloaded " << entries_text(size) << "\n";
    }
}
const CommandRow reload_row =
    Command("reload").help("load the table's entries from the database").body(reload_command);

// The longest watch: a month, in whole seconds or with a fraction.
constexpr double kMaxWatchSeconds = 31.0 * 24 * 3600;

// Reads the digits on both sides of the point as whole numbers. "2.05" gives whole 2 and fraction
// 5; the two digits of the tail make the scale 100, so the result is 2 + 5/100. The scale follows
// the length of the tail, which is what makes its leading zero count.
bool parse_seconds(const std::string& text, double& seconds) {
    const std::size_t point = text.find('.');
    std::uint64_t whole = 0;
    std::uint64_t fraction = 0;
    const std::string head = text.substr(0, point);
    const std::string tail = point == std::string::npos ? "" : text.substr(point + 1);
    // A point needs digits on both sides, so "5." and ".5" are refused, and at most six decimals
    // are taken, which is the microsecond resolution the deadline is built with.
    if (head.empty() || !to_number(head, static_cast<std::uint64_t>(kMaxWatchSeconds), whole) ||
        (point != std::string::npos &&
         (tail.empty() || tail.size() > 6 || !to_number(tail, 999999, fraction)))) {
        return false;
    }
    double scale = 1;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        scale *= 10;
    }
    seconds = static_cast<double>(whole) + static_cast<double>(fraction) / scale;
    // The whole part alone may be exactly 2678400; this last test refuses "2678400.5", which
    // passed the bound above.
    return seconds <= kMaxWatchSeconds;
}

// Prints the changes another client made, one line each, escaped as every name is.
void print_changes(Shell& shell, const std::vector<ZtDbView::Change>& changes) {
    using Kind = ZtDbView::Change::Kind;
    std::string line;
    for (const ZtDbView::Change& change : changes) {
        line.clear();
        switch (change.kind) {
        case Kind::APPENDED:
            line = "appended " + std::to_string(change.index) + " " + quote(change.name);
            break;
        case Kind::RENAMED:
            line = "renamed " + std::to_string(change.index) + " " + quote(change.name);
            break;
        case Kind::REPLACED:
            // Replaced, deleted and erased changes are reported by index alone. A reload concerns
            // no single slot, so it gives the number of entries instead.
            line = "replaced " + std::to_string(change.index);
            break;
        case Kind::DELETED:
            line = "deleted " + std::to_string(change.index);
            break;
        case Kind::ERASED:
            line = "erased " + std::to_string(change.index);
            break;
        case Kind::RELOADED:
            line = "reloaded (" + entries_text(change.entries) + ")";
            break;
        }
        line += '\n';
        shell.out().write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    if (!changes.empty()) {
        shell.out().flush(); // a reader at the other end of a pipe sees each as it comes
    }
}

void watch_command(Shell& shell, const Words& args) {
    // A negative value stands for no time limit. A given 0 leaves the loop before the first wait,
    // but changes that have already arrived are still printed by the step after it.
    double seconds = -1;
    if (!args.empty() && !parse_seconds(args[0], seconds)) {
        shell.bad_input(quote(args[0]) + " is not a number of seconds (0 to " +
                        std::to_string(static_cast<long>(kMaxWatchSeconds)) +
                        ", a fraction allowed)");
        return;
    }
    if (shell.view().depth() > 0) {
        shell.bad_input("cannot watch inside a transaction: commit or roll back first");
        return;
    }
    ZtDbView& view = shell.view();
    ZtDbView::Answer answer = view.subscribe();
    if (!shell.answered(answer)) {
        return;
    }
    // A message on a successful answer is a remark for the user and not an error, so it goes to
    // note().
    if (!answer.message.empty()) {
        shell.note(answer.message);
    }
    using Clock = std::chrono::steady_clock;
    // With no limit this lies just in the past, which does no harm because the deadline is
    // consulted only when seconds is not negative.
    const auto deadline =
        Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    std::vector<ZtDbView::Change> changes;
    bool taking = true;
    while (taking && !shell.interrupted()) {
        int wait = -1;
        if (seconds >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            // The milliseconds were rounded down, so one is added to keep poll() from waking just
            // short of the deadline. The cap keeps the value within an int: 31 days are 2678400000
            // ms, more than a 32-bit int holds. A longer wait is simply made of several rounds.
            wait = static_cast<int>(std::min<long long>(left.count() + 1, 60000));
        }
        // The descriptor is asked for again in every round and not kept from before the loop, so
        // the wait is on the one the view uses now.
        pollfd ready{view.descriptor(), POLLIN, 0};
        const int got = ::poll(&ready, 1, wait);
        if (got < 0 && errno != EINTR) {
            shell.refused(std::string("cannot wait for the table's changes: ") +
                          std::strerror(errno));
            // Leaves the loop and not the function, as each way out of the loop has to reach
            // unsubscribe() below.
            break;
        }
        if (got <= 0) {
            continue; // a signal, or the time to look at the clock
        }
        answer = view.take_changes(changes);
        taking = answer.ok();
        // Printed before the answer is judged, so that changes taken along with a failure are
        // shown ahead of its message.
        print_changes(shell, changes);
        // A failure that coincides with an interrupt is not treated as an error of the command;
        // any message it carries is passed on as a note.
        if (!taking && !shell.interrupted()) {
            shell.answered(answer);
        } else if (!answer.message.empty()) {
            shell.note(answer.message);
        }
    }
    // What arrived last is taken too, so that the shell's own view is current afterwards; a
    // signal that stops a script stops the shell at once.
    if (view.subscribed() && stop_signal() == 0 && view.take_changes(changes).ok()) {
        print_changes(shell, changes);
    }
    view.unsubscribe();
}
const CommandRow watch_row =
    Command("watch")
        .usage("[SECONDS]")
        .help("print each change other clients make to the table as it comes (for SECONDS, or "
              "until Ctrl-C)")
        .body(watch_command);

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
const CommandRow help_row =
    Command("help").usage("[COMMAND]").help("this list, or one command").body(help_command);

void quit_command(Shell& shell, const Words&) {
    // Merely asks for the stop and returns like any other body; ending is left to the shell.
    shell.request_quit();
}
const CommandRow quit_row =
    Command("quit").help("stop (also: exit, or the end of the input)").body(quit_command);

// Shares the body of quit but has its own row, so that it can be found by name and described by
// help.
const CommandRow exit_row = Command("exit").help("the same as quit").body(quit_command);

} // namespace

} // namespace ztshell
