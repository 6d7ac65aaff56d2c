/// @file
/// The table contract every database module keeps, as a suite of parameterised cases over
/// ZtDbContractTarget: the table's services over a real database, what a reopened database
/// shows, refusals and their codes, nested transactions, and names and payloads that could
/// be taken for SQL or quoting. What needs more than the engine offers (ZtDbContractOffers:
/// a database that outlives its session, transactions) is skipped, saying so. Include it in
/// one test source and instantiate it:
///
///     INSTANTIATE_TEST_SUITE_P(Mine, ZtDbTableContract,
///                              testing::Values(my_target), ztdb_contract_name);
#ifndef ZTDBTABLECONTRACT_I_H
#define ZTDBTABLECONTRACT_I_H

#include "ztdbcontract_i.h"

#include <ztdbregistry_i.h>
#include <ztdbsession_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ztdb_contract {

/// Names of entries, in slot order.
using Names = std::vector<std::string>;

/// An object that no module stores.
class Stranger : public ZtObject {
public:
    // The one override; class name and type stay those inherited from ZtObject, so a module sees
    // an object that is not of its own entry class.
    const char* module_name() const override { return "contract"; }
};

} // namespace ztdb_contract

/// The fixture of the table contract: a fresh place per case, its table opened through the
/// registry.
class ZtDbTableContract : public testing::TestWithParam<ZtDbContractTarget> {
protected:
    using Names = ztdb_contract::Names;       ///< names of entries, in slot order
    using Stranger = ztdb_contract::Stranger; ///< an object no module stores

    /// Makes the case's place and opens its table; skips the case when the engine is not
    /// available here.
    void SetUp() override {
        ZTDB_CONTRACT_SKIP_UNAVAILABLE(GetParam());
        ASSERT_TRUE(static_cast<bool>(GetParam().make)) << "no place for " << GetParam().name;
        place_ = GetParam().make();
        reopen();
    }

    /// What the engine offers beyond the contract's core.
    const ZtDbContractOffers& offers() const { return ztdb_contract_offers(GetParam()); }

    /// Closes the database and opens it again, as a new client would.
    void reopen() {
        // The old session is destroyed before the new one opens. Assigning directly would open the
        // second while the first still existed, and the case would no longer show what a closed
        // database kept.
        backend_.reset();
        backend_ = place_->open();
        ASSERT_NE(backend_, nullptr);
    }

    /// The open database object.
    ZtDbObj& db() { return backend_->db(); }
    /// The open table.
    ZtDbObjectTable& table() { return backend_->table(); }

    /// Appends an entry named `name` holding `payload`; fails the case when refused.
    void append(const std::string& name, const std::string& payload = "") {
        // An ASSERT in a helper returns from the helper only: the case is marked as failed, but
        // the lines after the call still run.
        ASSERT_TRUE(table().append_entry(*backend_->make_entry(name, payload)))
            << backend_->last_error();
    }
    /// Appends one entry per name, each holding "text of NAME".
    void append_all(const Names& names) {
        for (const std::string& name : names) {
            append(name, "text of " + name);
        }
    }

    /// The name in each slot, "" for an empty one.
    static Names names_of(const ZtDbSession& backend) {
        Names names;
        // The cast lets table() be called on a const session. The result is bound to a const
        // reference, so only reading follows.
        const ZtDbObjectTable& table = const_cast<ZtDbSession&>(backend).table();
        for (unsigned int i = 0; i < table.size(); ++i) {
            // A fresh string for each slot: the call's result is not checked, so a slot that sets
            // no name must show "" and not the name of the slot before.
            ZtString name;
            table.get_name_by_index(i, name);
            names.push_back(name.c_str());
        }
        return names;
    }
    /// The name in each slot of the open table.
    Names names() const { return names_of(*backend_); }

    /// The text of the entry at `index`, or "<none>" when it cannot be read.
    std::string payload(unsigned int index) {
        ZtObject* object = nullptr;
        const bool ok = table().get_entry(index, object);
        // Takes ownership before anything is checked, so the object is freed on both return paths.
        // A null pointer is fine here.
        const std::unique_ptr<ZtObject> owned(object);
        std::string name;
        std::string text;
        if (!ok || object == nullptr || !backend_->read_entry(*object, name, text)) {
            return "<none>";
        }
        return text;
    }

    // Declared before backend_, so it is destroyed after it: members go in reverse order, and the
    // session closes while its place still exists.
    std::unique_ptr<ZtDbContractPlace> place_; ///< the case's own database
    std::unique_ptr<ZtDbSession> backend_;     ///< the open database and table
};

