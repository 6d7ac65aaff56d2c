/// @file
/// GoogleMock matchers for item keys and table entries: a key that denotes the same item as
/// another, a key whose item bears a name, and a table entry's name. Their messages give
/// keys by to_string and names in quotes.
#ifndef ZTDBMATCHERS_I_H
#define ZTDBMATCHERS_I_H

#include "ztdbprinters_i.h"

#include <ztdbitemkey_i.h>
#include <ztdbobj_i.h>
#include <ztdbobjecttable_i.h>
#include <ztstring_i.h>

#include <gmock/gmock.h>

#include <ostream>
#include <string>

namespace ztdb {
namespace testing {

namespace detail {

class SameKeyMatcher : public ::testing::MatcherInterface<const ZtDbItemKey*> {
public:
    explicit SameKeyMatcher(const ZtDbItemKey& expected)
        : expected_(&expected), text_(ztdb_testing_detail::key_text(expected)) {}

    bool MatchAndExplain(const ZtDbItemKey* key,
                         ::testing::MatchResultListener* listener) const override {
        if (key == nullptr) {
            *listener << "which is null";
            return false;
        }
        *listener << "which is " << ztdb_testing_detail::key_text(*key);
        return expected_->same_key(key);
    }
    void DescribeTo(std::ostream* out) const override {
        *out << "denotes the same item as " << text_;
    }
    void DescribeNegationTo(std::ostream* out) const override {
        *out << "does not denote the same item as " << text_;
    }

private:
    const ZtDbItemKey* expected_;
    std::string text_; ///< taken when the matcher is made, while the key surely lives
};

class KeyNamedMatcher : public ::testing::MatcherInterface<const ZtDbItemKey*> {
public:
    KeyNamedMatcher(const ZtDbObj& db_obj, std::string name)
        : db_obj_(&db_obj), name_(std::move(name)) {}

    bool MatchAndExplain(const ZtDbItemKey* key,
                         ::testing::MatchResultListener* listener) const override {
        if (key == nullptr) {
            *listener << "which is null";
            return false;
        }
        const ZtString name = db_obj_->get_name(key);
        *listener << "whose item " << ztdb_testing_detail::key_text(*key) << " is named "
                  << ::testing::PrintToString(name);
        return name.view() == name_;
    }
    void DescribeTo(std::ostream* out) const override {
        *out << "is the key of an item named " << ::testing::PrintToString(name_);
    }
    void DescribeNegationTo(std::ostream* out) const override {
        *out << "is not the key of an item named " << ::testing::PrintToString(name_);
    }

private:
    const ZtDbObj* db_obj_;
    std::string name_;
};

class EntryNamedMatcher : public ::testing::MatcherInterface<const ZtDbObjectTable&> {
public:
    EntryNamedMatcher(unsigned int index, std::string name)
        : index_(index), name_(std::move(name)) {}

    bool MatchAndExplain(const ZtDbObjectTable& table,
                         ::testing::MatchResultListener* listener) const override {
        ZtString name;
        if (!table.get_name_by_index(index_, name)) {
            *listener << "which has no valid entry " << index_ << " (size " << table.size() << ")";
            return false;
        }
        *listener << "whose entry " << index_ << " is named " << ::testing::PrintToString(name);
        return name.view() == name_;
    }
    void DescribeTo(std::ostream* out) const override {
        *out << "has entry " << index_ << " named " << ::testing::PrintToString(name_);
    }
    void DescribeNegationTo(std::ostream* out) const override {
        *out << "does not have entry " << index_ << " named " << ::testing::PrintToString(name_);
    }

private:
    unsigned int index_;
    std::string name_;
};

} // namespace detail

/// Matches a key (pointer) that denotes the same item as `expected`, asking
/// expected.same_key(key). `expected` stays the caller's and must outlive the matcher's
/// use; a recording key records the same_key calls in its ledger.
inline ::testing::Matcher<const ZtDbItemKey*> IsSameKeyAs(const ZtDbItemKey& expected) {
    return ::testing::MakeMatcher(new detail::SameKeyMatcher(expected));
}

/// Matches a key (pointer) whose item `db_obj` names `name` (get_name). `db_obj` must
/// outlive the matcher's use.
inline ::testing::Matcher<const ZtDbItemKey*> IsKeyNamed(const ZtDbObj& db_obj, std::string name) {
    return ::testing::MakeMatcher(new detail::KeyNamedMatcher(db_obj, std::move(name)));
}

/// Matches a table whose entry `index` is valid and named `name` (get_name_by_index):
/// EXPECT_THAT(table, HasEntryNamed(0, "Hammer")).
inline ::testing::Matcher<const ZtDbObjectTable&> HasEntryNamed(unsigned int index,
                                                                std::string name) {
    return ::testing::MakeMatcher(new detail::EntryNamedMatcher(index, std::move(name)));
}

} // namespace testing
} // namespace ztdb

#endif
