// Type identity of the seven dynamic classes: a class's type is the address of its name
// string, and isA compares addresses, one class level at a time.
#include "model_test_classes.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>

namespace {

using namespace ztdb_test;

struct ModelClass {
    const char* name;
    const ZtString* (*type_id)();
    // An object of the smallest concrete class, seen through its ZtDynObj part.
    std::unique_ptr<ZtDynObj> (*make)();
    // An object of a class one level below that, with a type of its own.
    std::unique_ptr<ZtDynObj> (*make_further)();
    const ZtString* (*further_type_id)();
    // Whether the base's isA accepts ZtObject's type (ZtDbNode derives from ZtObject).
    bool is_object;
};

std::ostream& operator<<(std::ostream& out, const ModelClass& c) {
    return out << c.name;
}

template <class T>
std::unique_ptr<ZtDynObj> make() {
    return std::make_unique<T>();
}

template <class T>
ModelClass model_class(const char* name, const ZtString* (*type_id)(), bool is_object) {
    return {name, type_id, &make<T>, &make<Further<T>>, &Further<T>::type_id, is_object};
}

const ModelClass model_classes[] = {
    model_class<TestDbKey>("ZtDbDBKey", &ZtDbDBKey::type_id, false),
    model_class<TestFilter>("ZtDbFilter", &ZtDbFilter::type_id, false),
    model_class<TestItemKey>("ZtDbItemKey", &ZtDbItemKey::type_id, false),
    model_class<TestIterator>("ZtDbIterator", &ZtDbIterator::type_id, false),
    model_class<TestNode>("ZtDbNode", &ZtDbNode::type_id, true),
    model_class<TestDbObj>("ZtDbObj", &ZtDbObj::type_id, false),
    model_class<TestQuery>("ZtDbQuery", &ZtDbQuery::type_id, false),
};

class TypeIdentity : public testing::TestWithParam<ModelClass> {};

TEST_P(TypeIdentity, NameTypeAndTypeIdAreOneString) {
    const ModelClass& c = GetParam();
    const auto object = c.make();
    EXPECT_STREQ(object->class_name().c_str(), c.name);
    EXPECT_EQ(&object->class_name(), c.type_id());
    EXPECT_EQ(object->type(), c.type_id());
    EXPECT_EQ(c.type_id(), c.type_id());
}

TEST_P(TypeIdentity, OwnTypeAndDerivedClasses) {
    const ModelClass& c = GetParam();
    const auto object = c.make();
    const auto further = c.make_further();
    EXPECT_TRUE(object->isA(c.type_id()));
    EXPECT_TRUE(further->isA(c.type_id()));
    EXPECT_TRUE(further->isA(c.further_type_id()));
    EXPECT_FALSE(object->isA(c.further_type_id())) << "a base is not of its derived class";
}

TEST_P(TypeIdentity, OtherAddressesFallThroughToTheBase) {
    const ModelClass& c = GetParam();
    const auto object = c.make();
    const ZtString same_text(c.name);
    const ZtString copied(object->class_name());
    EXPECT_FALSE(object->isA(&same_text));
    EXPECT_FALSE(object->isA(&copied));
    EXPECT_FALSE(object->isA(nullptr));
    EXPECT_EQ(object->isA(ZtObject::type_id()), c.is_object);
}

TEST_P(TypeIdentity, NoOtherModelClass) {
    const ModelClass& c = GetParam();
    const auto object = c.make();
    for (const ModelClass& other : model_classes) {
        EXPECT_EQ(object->isA(other.type_id()), other.type_id == c.type_id) << other.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Model, TypeIdentity, testing::ValuesIn(model_classes),
                         [](const testing::TestParamInfo<ModelClass>& info) {
                             return std::string(info.param.name);
                         });

TEST(TypeIdentity, SevenDistinctTypes) {
    std::set<const ZtString*> types;
    for (const ModelClass& c : model_classes) {
        types.insert(c.type_id());
    }
    EXPECT_EQ(types.size(), 7U);
    EXPECT_EQ(types.count(ZtObject::type_id()), 0U);
}

// ZtDbIterator's type operations live on its second base, ZtDynObj.
TEST(TypeIdentity, IteratorAnswersThroughItsDynObjPart) {
    const TestIterator iterator;
    const ZtDynObj& dyn = iterator;
    const ZtDynIterator<ZtDbItemKey>& items = iterator;
    EXPECT_NE(static_cast<const void*>(&dyn), static_cast<const void*>(&items));
    EXPECT_TRUE(dyn.isA(ZtDbIterator::type_id()));
    EXPECT_EQ(dyn.type(), ZtDbIterator::type_id());
    EXPECT_EQ(dyn.identity(), iterator.identity());
    EXPECT_EQ(&dyn.class_name(), &iterator.class_name());
}

} // namespace
