// The layer's copy of a followed table's order (ZtDbSqlFeed) on its own: a driver's changes,
// named by item and position, told by index; what cannot be told one by one told as a
// reload with how far the entries stayed; what it cannot place said, not guessed.
#include <ztdbsqlfeed_i.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Change = ZtDbSqlDriver::FeedChange;
using Kind = Change::Kind;
using Told = ZtDbSession::FeedEvent::Kind;

Change change(Kind kind, std::int64_t item, std::int64_t position, const char* name = nullptr) {
    Change made;
    made.kind = kind;
    made.item = item;
    made.position = position;
    made.named = name != nullptr;
    made.name = name != nullptr ? name : "";
    return made;
}

// A copy of entries 10, 20, 30 at positions 1, 2, 3.
ZtDbSqlFeed three() {
    ZtDbSqlFeed copy;
    ZtDbSqlDriver::FeedBase base;
    base.version = 7;
    base.removals_known = true;
    base.ids = {10, 20, 30};
    base.positions = {1, 2, 3};
    copy.start(base);
    return copy;
}

struct Expected {
    Told kind;
    std::uint64_t index;
    const char* name;
};

struct Case {
    const char* label;
    std::vector<Change> changes;
    std::vector<Expected> told;
    std::vector<std::int64_t> ids_after; // checked through kept_by
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.label;
}

class FeedCopy : public testing::TestWithParam<Case> {};

TEST_P(FeedCopy, TellsEachChangeByItsIndex) {
    const Case& c = GetParam();
    ZtDbSqlFeed copy = three();
    ZtDbSqlDriver::FeedTake take;
    take.changes = c.changes;
    take.version = 7 + static_cast<std::int64_t>(c.changes.size());
    std::vector<ZtDbSession::FeedEvent> events;
    copy.apply(
        take,
        [](std::int64_t item, std::string& name) {
            name = "read " + std::to_string(item);
            return item != 99;
        },
        events);
    ASSERT_FALSE(copy.lost());
    ASSERT_EQ(events.size(), c.told.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].kind, c.told[i].kind);
        EXPECT_EQ(events[i].index, c.told[i].index);
        EXPECT_EQ(events[i].name, c.told[i].name != nullptr ? c.told[i].name : "");
    }
    EXPECT_EQ(copy.version(), take.version);
    ZtDbSqlDriver::FeedBase after;
    after.ids = c.ids_after;
    EXPECT_EQ(copy.kept_by(after), c.ids_after.size()) << "the copy holds the entries after";
    EXPECT_EQ(copy.entries(), c.ids_after.size());
    EXPECT_EQ(copy.prefix().entries(), c.ids_after.size());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FeedCopy,
    testing::Values(Case{"append_at_the_end",
                         {change(Kind::APPEND, 40, 9, "d")},
                         {{Told::APPENDED, 3, "d"}},
                         {10, 20, 30, 40}},
                    Case{"rename_replace_and_removals_by_position",
                         {change(Kind::RENAME, 20, 2, "b2"), change(Kind::REPLACE, 30, 3),
                          change(Kind::DELETE, 10, 1), change(Kind::ERASE, 30, 3)},
                         {{Told::RENAMED, 1, "b2"},
                          {Told::REPLACED, 2, nullptr},
                          {Told::DELETED, 0, nullptr},
                          {Told::ERASED, 1, nullptr}},
                         {20}},
                    // An append that committed after a later one lands before it: entries from its
                    // index on moved.
                    Case{"append_before_later_ones",
                         {change(Kind::APPEND, 40, 9, "d"), change(Kind::APPEND, 35, 5, "late")},
                         {{Told::APPENDED, 3, "d"}, {Told::RELOADED, 3, nullptr}},
                         {10, 20, 30, 35, 40}},
                    // A name that did not come along is read; one gone meanwhile cannot be told.
                    Case{"names_read_when_not_told",
                         {change(Kind::APPEND, 40, 9), change(Kind::RENAME, 10, 1)},
                         {{Told::APPENDED, 3, "read 40"}, {Told::RENAMED, 0, "read 10"}},
                         {10, 20, 30, 40}},
                    Case{"a_name_gone_meanwhile",
                         {change(Kind::APPEND, 99, 9)},
                         {{Told::RELOADED, 3, nullptr}},
                         {10, 20, 30, 99}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// A change whose entry is not where it says, and an append onto a position already held,
// stop the copy: it says it is lost, and a table read again starts it over, told by a
// reload up to where it still agreed.
TEST(FeedCopyLost, AChangeItCannotPlaceIsSaidAndTheTableReadAgainStartsOver) {
    for (const Change& misplaced : {change(Kind::RENAME, 20, 3, "x"), change(Kind::ERASE, 77, 2),
                                    change(Kind::APPEND, 41, 2)}) {
        ZtDbSqlFeed copy = three();
        ZtDbSqlDriver::FeedTake take;
        take.changes = {misplaced};
        std::vector<ZtDbSession::FeedEvent> events;
        copy.apply(
            take, [](std::int64_t, std::string&) { return false; }, events);
        EXPECT_TRUE(copy.lost());
        EXPECT_TRUE(events.empty());
        ZtDbSqlDriver::FeedBase again;
        again.ids = {10, 25, 30};
        again.positions = {1, 4, 5};
        EXPECT_EQ(copy.kept_by(again), 1U);
        copy.start(again);
        EXPECT_FALSE(copy.lost());
        EXPECT_EQ(copy.entries(), 3U);
    }
    // A take read again after missed changes tells the reload first, then what came after.
    ZtDbSqlFeed copy = three();
    ZtDbSqlDriver::FeedTake take;
    take.rebased = true;
    take.base.ids = {10, 20};
    take.base.positions = {1, 2};
    take.changes = {change(Kind::APPEND, 50, 8, "e")};
    std::vector<ZtDbSession::FeedEvent> events;
    copy.apply(
        take, [](std::int64_t, std::string&) { return false; }, events);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].kind, Told::RELOADED);
    EXPECT_EQ(events[0].index, 2U);
    EXPECT_EQ(events[1].kind, Told::APPENDED);
    EXPECT_EQ(events[1].index, 2U);
}

} // namespace