TEST_P(ZtDbTableContract, AppendsAreFoundByNameKeyAndIndex) {
    // The name "alpha" stands in slots 0 and 2 on purpose. A lookup by name can reach only slot 0,
    // while the key of slot 2 must lead back to slot 2.
    append_all({"alpha", "beta", "alpha", "gamma"});
    EXPECT_EQ(table().size(), 4U);
    EXPECT_EQ(table().n_valid_entries(), 4U);
    EXPECT_THAT(names(), testing::ElementsAre("alpha", "beta", "alpha", "gamma"));
    EXPECT_EQ(payload(3), "text of gamma");
    EXPECT_EQ(table().get_index_by_name("alpha"), 0U) << "the lowest matching index";
    EXPECT_EQ(table().get_index_by_name("gamma"), 3U);
    EXPECT_EQ(table().get_index_by_name("delta"), NO_INDEX);
    const ZtDbItemKey* key = table().get_itemkey_by_index(2);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(table().get_index_by_itemkey(key), 2U);
    // The clone is a different object with the same identity. Finding slot 2 through it shows that
    // the lookup compares keys with same_key or their hashes and not by address.
    const std::unique_ptr<ZtDbItemKey> copy(key->clone());
    EXPECT_TRUE(copy->same_key(key));
    EXPECT_EQ(copy->hash_value(), key->hash_value());
    EXPECT_EQ(table().get_index_by_itemkey(copy.get()), 2U);
    EXPECT_EQ(db().n_children(table().get_table_key()), 4U);

    ZtArray<ZtString> listed;
    ASSERT_TRUE(table().list_by_name(listed));
    ASSERT_EQ(listed.count(), 4U);
    // The second "alpha" is listed at its own position, so the list keeps duplicates and follows
    // slot order.
    EXPECT_STREQ(listed[2].c_str(), "alpha");
    ZtArray<unsigned int> indices;
    table().list_by_valid_indices(indices);
    EXPECT_EQ(indices.count(), 4U);
}

TEST_P(ZtDbTableContract, ChangesActOnTheirSlotAndSurviveAReopen) {
    append_all({"a", "b", "c", "d", "e"});
    ASSERT_TRUE(table().rename_entry(1, "B"));
    ASSERT_TRUE(table().replace_entry(2, *backend_->make_entry("c", "new text of c")));
    ASSERT_TRUE(table().delete_entry(0));
    EXPECT_FALSE(table().is_entry_valid(0)) << "a deleted entry leaves its slot empty";
    EXPECT_EQ(table().size(), 5U);
    EXPECT_EQ(table().n_valid_entries(), 4U);
    ASSERT_TRUE(table().erase_entry(3));
    EXPECT_THAT(names(), testing::ElementsAre("", "B", "c", "e")) << "later entries move down";
    ASSERT_TRUE(table().remove_entry(3));
    EXPECT_THAT(names(), testing::ElementsAre("", "B", "c"));
    EXPECT_EQ(payload(2), "new text of c");
    EXPECT_FALSE(table().rename_entry(0, "x")) << "an empty slot cannot be renamed";

    ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored");
    reopen();
    EXPECT_THAT(names(), testing::ElementsAre("B", "c")) << "empty slots are not stored";
    EXPECT_EQ(payload(1), "new text of c");
    EXPECT_EQ(table().get_active_entry_index(), NO_INDEX);
}

TEST_P(ZtDbTableContract, ResizeErasesFromTheTopAndGrowsWithEmptySlots) {
    append_all({"a", "b", "c", "d"});
    table().resize(2);
    EXPECT_THAT(names(), testing::ElementsAre("a", "b"));
    EXPECT_EQ(db().n_children(table().get_table_key()), 2U);
    table().resize(4);
    EXPECT_THAT(names(), testing::ElementsAre("a", "b", "", ""));
    append("e");
    table().resize(0);
    EXPECT_EQ(table().size(), 0U);
    EXPECT_EQ(db().n_children(table().get_table_key()), 0U);
    ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored");
    reopen();
    EXPECT_EQ(table().size(), 0U);
}

