// What a failing expectation prints: strings, codes and keys in words, and the matchers'
// explanations.
#include <ztdbtesting_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using ::testing::PrintToString;

TEST(Printers, ShowStringsCodesAndKeysInWords) {
    // The value is printed like a source literal, with quotes around it and a backslash before
    // each inner quote.
    EXPECT_EQ(PrintToString(ZtString("say \"hi\"")), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(PrintToString(ZtResult(ZtResult::NOT_SUPPORTED)), "not supported (2)");
    ZtDbRecordingDbObj db;
    const std::unique_ptr<ZtDbItemKey> key(db.make_key(3));
    // The record starts empty here, so that the check after the two prints covers the printing
    // alone.
    db.clear_calls();
    EXPECT_EQ(PrintToString(*key), "key 3");
    // PrintToString picks its printer by static type, so the same key is printed both as the base
    // type and as the concrete one.
    const ZtDbRecordingItemKey& concrete = static_cast<const ZtDbRecordingItemKey&>(*key);
    EXPECT_EQ(PrintToString(concrete), "key 3");
    EXPECT_TRUE(db.calls().empty()); // printing records nothing
    ::testing::NiceMock<ZtDbMockItemKey> mock;
    // The printer for the base type gets its words from to_string(), so a key class without a
    // printer of its own, such as this mock, still reads well.
    ON_CALL(mock, to_string()).WillByDefault(::testing::Return(ZtString("row 9")));
    EXPECT_EQ(PrintToString(mock), "row 9");
}

TEST(Printers, AFailingExpectationShowsTheValues) {
    // The macro passes only if its statement gives exactly one non-fatal failure and the message
    // contains the given text.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(ZtString("Hammer"), ZtString("Anvil")), "\"Anvil\"");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(ZtResult(ZtResult::OK), ZtResult(ZtResult::LOCKED)),
                            "locked (6)");
}

TEST(Printers, AMockFailureShowsTheArguments) {
    // The call with "Anvil" matches no expectation and so fails, listing its arguments. AnyNumber
    // lets the "Hammer" expectation go unmet; otherwise it would add a second failure when the
    // mock is destroyed, and the macro accepts only one.
    EXPECT_NONFATAL_FAILURE(
        {
            ::testing::NiceMock<ZtDbMockDbObj> db;
            EXPECT_CALL(
                db, set_name(::testing::_, ::testing::Matcher<const ZtString&>(ZtString("Hammer"))))
                .Times(::testing::AnyNumber());
            (void)db.set_name(nullptr, ZtString("Anvil"));
        },
        "\"Anvil\"");
}

// Keys are matched through pointers, which print as bare addresses. The first check therefore
// looks for the matcher's description, and the others for the explanation that follows the address
// and says what the key is.
TEST(Matchers, ExplainAMismatchInWords) {
    // Each runs one failing EXPECT_THAT on a fixture of its own (the checked statement may
    // not use the test's locals).
    EXPECT_NONFATAL_FAILURE(
        {
            ZtDbRecordingDbObj db;
            const std::unique_ptr<ZtDbItemKey> a(db.make_key(1));
            const std::unique_ptr<ZtDbItemKey> b(db.make_key(2));
            EXPECT_THAT(b.get(), ztdb::testing::IsSameKeyAs(*a));
        },
        "denotes the same item as key 1\n  Actual: 0x");
    EXPECT_NONFATAL_FAILURE(
        {
            ZtDbRecordingDbObj db;
            const std::unique_ptr<ZtDbItemKey> b(db.make_key(2));
            ZtDbRecordingItemKey a(1, db.ledger());
            EXPECT_THAT(b.get(), ztdb::testing::IsSameKeyAs(a));
        },
        "which is key 2");
    // The cast gives the null a key pointer type for the matcher to work on. A null key is a
    // mismatch with its own explanation and must not be dereferenced.
    EXPECT_NONFATAL_FAILURE(EXPECT_THAT(static_cast<const ZtDbItemKey*>(nullptr),
                                        ztdb::testing::IsSameKeyAs(ZtDbRecordingItemKey(1))),
                            "which is null");
    // The first item added gets id 0, so the message can show both the key's number and its real
    // name.
    EXPECT_NONFATAL_FAILURE(
        {
            ZtDbRecordingDbObj db;
            const std::unique_ptr<ZtDbItemKey> key(db.add_item_key("Anvil"));
            EXPECT_THAT(key.get(), ztdb::testing::IsKeyNamed(db, "Hammer"));
        },
        "whose item key 0 is named \"Anvil\"");
}

// A table over a recording database object with entries named "Anvil" and (empty slot).
class NamedTable : public ZtDbObjectTable {
public:
    // Slot 0 gets the named key and slot 1 stays empty. The table owns the adopted key, while the
    // database object remains the caller's and must outlive the table.
    explicit NamedTable(ZtDbRecordingDbObj* db) : ZtDbObjectTable(db, "named") {
        adopt_entry(std::unique_ptr<ZtDbItemKey>(db->add_item_key("Anvil")));
        adopt_entry(nullptr);
    }
    // The constructor has already filled the table, so there is nothing left to load.
    bool load_entries() override { return true; }
    const ZtString* get_entry_type() const override { return nullptr; }
};

TEST(Matchers, EntryNamesMatchOrExplain) {
    ZtDbRecordingDbObj db;
    const NamedTable table(&db);
    EXPECT_THAT(table, ztdb::testing::HasEntryNamed(0, "Anvil"));
    EXPECT_THAT(table, ::testing::Not(ztdb::testing::HasEntryNamed(0, "Hammer")));
    // An empty slot is not the same as an entry with an empty name, so it must not match even "".
    EXPECT_THAT(table, ::testing::Not(ztdb::testing::HasEntryNamed(1, "")));
    // The slot count in the message includes the empty one, hence 2.
    EXPECT_NONFATAL_FAILURE(
        {
            ZtDbRecordingDbObj db2;
            const NamedTable t(&db2);
            EXPECT_THAT(t, ztdb::testing::HasEntryNamed(0, "Hammer"));
        },
        "has entry 0 named \"Hammer\"\n  Actual: table \"named\" with 2 slots, ");
    // This repeats the mismatch above because the macro checks one piece of text per run: first
    // the description and the table's summary, now the explanation.
    EXPECT_NONFATAL_FAILURE(
        {
            ZtDbRecordingDbObj db2;
            const NamedTable t(&db2);
            EXPECT_THAT(t, ztdb::testing::HasEntryNamed(0, "Hammer"));
        },
        "whose entry 0 is named \"Anvil\"");
    // Index 1 is below the size of 2 but its slot is empty, so the message gives the size along
    // with the missing entry.
    EXPECT_NONFATAL_FAILURE(
        {
            ZtDbRecordingDbObj db2;
            const NamedTable t(&db2);
            EXPECT_THAT(t, ztdb::testing::HasEntryNamed(1, "Hammer"));
        },
        "which has no valid entry 1 (size 2)");
}

} // namespace
