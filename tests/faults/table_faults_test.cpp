// Every table operation that changes entries, lists or dumps, with a fault at each of its
// points: the database object throwing or refusing, a key's clone throwing, an allocation
// failing. After every fault the table is what it promises (unchanged, or changed only by
// the steps completed before the fault), every key that left the table was destroyed
// exactly once and its item deleted, and nothing leaks.
#include "fault_runner.h"

#include <ztjournal_i.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <streambuf>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace faults;

std::string long_name(int i) {
    return "an entry name long enough to need a block of its own #" + std::to_string(i);
}

// A table of four slots in a full block (keys, an empty slot at 2), a table key, an
// active entry at 3 and an offset of 2, over a database object that fails as told.
struct Fixture {
    Db db;
    Table table{&db, ZtString("a table name long enough to need a block of its own")};
    ZtArray<unsigned int> indices; // the output of list_by_valid_indices

    explicit Fixture(DbFailure failure) {
        db.failure = failure;
        table.set_resizable(true);
        table.set_table_key(db.add("table", 0));
        table.place(db.add(long_name(0), 10));
        table.place(db.add(long_name(1), 11));
        table.place(nullptr);
        table.place(db.add(long_name(3), 13));
        table.set_active_entry(3);
        table.set_variable_table_offset(2);
    }
};

struct Slot {
    int id;     // -1: empty
    int serial; // -1: empty
    bool operator==(const Slot& other) const { return id == other.id && serial == other.serial; }
};

struct TableState {
    std::vector<Slot> slots;
    int table_key_serial;
    unsigned int active;
    unsigned int offset;
    std::string name;

    explicit TableState(const Table& table)
        : table_key_serial(table.get_table_key() == nullptr
                               ? -1
                               : static_cast<const Key*>(table.get_table_key())->serial()),
          active(table.get_active_entry_index()), offset(table.get_variable_table_offset()),
          name(table.get_name().c_str()) {
        for (std::uint64_t i = 0; i < table.slots().count(); ++i) {
            const auto* key = static_cast<const Key*>(table.slots().data()[i]);
            slots.push_back(key == nullptr ? Slot{-1, -1} : Slot{key->id(), key->serial()});
        }
    }
    bool operator==(const TableState& other) const {
        return slots == other.slots && table_key_serial == other.table_key_serial &&
               active == other.active && offset == other.offset && name == other.name;
    }
};

// Holds for every table after every attempt: spare slots null, each key held is alive and
// its item exists, and each key of `before` not held any more is destroyed and its item
// deleted (unless the table drops refused keys on emptying, `dropped_may_remain`).
void check_keys(const Fixture& f, const TableState& before, const std::string& where,
                bool dropped_may_remain = false) {
    const ZtArray<ZtDbItemKey*>& slots = f.table.slots();
    ASSERT_LE(slots.count(), slots.capacity()) << where;
    for (std::uint64_t i = slots.count(); i < slots.capacity(); ++i) {
        EXPECT_EQ(slots.data()[i], nullptr) << where << ": spare slot " << i;
    }
    const TableState now(f.table);
    for (const Slot& slot : now.slots) {
        if (slot.id >= 0) {
            EXPECT_TRUE(Key::is_alive(slot.serial)) << where;
            EXPECT_EQ(f.db.items.count(slot.id), 1U) << where << ": item " << slot.id;
        }
    }
    for (const Slot& slot : before.slots) {
        if (slot.id < 0) {
            continue;
        }
        const bool held = std::find(now.slots.begin(), now.slots.end(), slot) != now.slots.end();
        EXPECT_EQ(Key::is_alive(slot.serial), held) << where << ": key of item " << slot.id;
        if (!held && !dropped_may_remain) {
            EXPECT_EQ(f.db.items.count(slot.id), 0U) << where << ": item " << slot.id;
        }
    }
}

// Whether `part` is `whole` with some slots taken out, in the same order.
bool is_subsequence(const std::vector<Slot>& part, const std::vector<Slot>& whole) {
    std::size_t at = 0;
    for (const Slot& slot : whole) {
        if (at < part.size() && part[at] == slot) {
            ++at;
        }
    }
    return at == part.size();
}

// Writes into a fixed block, so that the dump's own output allocates nothing.
class FixedBuffer : public std::streambuf {
public:
    FixedBuffer() { setp(text_, text_ + sizeof text_); }
    std::string text() const { return std::string(pbase(), pptr()); }

private:
    char text_[8192];
};

using Items = std::map<int, Db::Item>;