TEST_P(ZtDbTableContract, ReopenShowsTheSameEntriesNamesAndOrderToEveryClient) {
    ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored");
    Names expected;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "entry " + std::to_string((i * 37) % 60);
        append(name, "payload " + std::to_string(i));
        expected.push_back(name);
    }
    ASSERT_TRUE(table().erase_entry(10));
    expected.erase(expected.begin() + 10);
    ASSERT_TRUE(table().delete_entry(20));
    expected.erase(expected.begin() + 20);
    const unsigned int last = table().size() - 1;
    ASSERT_TRUE(table().rename_entry(last, "last one"));
    expected.back() = "last one";

    const std::unique_ptr<ZtDbSession> other = place_->open();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(names_of(*other), expected);
    reopen();
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(payload(0), "payload 0");
    EXPECT_EQ(payload(20), "payload 22") << "the entries after the gap moved down";
    EXPECT_EQ(table().get_name().c_str(), place_->table());
}

TEST_P(ZtDbTableContract, RefusalsCarryTheirCodeAndAReasonAndChangeNothing) {
    append_all({"kept", "gone"});
    const std::unique_ptr<ZtDbItemKey> gone(table().get_itemkey_by_index(1)->clone());
    ASSERT_TRUE(db().delete_object(gone.get()).ok());
    const Stranger stranger;
    const ZtDbItemKey* kept = table().get_itemkey_by_index(0);
    ZtObject* object = nullptr;
    // Ending a transaction there is not fails; an engine without them answers so.
    const ZtResult::CodeID no_transaction =
        offers().transactions ? ZtResult::FAILED : ZtResult::NOT_SUPPORTED;

    struct Case {
        const char* what;
        std::function<ZtResult()> call;
        ZtResult::CodeID code;
    };
    const std::vector<Case> cases = {
        {"reading a deleted item", [&] { return db().get_object(gone.get(), object); },
         ZtResult::NOT_FOUND},
        {"renaming a deleted item", [&] { return db().set_name(gone.get(), "x"); },
         ZtResult::NOT_FOUND},
        {"replacing a deleted item",
         [&] { return db().replace_object(gone.get(), *backend_->make_entry("x", "y")); },
         ZtResult::NOT_FOUND},
        {"deleting a deleted item", [&] { return db().delete_object(gone.get()); },
         ZtResult::NOT_FOUND},
        {"reading without a key", [&] { return db().get_object(nullptr, object); },
         ZtResult::INVALID_ARGUMENT},
        {"storing an object of another class", [&] { return db().replace_object(kept, stranger); },
         ZtResult::INVALID_ARGUMENT},
        {"appending an object of another class",
         [&] {
             ZtDbItemKey* key = nullptr;
             const ZtResult result = db().append_object(
                 stranger, key, const_cast<ZtDbItemKey*>(table().get_table_key()));
             delete key;
             return result;
         },
         ZtResult::INVALID_ARGUMENT},
        {"committing with no transaction", [&] { return db().commit_transaction(); },
         no_transaction},
        {"rolling back with no transaction", [&] { return db().rollback_transaction(); },
         no_transaction},
    };
    for (const Case& c : cases) {
        const ZtResult result = c.call();
        EXPECT_EQ(result.code(), c.code) << c.what << ": " << backend_->last_error();
        if (offers().messages) {
            EXPECT_STRNE(backend_->last_error(), "") << c.what << " gives a reason";
        }
        delete object;
        object = nullptr;
    }
    EXPECT_FALSE(table().rename_entry(1, "x")) << "the table's key names a deleted item";
    ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored");
    reopen();
    EXPECT_THAT(names(), testing::ElementsAre("kept"));
    EXPECT_EQ(payload(0), "text of kept");
}

TEST_P(ZtDbTableContract, AReadOnlyClientIsRefusedEveryChange) {
    append_all({"a", "b"});
    const unsigned int kept = offers().keeps ? 2U : 0U;
    backend_.reset();
    backend_ = place_->open(/*read_only=*/true);
    ASSERT_NE(backend_, nullptr);
    EXPECT_TRUE(db().is_read_only());
    EXPECT_FALSE(table().append_entry(*backend_->make_entry("c", "")));
    EXPECT_EQ(table().size(), kept);
    ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored");
    const ZtDbItemKey* key = table().get_itemkey_by_index(0);
    EXPECT_EQ(db().set_name(key, "x").code(), ZtResult::READ_ONLY) << backend_->last_error();
    EXPECT_EQ(db().delete_object(key).code(), ZtResult::READ_ONLY);
    EXPECT_EQ(db().replace_object(key, *backend_->make_entry("a", "x")).code(),
              ZtResult::READ_ONLY);
    EXPECT_THAT(names(), testing::ElementsAre("a", "b"));
    EXPECT_EQ(payload(0), "text of a");
    reopen();
    EXPECT_THAT(names(), testing::ElementsAre("a", "b"));
}

