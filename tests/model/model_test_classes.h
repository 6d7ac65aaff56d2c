// Smallest concrete classes of each abstract model class, for the model's tests, and a
// window on the core's identity counter.
#ifndef MODEL_TEST_CLASSES_H
#define MODEL_TEST_CLASSES_H

#include <ztcriticalkorregion_i.h>
#include <ztdbdbkey_i.h>
#include <ztdbfilter_i.h>
#include <ztdbitemkey_i.h>
#include <ztdbiterator_i.h>
#include <ztdbnode_i.h>
#include <ztdbobj_i.h>
#include <ztdbquery_i.h>
#include <ztdynobj_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <cstdint>

namespace ztdb_test {

// Reads and sets ZtDynObj's protected counter, inside the region as every drawer does.
class IdentityCounter : public ZtDynObj {
public:
    // Gives the number the next draw will take, not the last one given: at 5, the next object gets
    // 5 and leaves 6. The answer holds only while no other thread draws.
    static int value() {
        const ZtCriticalKorRegion region;
        // The return value is copied before `region` is destroyed, so the read happens inside the
        // region.
        return IDENTITY_INDEX_;
    }
    // Moving the counter back makes later objects repeat numbers already given out, so a test that
    // sets it must restore it afterwards.
    static void set(int next) {
        const ZtCriticalKorRegion region;
        IDENTITY_INDEX_ = next;
    }
};

inline ZtResult refused() {
    ZtResult result;
    result.set_code(ZtResult::NOT_SUPPORTED);
    return result;
}

class TestDbKey : public ZtDbDBKey {
public:
    const char* module_name() const override { return "test"; }
    // Goes through the copy constructor, so the clone draws a number of its own. The caller owns
    // the new object.
    ZtDbDBKey* clone() const override { return new TestDbKey(*this); }
    // Compares addresses: a clone is not the same database as its source, and null never matches.
    bool same_db(const ZtDbDBKey* other) const override { return other == this; }
    ZtString get_location() const override { return "memory"; }
};

class TestFilter : public ZtDbFilter {
public:
    const char* module_name() const override { return "test"; }
    bool accept(const ZtDbObj&, const ZtDbItemKey*) const override { return true; }
};

class TestItemKey : public ZtDbItemKey {
public:
    TestItemKey() = default;
    explicit TestItemKey(const ZtDbDBKey& db_key) : ZtDbItemKey(db_key) {}

    const char* module_name() const override { return "test"; }
    ZtDbItemKey* clone() const override { return new TestItemKey(*this); }
    bool same_key(const ZtDbItemKey* other) const override { return other == this; }
    // One value for every key keeps the hash consistent with same_key, at the price that all keys
    // collide.
    std::uint64_t hash_value() const override { return 0; }
    ZtString to_string() const override { return "key"; }
};

class TestQuery : public ZtDbQuery {
public:
    const char* module_name() const override { return "test"; }
    ZtDbIterator* execute(const ZtDbObj&) const override { return nullptr; }
};

// Implements only the abstract services, so every default of ZtDbObj stays in place. Its
// implicit copy constructor and assignment reach ZtDbObj's protected ones.
class TestDbObj : public ZtDbObj {
public:
    // Must be spelled out, because the constructor below suppresses the implicit default one.
    TestDbObj() = default;
    explicit TestDbObj(const ZtDbDBKey& db_key) : ZtDbObj(db_key) {}

    const char* module_name() const override { return "test"; }
    // Null even for an object built from a database key.
    const ZtDbDBKey* get_db_key() const override { return nullptr; }
    bool is_read_only() const override { return true; }
    ZtResult flush() override { return refused(); }
    // The output pointer is left untouched, so a caller must look at the result before using it.
    ZtResult get_object(const ZtDbItemKey*, ZtObject*&) const override { return refused(); }
    ZtResult delete_object(const ZtDbItemKey*) override { return refused(); }
    ZtResult replace_object(const ZtDbItemKey*, const ZtObject&) override { return refused(); }
    ZtResult append_object(const ZtObject&, ZtDbItemKey*&, ZtDbItemKey*) override {
        return refused();
    }
    ZtResult begin_transaction() override { return refused(); }
    ZtResult commit_transaction() override { return refused(); }
    ZtResult rollback_transaction() override { return refused(); }
    ZtDbIterator* create_iterator(const ZtDbItemKey*, const ZtDbFilter*) const override {
        return nullptr;
    }
    std::uint64_t n_children(const ZtDbItemKey*) const override { return 0; }
    ZtDbItemKey* find_key(const ZtDbItemKey*, const ZtString&) const override { return nullptr; }
};

// An iterator over nothing.
class TestIterator : public ZtDbIterator {
public:
    using ZtDbIterator::current_item;
    using ZtDbIterator::first;
    const char* module_name() const override { return "test"; }
    // Overriding this name would hide the base's other overloads of it; the using declarations
    // above keep them callable.
    ZtDbItemKey* first() override { return nullptr; }
    ZtDbItemKey* next() override { return nullptr; }
    // True from the start, in step with a null first() and a count of 0, so a loop that tests it
    // first never runs its body.
    bool is_done() const override { return true; }
    std::uint64_t n_items() const override { return 0; }
    ZtDbItemKey* current_item() override { return nullptr; }
    bool set_filter(const ZtDbFilter*) override { return false; }
    const ZtDbItemKey* get_parent_key() const override { return nullptr; }
    const ZtDbObj* get_db_obj() const override { return nullptr; }
};

class TestNode : public ZtDbNode {
public:
    const char* module_name() const override { return "test"; }
};

// A class one level below `Base` with a type of its own, whose isA defers to Base's as
// every class of the library does.
template <class Base>
class Further : public Base {
public:
    using Base::Base;

    // Types are told apart by address, not text. Each instantiation has its own static string, so
    // Further<TestNode> and Further<TestQuery> differ although both read "Further". It is built on
    // the first call.
    static const ZtString* type_id() {
        static const ZtString name("Further");
        return &name;
    }
    // The qualified Base::isA bypasses virtual dispatch; a plain isA here would call itself
    // without end. For Further<TestNode> asked about ZtDbNode::type_id(), the address comparison
    // fails and Base decides.
    bool isA(const ZtString* type) const override { return type == type_id() || Base::isA(type); }
};

} // namespace ztdb_test

#endif