struct TableOperation {
    const char* name;
    // Runs the operation; `other` is a second table over the same database object.
    void (*run)(Fixture& f, Table& other, ZtArray<ZtString>& names, ZtJournal& journal);
    // Checks the promise after a fault.
    void (*promise)(const Fixture& f, const TableState& before, const Items& items_before,
                    const Attempt& attempt, const std::string& where);
};

void unchanged(const Fixture& f, const TableState& before, const Items& items_before,
               const Attempt&, const std::string& where) {
    EXPECT_TRUE(TableState(f.table) == before) << where;
    EXPECT_TRUE(f.db.items == items_before) << where;
}

const TableOperation table_operations[] = {
    {"adopt_entry",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) {
         f.table.adopt_entry(std::unique_ptr<ZtDbItemKey>(new Key(77)));
     },
     unchanged},
    {"append_entry",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) { f.table.append_entry(Object(7)); },
     [](const Fixture& f, const TableState& before, const Items& items_before, const Attempt&,
        const std::string& where) {
         EXPECT_TRUE(TableState(f.table) == before) << where;
         // The item may have been made before the table's block failed to grow.
         EXPECT_LE(f.db.items.size(), items_before.size() + 1) << where;
         for (const auto& item : items_before) {
             EXPECT_EQ(f.db.items.count(item.first), 1U) << where;
         }
     }},
    {"delete_entry of the active entry",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) { f.table.delete_entry(3); },
     [](const Fixture& f, const TableState& before, const Items& items_before, const Attempt&,
        const std::string& where) {
         TableState expected = before;
         expected.active = NO_INDEX; // the reset comes first and stands
         EXPECT_TRUE(TableState(f.table) == expected) << where;
         EXPECT_TRUE(f.db.items == items_before) << where;
     }},
    {"delete_entry",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) { f.table.delete_entry(1); },
     unchanged},
    {"erase_entry",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) { f.table.erase_entry(1); }, unchanged},
    {"remove_entry",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) { f.table.remove_entry(0); },
     unchanged},
    {"resize to 0", [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) { f.table.resize(0); },
     [](const Fixture& f, const TableState& before, const Items&, const Attempt& attempt,
        const std::string& where) {
         const TableState now(f.table);
         if (attempt.threw) {
             // The deletions made before the throw stand: a leading run of slots emptied.
             ASSERT_EQ(now.slots.size(), before.slots.size()) << where;
             bool emptied = true;
             for (std::size_t i = 0; i < now.slots.size(); ++i) {
                 if (!(now.slots[i] == before.slots[i])) {
                     EXPECT_TRUE(emptied && now.slots[i].id < 0) << where << ": slot " << i;
                 } else if (before.slots[i].id >= 0) {
                     emptied = false;
                 }
             }
         } else {
             // A refused deletion does not stop the emptying.
             EXPECT_TRUE(now.slots.empty()) << where;
         }
         check_keys(f, before, where, !attempt.threw);
     }},
    {"resize to fewer slots",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) { f.table.resize(1); },
     [](const Fixture& f, const TableState& before, const Items&, const Attempt& attempt,
        const std::string& where) {
         const TableState now(f.table);
         EXPECT_TRUE(is_subsequence(now.slots, before.slots)) << where;
         if (attempt.threw) {
             // Erased from the top down until the throw.
             ASSERT_GE(now.slots.size(), 1U) << where;
             EXPECT_TRUE(std::equal(now.slots.begin(), now.slots.end(), before.slots.begin()))
                 << where;
         }
         check_keys(f, before, where);
     }},
    {"resize to more slots",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) { f.table.resize(9); },
     [](const Fixture& f, const TableState& before, const Items& items_before, const Attempt&,
        const std::string& where) {
         // The empty slots appended before the failed growth stay.
         const TableState now(f.table);
         ASSERT_GE(now.slots.size(), before.slots.size()) << where;
         ASSERT_LT(now.slots.size(), 9U) << where;
         EXPECT_TRUE(std::equal(before.slots.begin(), before.slots.end(), now.slots.begin()))
             << where;
         for (std::size_t i = before.slots.size(); i < now.slots.size(); ++i) {
             EXPECT_EQ(now.slots[i].id, -1) << where;
         }
         EXPECT_TRUE(f.db.items == items_before) << where;
     }},
    {"rename_entry",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) {
         f.table.rename_entry(1, ZtString(long_name(100).c_str()));
     },
     unchanged},
    {"replace_entry",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) {
         f.table.replace_entry(1, Object(5));
     },
     unchanged},
    {"list_by_name",
     [](Fixture& f, Table&, ZtArray<ZtString>& names, ZtJournal&) { f.table.list_by_name(names); },
     unchanged},
    {"list_by_valid_indices",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal&) {
         f.table.list_by_valid_indices(f.indices);
     },
     unchanged},
    {"table assignment",
     [](Fixture& f, Table& other, ZtArray<ZtString>&, ZtJournal&) { other = f.table; }, unchanged},
    {"dump at level 3",
     [](Fixture& f, Table&, ZtArray<ZtString>&, ZtJournal& journal) {
         f.table.debug(journal, 3, false, 0);
     },
     unchanged},
};