TEST_P(ZtDbTableContract, TransactionsNestAndOnlyCommittedWorkStays) {
    ZTDB_CONTRACT_NEEDS(offers().transactions, "has no transactions");
    ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored");
    append("before");
    ASSERT_TRUE(db().begin_transaction().ok());
    append("outer");
    ASSERT_TRUE(db().begin_transaction().ok());
    EXPECT_EQ(backend_->transaction_depth(), 2);
    append("inner, rolled back");
    ASSERT_TRUE(db().rollback_transaction().ok());
    EXPECT_EQ(backend_->transaction_depth(), 1);
    ASSERT_TRUE(table().load_entries());
    EXPECT_THAT(names(), testing::ElementsAre("before", "outer"));
    {
        const std::unique_ptr<ZtDbSession> other = place_->open(/*read_only=*/true);
        ASSERT_NE(other, nullptr);
        EXPECT_THAT(names_of(*other), testing::ElementsAre("before"))
            << "nothing uncommitted is seen";
    }
    ASSERT_TRUE(db().begin_transaction().ok());
    append("inner, committed");
    ASSERT_TRUE(db().commit_transaction().ok());
    ASSERT_TRUE(db().commit_transaction().ok());
    EXPECT_EQ(backend_->transaction_depth(), 0);

    ASSERT_TRUE(db().begin_transaction().ok());
    ASSERT_TRUE(table().erase_entry(0));
    ASSERT_TRUE(db().rollback_transaction().ok());
    reopen();
    EXPECT_THAT(names(), testing::ElementsAre("before", "outer", "inner, committed"));
}

TEST_P(ZtDbTableContract, HostileNamesAndPayloadsAreStoredVerbatim) {
    const Names hostile = {
        "'; DROP TABLE items; --",           "\"double\" and 'single' quotes",
        "back\\slash \\' \\\" \\\\",         "line\nbreak\r\nand\ttab",
        "$1 ?1 :name @name %s %d %n",        "",
        "  leading and trailing blanks  ",   "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        "E'\\x00' $$dollar$$ /* comment */", std::string(60000, 'w'),
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        append(hostile[i], hostile[(i + 1) % hostile.size()]);
    }
    if (offers().keeps) {
        reopen();
    }
    ASSERT_EQ(names(), hostile);
    for (unsigned int i = 0; i < hostile.size(); ++i) {
        EXPECT_EQ(payload(i), hostile[(i + 1) % hostile.size()]) << "entry " << i;
        if (i > 0 && !hostile[i].empty()) {
            EXPECT_EQ(table().get_index_by_name(hostile[i].c_str()), i);
        }
    }
}

TEST_P(ZtDbTableContract, ATableWithAHostileNameIsFoundAgain) {
    const std::unique_ptr<ZtDbContractPlace> made = GetParam().make();
    const ZtDbContractPlace& place = *made;
    ZtDbSession::Options options;
    options.table = "x'; DELETE FROM items; -- " + place.table();
    std::string error;
    ZtResult::CodeID code = ZtResult::OK;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored");
        }
        const std::unique_ptr<ZtDbSession> backend =
            ZtDbRegistry::instance().open(place.target(), options, error, code);
        ASSERT_NE(backend, nullptr) << error;
        EXPECT_EQ(backend->table().size(), static_cast<unsigned int>(round));
        if (round == 0) {
            ASSERT_TRUE(backend->table().append_entry(*backend->make_entry("only", "")));
        }
        EXPECT_STREQ(backend->table().get_name().c_str(), options.table.c_str());
    }
}

TEST_P(ZtDbTableContract, ARenamedTableIsFoundByItsNewNameAndNamesStayUnique) {
    ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored");
    ZTDB_CONTRACT_NEEDS(offers().tables, "holds one table");
    append_all({"a", "b"});
    ZtDbSession::Options other_table;
    other_table.table = "other " + place_->table();
    std::string error;
    ZtResult::CodeID code = ZtResult::OK;
    {
        const std::unique_ptr<ZtDbSession> other =
            ZtDbRegistry::instance().open(place_->target(), other_table, error, code);
        ASSERT_NE(other, nullptr) << error;
        ASSERT_TRUE(other->table().append_entry(*other->make_entry("c", "")));
    }
    EXPECT_FALSE(table().set_name(other_table.table.c_str()))
        << "a table may not take another table's name";
    EXPECT_STRNE(backend_->last_error(), "");
    EXPECT_EQ(table().get_name().c_str(), place_->table());

    const std::string renamed = "renamed " + place_->table();
    ASSERT_TRUE(table().set_name(renamed.c_str())) << backend_->last_error();
    ZtDbSession::Options options;
    options.table = renamed;
    const std::unique_ptr<ZtDbSession> again =
        ZtDbRegistry::instance().open(place_->target(), options, error, code);
    ASSERT_NE(again, nullptr) << error;
    EXPECT_THAT(names_of(*again), testing::ElementsAre("a", "b"));
    other_table.read_only = true;
    const std::unique_ptr<ZtDbSession> other =
        ZtDbRegistry::instance().open(place_->target(), other_table, error, code);
    ASSERT_NE(other, nullptr) << error;
    EXPECT_THAT(names_of(*other), testing::ElementsAre("c"));
}

