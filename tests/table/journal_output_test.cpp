// The journal's output, which the dump is made of: the same characters and the same stream
// state as the stream's own operators give, whatever state the stream is in.
#include <ztjournal_i.h>
#include <ztstring_i.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Keeps what it is given, counts flushes, and refuses or throws after a number of
// characters when asked to. It has no put area, so every character reaches it.
class RecordingBuffer : public std::streambuf {
public:
    std::string text;
    int syncs = 0;
    std::size_t refuse_after = SIZE_MAX;
    std::size_t throw_after = SIZE_MAX;

protected:
    int_type overflow(int_type c) override {
        if (text.size() >= throw_after) {
            throw std::runtime_error("device failed");
        }
        if (text.size() >= refuse_after) {
            return traits_type::eof();
        }
        text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    int sync() override {
        ++syncs;
        return 0;
    }
};

// One stream, maybe tied to a second one, as a case prepares it.
struct Target {
    RecordingBuffer buffer;
    RecordingBuffer tied_buffer;
    std::ostream stream{&buffer};
    std::ostream tied{&tied_buffer};
};

struct Outcome {
    std::string text;
    std::ios_base::iostate state;
    int syncs;
    int tied_syncs;
    bool threw;
};

// Longer than what the journal writes one character at a time; it starts at column 36.
const char* const kLongText = ", then a text longer than the short pieces";

// The same line written through the journal or with the stream's own operators.
Outcome write_line(const std::function<void(Target&)>& prepare, bool through_journal) {
    Target target;
    prepare(target);
    bool threw = false;
    try {
        if (through_journal) {
            ZtJournal journal(target.stream);
            const ZtString name("name");
            journal << "text " << -17 << 0 << 42U << 0 << static_cast<std::uint64_t>(UINT64_MAX)
                    << name << kLongText << ztEndExpr;
        } else {
            target.stream << "text " << -17 << 0 << 42U << 0
                          << static_cast<std::uint64_t>(UINT64_MAX) << "name" << kLongText;
            target.stream.put('\n');
        }
    } catch (const std::exception&) {
        threw = true;
    }
    return {target.buffer.text, target.stream.rdstate(), target.buffer.syncs,
            target.tied_buffer.syncs, threw};
}

struct StreamCase {
    const char* name;
    std::function<void(Target&)> prepare;
};

TEST(JournalOutput, WritesWhatTheStreamsOwnOperatorsWriteInEveryState) {
    const std::vector<StreamCase> cases = {
        {"a plain stream", [](Target&) {}},
        {"padding due on the first insertion", [](Target& t) { t.stream.width(9); }},
        {"padding to the left with a fill",
         [](Target& t) {
             t.stream.width(12);
             t.stream.fill('*');
             t.stream.setf(std::ios_base::left, std::ios_base::adjustfield);
         }},
        {"a tied stream flushed first", [](Target& t) { t.stream.tie(&t.tied); }},
        {"a flush after every write", [](Target& t) { t.stream.setf(std::ios_base::unitbuf); }},
        {"a failed stream", [](Target& t) { t.stream.setstate(std::ios_base::failbit); }},
        {"a buffer that fills up", [](Target& t) { t.buffer.refuse_after = 7; }},
        {"a buffer that fills up inside a long number",
         [](Target& t) { t.buffer.refuse_after = 20; }},
        {"a buffer that fills up inside a long text",
         [](Target& t) { t.buffer.refuse_after = 50; }},
        {"a buffer that throws", [](Target& t) { t.buffer.throw_after = 3; }},
        {"a buffer that throws, exceptions asked for",
         [](Target& t) {
             t.buffer.throw_after = 3;
             t.stream.exceptions(std::ios_base::badbit);
         }},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome journal = write_line(c.prepare, true);
        const Outcome stream = write_line(c.prepare, false);
        EXPECT_EQ(journal.text, stream.text);
        EXPECT_EQ(journal.state, stream.state);
        EXPECT_EQ(journal.syncs, stream.syncs);
        EXPECT_EQ(journal.tied_syncs, stream.tied_syncs);
        EXPECT_EQ(journal.threw, stream.threw);
    }
}

TEST(JournalOutput, IntegersAreDecimalWithoutGroupingWhateverTheStreamsFlags) {
    RecordingBuffer buffer;
    std::ostream stream(&buffer);
    stream.setf(std::ios_base::hex, std::ios_base::basefield);
    stream.setf(std::ios_base::showpos | std::ios_base::showbase);
    ZtJournal journal(stream);
    journal << 255 << "|" << INT_MIN << "|" << UINT_MAX << "|" << static_cast<std::uint64_t>(0)
            << "|" << 0 << ztEndExpr;
    EXPECT_EQ(buffer.text, "255|-2147483648|4294967295|0|0\n");
}

TEST(JournalOutput, NullTextAndEmptyStringsWriteNothing) {
    RecordingBuffer buffer;
    std::ostream stream(&buffer);
    ZtJournal journal(stream);
    const char* none = nullptr;
    journal << "[" << none << ZtString() << ZtString("") << "]";
    EXPECT_EQ(buffer.text, "[]");
    EXPECT_TRUE(stream.good());
}

TEST(JournalOutput, IndentationWritesTheWidthInBlanks) {
    for (int width : {-3, 0, 1, 31, 32, 33, 100}) {
        SCOPED_TRACE(width);
        RecordingBuffer buffer;
        std::ostream stream(&buffer);
        // Indentation is not padded, as the stream's `write` is not.
        stream.width(50);
        ZtJournal journal(stream);
        Zt_DebugIndentation(journal, width);
        EXPECT_EQ(buffer.text, std::string(width > 0 ? static_cast<std::size_t>(width) : 0, ' '));
    }
}

} // namespace
