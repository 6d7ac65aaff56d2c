/// @file
/// TableDumpNote: the table's diagnostic dump as the shell shows it. The table library's
/// dump gives "no active entry" as the number of NO_INDEX (4294967294), a format its own
/// tests fix; the shell says `none` for it, as its `active` command does, after the number.
#ifndef ZTDB_SHELL_TABLEDUMP_H
#define ZTDB_SHELL_TABLEDUMP_H

#include <ztdbobjecttable_i.h>
#include <ztjournal_i.h>

#include <ostream>
#include <streambuf>
#include <string>

namespace ztshell {

/// A stream that passes a dump of the table on to `out` line by line, noting " (none)"
/// after the table's own active index when it is NO_INDEX: the first line that has the
/// form of that field at the indentation of a dump at indent 0 (the table's fields come
/// before its entries, whose texts are passed on as they are).
class TableDumpNote : public std::streambuf {
public:
    explicit TableDumpNote(std::ostream& out) : out_(out), stream_(this) {}
    /// Writes what is left of a last line without a line end.
    ~TableDumpNote() override { end_line(false); }
    TableDumpNote(const TableDumpNote&) = delete;
    TableDumpNote& operator=(const TableDumpNote&) = delete;

    /// What the dump is written to.
    std::ostream& stream() noexcept { return stream_; }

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
    void end_line(bool with_break) {
        if (line_.empty() && !with_break) {
            return;
        }
        // The table's own field, the first line that has its form: entries come after it.
        const std::string field =
            std::string(static_cast<std::size_t>(Zt_DebugIndentStep()), ' ') + "Active index : ";
        if (!field_seen_ && line_.compare(0, field.size(), field) == 0) {
            field_seen_ = true;
            if (line_ == field + std::to_string(NO_INDEX)) {
                line_ += " (none)";
            }
        }
        if (with_break) {
            line_ += '\n';
        }
        out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
        line_.clear();
    }

    std::ostream& out_;
    std::ostream stream_;
    std::string line_;
    bool field_seen_ = false;
};

} // namespace ztshell

#endif