/// Deleting the item that stands for a table (its key) takes the table's entries with it:
/// none of them is found any more, and the table opened again by its name is a new, empty
/// one.
TEST_P(ZtDbTableContract, DeletingATablesItemTakesItsEntries) {
    append_all({"a", "b", "c"});
    ZTDB_CONTRACT_NEEDS(table().get_table_key() != nullptr, "keeps no item for a table");
    std::vector<std::unique_ptr<ZtDbItemKey>> entries;
    for (unsigned int i = 0; i < table().size(); ++i) {
        entries.emplace_back(table().get_itemkey_by_index(i)->clone());
    }
    const std::unique_ptr<ZtDbItemKey> table_key(table().get_table_key()->clone());
    ASSERT_TRUE(db().delete_object(table_key.get()).ok()) << backend_->last_error();
    for (const std::unique_ptr<ZtDbItemKey>& entry : entries) {
        ZtObject* object = nullptr;
        EXPECT_EQ(db().get_object(entry.get(), object).code(), ZtResult::NOT_FOUND)
            << entry->to_string().c_str() << " outlived its table";
        delete object;
    }
    EXPECT_EQ(db().n_children(table_key.get()), 0U);
    ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored");
    reopen();
    EXPECT_EQ(table().size(), 0U);
}

TEST_P(ZtDbTableContract, TheActiveEntryAndEmptySlotsAreTheTablesOwn) {
    append_all({"a", "b", "c"});
    table().set_active_entry(1);
    EXPECT_EQ(table().get_active_entry_index(), 1U);
    // Deleting slot 1 empties it without moving the others, so c is still found at 2, while b can
    // no longer be found by name, key or index.
    ASSERT_TRUE(table().delete_entry(1));
    EXPECT_EQ(table().get_active_entry_index(), NO_INDEX) << "deleting the active entry";
    ZtObject* object = nullptr;
    EXPECT_FALSE(table().get_entry(1, object));
    delete object;
    EXPECT_EQ(table().get_itemkey_by_index(1), nullptr);
    EXPECT_EQ(table().get_index_by_name("b"), NO_INDEX);
    EXPECT_EQ(table().get_index_by_name("c"), 2U);
    ASSERT_TRUE(table().set_variable_table_offset(2));
    EXPECT_EQ(table().get_variable_table_offset(), 2U);
    // Three entries less the deleted one leaves 2 children: neither the empty slot nor the offset
    // set above counts as an item in the database.
    EXPECT_EQ(db().n_children(table().get_table_key()), 2U);
}

/// Another client's removal may make this client's slot indexes name other entries: it
/// moves the version, whatever the module. (A module may leave it where it was on appends
/// and renames, which move no entry, so that clients changing different entries never meet.)
TEST_P(ZtDbTableContract, AnotherClientsRemovalMovesTheVersion) {
    ZTDB_CONTRACT_NEEDS(offers().keeps, "keeps nothing a session stored");
    append("a");
    append("b");
    ASSERT_TRUE(table().load_entries());
    std::uint64_t seen = 0;
    std::string error;
    ASSERT_TRUE(backend_->read_version(seen, error).ok()) << error;
    EXPECT_EQ(seen, backend_->loaded_version()) << "nobody wrote since the load";
    {
        const std::unique_ptr<ZtDbSession> other = place_->open();
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(other->table().erase_entry(0));
    }
    std::uint64_t now = 0;
    ASSERT_TRUE(backend_->read_version(now, error).ok()) << error;
    EXPECT_NE(now, seen);
    ASSERT_TRUE(table().load_entries());
    EXPECT_EQ(backend_->loaded_version(), now);
    EXPECT_THAT(names(), testing::ElementsAre("b"));
}

#endif
