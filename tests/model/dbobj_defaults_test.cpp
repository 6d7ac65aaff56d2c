// The answers of a database object that keeps ZtDbObj's default name, type and parent
// services: empty, null, false, and "not supported" for renames.
#include "model_test_classes.h"

#include <gtest/gtest.h>

namespace {

using namespace ztdb_test;

class DbObjDefaults : public testing::Test {
protected:
    TestDbObj db;
    const TestItemKey key{};
    // Every per-key service ignores its key; null is one of them.
    const ZtDbItemKey* const keys[2] = {nullptr, &key};
};

TEST_F(DbObjDefaults, GetNameGivesTheEmptyString) {
    for (const ZtDbItemKey* k : keys) {
        EXPECT_STREQ(db.get_name(k).c_str(), "");
        ZtString name("stale");
        db.get_name(k, name);
        EXPECT_STREQ(name.c_str(), "") << "the name it held must be replaced";
    }
}

TEST_F(DbObjDefaults, SetNameIsNotSupportedAndChangesNothing) {
    const int identity = db.identity();
    const ZtString names[] = {"", "new name"};
    for (const ZtDbItemKey* k : keys) {
        for (const ZtResult& result :
             {db.set_name(k, static_cast<const char*>(nullptr)), db.set_name(k, "new name"),
              db.set_name(k, names[0]), db.set_name(k, names[1])}) {
            EXPECT_EQ(result.code(), 2);
            EXPECT_EQ(result.code(), ZtResult::NOT_SUPPORTED);
            EXPECT_FALSE(result.ok());
        }
        EXPECT_STREQ(db.get_name(k).c_str(), "");
    }
    EXPECT_EQ(db.identity(), identity);
}

TEST_F(DbObjDefaults, TypeAndParentAreUnknown) {
    const ZtString* const types[] = {nullptr, ZtDbObj::type_id(), ZtDbItemKey::type_id()};
    for (const ZtDbItemKey* k : keys) {
        EXPECT_EQ(db.get_type_id(k), nullptr);
        EXPECT_EQ(db.parent_key(k), nullptr);
        for (const ZtString* type : types) {
            EXPECT_FALSE(db.same_type(k, type));
        }
    }
}

} // namespace