class TableFaults : public ::testing::TestWithParam<DbFailure> {};

TEST_P(TableFaults, EveryPointKeepsThePromiseAndLeaksNothing) {
    const DbFailure failure = GetParam();
    // What list_by_name and the dump give when nothing fails.
    std::vector<std::string> all_names;
    std::string full_dump;
    {
        Fixture f(failure);
        ZtArray<ZtString> names;
        f.table.list_by_name(names);
        for (std::uint64_t i = 0; i < names.count(); ++i) {
            all_names.emplace_back(names.data()[i].c_str());
        }
        FixedBuffer buffer;
        std::ostream out(&buffer);
        ZtJournal journal(out);
        f.table.debug(journal, 3, false, 0);
        full_dump = buffer.text();
    }
    ASSERT_EQ(all_names.size(), 3U);

    for (const TableOperation& operation : table_operations) {
        const std::string name = std::string(operation.name) +
                                 (failure == DbFailure::throws ? ", throwing" : ", refusing");
        run_at_every_point(name, [&](long n) {
            const std::string where = name + " at point " + std::to_string(n);
            Fixture f(failure);
            Table other(&f.db);
            other.place(f.db.add("other", 1));
            ZtArray<ZtString> names;
            names.append(ZtString(long_name(50).c_str()));
            f.indices.append(99);
            FixedBuffer buffer;
            std::ostream out(&buffer);
            ZtJournal journal(out);
            const TableState before(f.table);
            const TableState other_before(other);
            const Items items_before = f.db.items;
            const std::string op = operation.name;
            const long blocks = live_allocations();

            const Attempt attempt = attempt_at(n, [&] { operation.run(f, other, names, journal); });
            if (!attempt.fired) {
                EXPECT_FALSE(attempt.threw) << where;
                return false;
            }
            operation.promise(f, before, items_before, attempt, where);
            check_keys(f, before, where, op == "resize to 0");
            if (op == "table assignment") {
                // The target stays as it was, and the clones made so far are gone.
                EXPECT_TRUE(TableState(other) == other_before) << where;
                EXPECT_EQ(live_allocations(), blocks) << where;
            } else {
                EXPECT_EQ(other.size(), 1U) << where;
            }
            if (op == "list_by_name") {
                // The names appended so far, each the entry's name or, where the database
                // object refused, the empty string.
                EXPECT_LE(names.count(), all_names.size()) << where;
                if (!attempt.threw) {
                    EXPECT_EQ(names.count(), all_names.size()) << where;
                }
                for (std::uint64_t i = 0; i < names.count() && i < all_names.size(); ++i) {
                    const std::string got = names.data()[i].c_str();
                    EXPECT_TRUE(got == all_names[i] || (!attempt.threw && got.empty())) << where;
                }
            }
            if (op == "list_by_valid_indices") {
                // The indexes appended so far, in order.
                const unsigned int valid[] = {0, 1, 3};
                EXPECT_LE(f.indices.count(), 3U) << where;
                for (std::uint64_t i = 0; i < f.indices.count() && i < 3; ++i) {
                    EXPECT_EQ(f.indices.data()[i], valid[i]) << where;
                }
            }
            if (op == "dump at level 3" && attempt.threw) {
                // What was written before the fault is the start of the whole dump.
                const std::string text = buffer.text();
                EXPECT_EQ(full_dump.compare(0, text.size(), text), 0) << where;
            }
            const bool takes_nothing = op == "delete_entry of the active entry" ||
                                       op == "delete_entry" || op == "erase_entry" ||
                                       op == "remove_entry" || op == "rename_entry" ||
                                       op == "replace_entry";
            if (takes_nothing) {
                // Changed nothing, so took nothing lasting.
                EXPECT_EQ(live_allocations(), blocks) << where;
            }
            return true;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(DatabaseObject, TableFaults,
                         ::testing::Values(DbFailure::throws, DbFailure::refuses),
                         [](const ::testing::TestParamInfo<DbFailure>& info) {
                             return info.param == DbFailure::throws ? "Throws" : "Refuses";
                         });

} // namespace
