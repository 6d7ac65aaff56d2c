// The iterators' const forms, which forward to the concrete iterator, and the interfaces
// without data, whose assignment changes nothing.
#include "model_test_classes.h"

#include <ztdbgraphicstateproperty_i.h>
#include <ztdbsaverestore_i.h>
#include <ztdyniterator_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <utility>

namespace {

using namespace ztdb_test;
using testing::Return;
using testing::StrictMock;

using ItemIterator = ZtDynIterator<ZtDbItemKey>;

// The using-declarations bring the inherited overloads back into scope. Without them, the mocked
// non-const first() and current_item() would hide the const forms, and calls on a const mock would
// not compile. Only the non-const forms are mocked, so the const ones under test run their real
// code.
class MockItemIterator : public ItemIterator {
public:
    using ItemIterator::current_item;
    using ItemIterator::first;
    MOCK_METHOD(ZtDbItemKey*, first, (), (override));
    MOCK_METHOD(ZtDbItemKey*, next, (), (override));
    MOCK_METHOD(bool, is_done, (), (const, override));
    MOCK_METHOD(std::uint64_t, n_items, (), (const, override));
    MOCK_METHOD(ZtDbItemKey*, current_item, (), (override));
};

class MockDbIterator : public ZtDbIterator {
public:
    using ZtDbIterator::current_item;
    using ZtDbIterator::first;
    // A plain override with a fixed answer, so StrictMock needs no expectation for it.
    const char* module_name() const override { return "test"; }
    MOCK_METHOD(ZtDbItemKey*, first, (), (override));
    MOCK_METHOD(ZtDbItemKey*, next, (), (override));
    MOCK_METHOD(bool, is_done, (), (const, override));
    MOCK_METHOD(std::uint64_t, n_items, (), (const, override));
    MOCK_METHOD(ZtDbItemKey*, current_item, (), (override));
    MOCK_METHOD(bool, set_filter, (const ZtDbFilter*), (override));
    MOCK_METHOD(const ZtDbItemKey*, get_parent_key, (), (const, override));
    MOCK_METHOD(const ZtDbObj*, get_db_obj, (), (const, override));
};

// The strict mock fails the test on any mocked call without an expectation, so a const form that
// strayed to next() or is_done() would be noticed.
template <class Mock>
class ConstForwarding : public testing::Test {
protected:
    TestItemKey key;
    // Declared before the two references below, which bind to it during construction.
    StrictMock<Mock> iterator;
    // The const forms, asked both on the class itself and through the template's base.
    const Mock& own = iterator;
    const ItemIterator& base = iterator;
};

// gtest's own numbering, which CTest's test discovery expects; spelled out because the
// macro's optional argument may not be left empty under -Wpedantic.
struct Numbered {
    // gtest asks for a name per type in list order: index 0 gives "0", here MockItemIterator, and
    // index 1 gives "1".
    template <class T>
    static std::string GetName(int index) {
        return std::to_string(index);
    }
};

using Iterators = testing::Types<MockItemIterator, MockDbIterator>;
TYPED_TEST_SUITE(ConstForwarding, Iterators, Numbered);

// first() and current_item() answer differently, so that a const form asking the wrong one
// shows; each answer is null once.
TYPED_TEST(ConstForwarding, ConstFormsReturnWhatTheIteratorAnswers) {
    // In the first pass first() answers &key and current_item() null, in the second the reverse.
    // The pointers are only compared.
    for (const auto& [first, current] :
         {std::pair<ZtDbItemKey*, ZtDbItemKey*>{&this->key, nullptr},
          std::pair<ZtDbItemKey*, ZtDbItemKey*>{nullptr, &this->key}}) {
        // Two calls, one through `own` and one through `base`; a const form that did not forward,
        // or forwarded twice, would break the count.
        EXPECT_CALL(this->iterator, first()).Times(2).WillRepeatedly(Return(first));
        EXPECT_CALL(this->iterator, current_item()).Times(2).WillRepeatedly(Return(current));
        EXPECT_EQ(this->own.first(), first);
        EXPECT_EQ(this->base.first(), first);
        EXPECT_EQ(this->own.current_item(), current);
        EXPECT_EQ(this->base.current_item(), current);
        // Checks the counts of this pass and drops its expectations, so the next pass starts with
        // none.
        testing::Mock::VerifyAndClearExpectations(&this->iterator);
    }
}

// Concrete classes with state of their own, to show that the base's assignment leaves
// both objects as they were.
class TaggedSaveRestore : public ZtDbSaveRestore {
public:
    using Base = ZtDbSaveRestore;
    explicit TaggedSaveRestore(int tag) : tag(tag) {}
    bool save(const ZtDbObj&, const ZtDbItemKey*) override { return false; }
    bool restore(ZtDbObj&, const ZtDbItemKey*) const override { return false; }
    bool is_saved() const override { return false; }
    void discard() override {}
    const ZtString& get_label() const override { return label_; }
    void set_label(const ZtString&) override {}
    std::uint64_t saved_size() const override { return 0; }
    int tag;

private:
    // get_label() returns a reference, so the string it names has to live as long as the object.
    ZtString label_;
};

class TaggedGraphicStateProperty : public ZtDbGraphicStateProperty {
public:
    using Base = ZtDbGraphicStateProperty;
    explicit TaggedGraphicStateProperty(int tag) : tag(tag) {}
    const ZtString& get_property_name() const override { return name_; }
    bool get_value(ZtString&) const override { return false; }
    bool set_value(const ZtString&) override { return false; }
    void reset_to_default() override {}
    int tag;

private:
    ZtString name_;
};

// Answers as an empty sequence does: no items, done from the start, null from every step.
class TaggedItemIterator : public ItemIterator {
public:
    using Base = ItemIterator;
    explicit TaggedItemIterator(int tag) : tag(tag) {}
    ZtDbItemKey* first() override { return nullptr; }
    ZtDbItemKey* next() override { return nullptr; }
    bool is_done() const override { return true; }
    std::uint64_t n_items() const override { return 0; }
    ZtDbItemKey* current_item() override { return nullptr; }
    int tag;
};

// Holds no objects, because gtest default-constructs the fixture while the tagged classes need a
// tag.
template <class T>
class PlainAssignment : public testing::Test {};

using PlainInterfaces =
    testing::Types<TaggedSaveRestore, TaggedGraphicStateProperty, TaggedItemIterator>;
TYPED_TEST_SUITE(PlainAssignment, PlainInterfaces, Numbered);

TYPED_TEST(PlainAssignment, ChangesNeitherSide) {
    using Base = typename TypeParam::Base;
    // Different tags make a copy visible: had the assignment carried the tag over, target would
    // hold 2.
    TypeParam target(1);
    const TypeParam source(2);

    // Assigning through Base& selects the interface's own operator=. Written as target = source,
    // the derived class's implicit assignment would run and copy the tag as well.
    Base& target_base = target;
    Base& result = (target_base = static_cast<const Base&>(source));

    // Compares addresses: the operator must return its left operand itself, not another object.
    EXPECT_EQ(&result, &target_base);
    EXPECT_EQ(target.tag, 1);
    EXPECT_EQ(source.tag, 2);
    // On a reference to a polymorphic class typeid reports the dynamic type, so this shows target
    // is still a complete TypeParam after the assignment.
    EXPECT_EQ(typeid(target_base), typeid(TypeParam));
}

} // namespace
