// The test doubles themselves: what the table tests rely on them to record and refuse.
#include <ztdbhookrecorder_i.h>
#include <ztdbmockdbobj_i.h>
#include <ztdbmockitemkey_i.h>
#include <ztdbrecordingdbobj_i.h>
#include <ztdbrecordingfailure_i.h>
#include <ztdbrecordingobject_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using ::testing::ElementsAre;

// Items are numbered from 0, so "A" is item 0 and the appended object becomes item 1. The key for
// id 100 needs no item: it just shows up in the append_object record as the third argument. The
// two set_name overloads leave different records, and the helpers add_item_key, make_key,
// payload_of and calls leave none, which makes the count 8.
TEST(RecordingDbObj, RecordsEachCallWithItsArguments) {
    ZtDbRecordingDbObj db;
    const std::unique_ptr<ZtDbItemKey> a(db.add_item_key("A", "pa"));
    const std::unique_ptr<ZtDbItemKey> table_key(db.make_key(100));
    EXPECT_STREQ(db.get_name(a.get()).c_str(), "A");
    EXPECT_TRUE(db.set_name(a.get(), ZtString("B")).ok());
    EXPECT_TRUE(db.set_name(a.get(), "C").ok());
    ZtObject* object = nullptr;
    EXPECT_TRUE(db.get_object(a.get(), object).ok());
    // The object handed out by get_object is the caller's to delete, as is the key from
    // append_object below.
    const std::unique_ptr<ZtObject> owner(object);
    EXPECT_EQ(ZtDbRecordingObject::payload_of(*object), "pa");
    EXPECT_TRUE(db.replace_object(a.get(), ZtDbRecordingObject("pb")).ok());
    ZtDbItemKey* appended = nullptr;
    EXPECT_TRUE(db.append_object(ZtDbRecordingObject("pc"), appended, table_key.get()).ok());
    const std::unique_ptr<ZtDbItemKey> appended_owner(appended);
    EXPECT_TRUE(db.delete_object(a.get()).ok());
    // A second deletion of the same item fails but is still recorded, hence the two equal records
    // at the end of the list.
    EXPECT_FALSE(db.delete_object(a.get()).ok());
    EXPECT_EQ(db.calls(), (Calls{"get_name 0", "set_name 0 B", "set_name_chars 0 C", "get_object 0",
                                 "replace_object 0 pb", "append_object pc 100", "delete_object 0",
                                 "delete_object 0"}));
    EXPECT_EQ(db.payload_of(1), "pc");
    EXPECT_EQ(db.n_calls(), 8);
}

// The three triggers count differently. The set_name refusal hits the second set_name, the
// delete_object refusal hits whichever call names item 1, and the throw hits the fifth call of any
// kind: two set_name, two delete_object, then get_name. Refused calls therefore count towards the
// five.
TEST(RecordingDbObj, RefusesOrThrowsOnDemand) {
    ZtDbRecordingDbObj db;
    const std::unique_ptr<ZtDbItemKey> a(db.add_item_key("A"));
    const std::unique_ptr<ZtDbItemKey> b(db.add_item_key("B"));
    db.refuse("set_name", 2);
    db.refuse_for_key("delete_object", 1);
    db.throw_on_call(5);
    EXPECT_TRUE(db.set_name(a.get(), ZtString("X")).ok());
    EXPECT_EQ(db.set_name(a.get(), ZtString("Y")).code(), ZtResult::FAILED);
    EXPECT_FALSE(db.delete_object(b.get()).ok());
    EXPECT_TRUE(db.delete_object(a.get()).ok());
    EXPECT_THROW(db.get_name(b.get()), ZtDbRecordingFailure);
    // A deleted item has an empty name, while item 1 keeps "B" because its deletion was refused.
    // The last record shows that a call is recorded before it throws.
    EXPECT_EQ(db.name_of(0), "");
    EXPECT_EQ(db.name_of(1), "B");
    EXPECT_EQ(db.calls().back(), "get_name 1");
}

// Three keys are made: key, its first clone and other. The clone that throws is recorded as a call
// but counts neither as made nor as live. Leaving the block destroys the locals in reverse order,
// other (8), clone (7), key (7), which is the order the ledger reports.
TEST(RecordingItemKey, CountsLiveKeysAndRecordsTheirCalls) {
    ZtDbRecordingDbObj db;
    {
        ZtDbRecordingItemKey key(7, db.ledger());
        key.throw_on_clone(2);
        const std::unique_ptr<ZtDbItemKey> clone(key.clone());
        EXPECT_EQ(db.live_keys(), 2);
        EXPECT_THROW((void)key.clone(), ZtDbRecordingFailure);
        EXPECT_EQ(db.live_keys(), 2);
        EXPECT_TRUE(clone->same_key(&key));
        const ZtDbRecordingItemKey other(8, db.ledger());
        EXPECT_FALSE(key.same_key(&other));
        EXPECT_FALSE(key.same_key(nullptr));
    }
    EXPECT_EQ(db.live_keys(), 0);
    EXPECT_EQ(db.ledger()->keys_made(), 3);
    EXPECT_THAT(db.ledger()->destroyed_keys(), ElementsAre(8, 7, 7));
    EXPECT_EQ(db.calls(), (Calls{"key 7: clone", "key 7: clone", "key 7: same_key 7",
                                 "key 7: same_key 8", "key 7: same_key null", "key 8: destroyed",
                                 "key 7: destroyed", "key 7: destroyed"}));
}

// The instance count is shared by the whole process, so it is compared with its value at the start
// instead of with 0.
TEST(RecordingObject, DumpsOneKnownLineAndCountsInstances) {
    const int before = ZtDbRecordingObject::live_count();
    std::ostringstream out;
    {
        const ZtDbRecordingObject object("data");
        EXPECT_EQ(ZtDbRecordingObject::live_count(), before + 1);
        ZtJournal journal(out);
        // The arguments reappear in the line checked below: indent 4 as four spaces, then level 3,
        // then true as flag 1.
        object.debug(journal, 3, true, 4);
        EXPECT_TRUE(object.isA(ZtObject::type_id()));
        EXPECT_TRUE(object.isA(ZtDbRecordingObject::type_id()));
    }
    EXPECT_EQ(ZtDbRecordingObject::live_count(), before);
    EXPECT_EQ(out.str(), "    ZtDbRecordingObject data level 3 flag 1\n");
}

// The null keys show that these defaults work without a key. get_name must overwrite "kept" with
// an empty string, not leave it alone. NiceMock keeps calls without an expectation from printing
// warnings.
TEST(MockDbObj, KeepsTheLibraryDefaultsUnlessTold) {
    ::testing::NiceMock<ZtDbMockDbObj> db;
    EXPECT_EQ(db.set_name(nullptr, ZtString("x")).code(), ZtResult::NOT_SUPPORTED);
    EXPECT_EQ(db.set_name(nullptr, "x").code(), ZtResult::NOT_SUPPORTED);
    ZtString name("kept");
    db.get_name(nullptr, name);
    EXPECT_STREQ(name.c_str(), "");
    EXPECT_EQ(db.parent_key(nullptr), nullptr);
    EXPECT_TRUE(db.delete_object(nullptr).ok());
    EXPECT_STREQ(db.module_name(), "ztdb_testing");
    EXPECT_TRUE(db.isA(ZtDbObj::type_id()));
    EXPECT_EQ(db.type(), ZtDbObj::type_id());
    EXPECT_EQ(&db.class_name(), ZtDbObj::type_id());
}

// StrictMock fails the test on a call without an expectation, and an expectation without a count
// wants exactly one call.
TEST(MockItemKey, TellsOfItsDestruction) {
    auto* key = new ::testing::StrictMock<ZtDbMockItemKey>();
    EXPECT_CALL(*key, destroyed());
    EXPECT_CALL(*key, isA(ZtDbItemKey::type_id()));
    EXPECT_CALL(*key, identity());
    EXPECT_CALL(*key, type());
    EXPECT_TRUE(key->isA(ZtDbItemKey::type_id()));
    EXPECT_EQ(key->type(), ZtDbItemKey::type_id());
    const ::testing::NiceMock<ZtDbMockItemKey> other;
    EXPECT_NE(key->identity(), other.identity());
    // Deleting through the base class is the point here: destroyed() is reported only if the
    // mock's own destructor runs.
    delete static_cast<ZtDbItemKey*>(key);
}

// Does nothing; its address serves as a hook that can be told from the one installed before the
// test.
void report_elsewhere(const char*, int) {}

// Recorders nest: the inner one takes b.h, and its end puts the outer one back, which then gets
// c.h.
TEST(HookRecorder, RecordsAndRestoresThePreviousHook) {
    const KorAssertionHandler outer = kor_assertion_handler;
    kor_assertion_handler = &report_elsewhere;
    {
        ZtDbHookRecorder recorder;
        kor_assertion_handler("a.h", 3);
        {
            ZtDbHookRecorder inner;
            kor_assertion_handler("b.h", 4);
            EXPECT_EQ(inner.count(), 1U);
        }
        kor_assertion_handler("c.h", 5);
        EXPECT_THAT(recorder.reports(), ElementsAre(ZtDbHookRecorder::Report{"a.h", 3},
                                                    ZtDbHookRecorder::Report{"c.h", 5}));
    }
    EXPECT_EQ(kor_assertion_handler, &report_elsewhere);
    // The hook is global to the process, so the one found at the start goes back for the tests
    // that follow.
    kor_assertion_handler = outer;
}

} // namespace
