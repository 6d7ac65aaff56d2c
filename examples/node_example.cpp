// A first look at the library: a database object and a node of our own, their types, and
// a node's dump on standard output.
#include <ztdbnode_i.h>
#include <ztdbobj_i.h>
#include <ztjournal_i.h>

#include <iostream>

namespace {

// Overrides only module_name(); the class name, identity, type tests and dump that main() prints
// are all inherited.
class NoteNode : public ZtDbNode {
public:
    const char* module_name() const override { return "example"; }
};

// A database object that holds nothing: every object service says "not supported".
class EmptyDb : public ZtDbObj {
public:
    const char* module_name() const override { return "example"; }
    const ZtDbDBKey* get_db_key() const override { return nullptr; }
    bool is_read_only() const override { return true; }
    ZtResult flush() override { return refuse(); }
    // The output reference is left untouched, so the caller's pointer keeps whatever it held
    // before the call.
    ZtResult get_object(const ZtDbItemKey*, ZtObject*&) const override { return refuse(); }
    ZtResult delete_object(const ZtDbItemKey*) override { return refuse(); }
    ZtResult replace_object(const ZtDbItemKey*, const ZtObject&) override { return refuse(); }
    ZtResult append_object(const ZtObject&, ZtDbItemKey*&, ZtDbItemKey*) override {
        return refuse();
    }
    ZtResult begin_transaction() override { return refuse(); }
    ZtResult commit_transaction() override { return refuse(); }
    ZtResult rollback_transaction() override { return refuse(); }
    // There is no ZtResult to return here, so a null pointer is the refusal, and a caller must
    // test it before walking.
    ZtDbIterator* create_iterator(const ZtDbItemKey*, const ZtDbFilter*) const override {
        return nullptr;
    }
    std::uint64_t n_children(const ZtDbItemKey*) const override { return 0; }
    ZtDbItemKey* find_key(const ZtDbItemKey*, const ZtString&) const override { return nullptr; }

private:
    // Static because the answer depends on no state; const and non-const services can both return
    // it.
    static ZtResult refuse() {
        ZtResult result;
        result.set_code(ZtResult::NOT_SUPPORTED);
        return result;
    }
};

// Returns string literals, so the pointer stays valid and nobody frees it.
const char* yes_no(bool value) {
    return value ? "yes" : "no";
}

} // namespace

int main() {
    ZtJournal journal(std::cout);
    EmptyDb db;
    NoteNode node;

    journal << "database object: " << db.class_name() << ", identity " << db.identity()
            << ztEndExpr;
    journal << "  is a ZtDbObj: " << yes_no(db.isA(ZtDbObj::type_id())) << ztEndExpr;
    journal << "  is a ZtDbNode: " << yes_no(db.isA(ZtDbNode::type_id())) << ztEndExpr;
    // EmptyDb does not override set_name(), so the base class gives this answer, and code_name()
    // turns its code into text.
    journal << "  renaming an item: "
            << ZtResult::code_name(db.set_name(nullptr, "anything").code()) << ztEndExpr;

    journal << "node: " << node.class_name() << ", identity " << node.identity() << ztEndExpr;
    journal << "  is a ZtDbNode: " << yes_no(node.isA(ZtDbNode::type_id())) << ztEndExpr;
    journal << "  is a ZtObject: " << yes_no(node.isA(ZtObject::type_id())) << ztEndExpr;
    // Comparing with &node shows that the cast gives back this very object, not merely something
    // non-null.
    journal << "  cast from ZtDynObj: " << yes_no(ZtDbNode::cast(&node) == &node) << ztEndExpr;
    journal << "  cast of the database object: "
            << (ZtDbNode::cast(&db) == nullptr ? "null" : "a node") << ztEndExpr;

    journal << "dump at level 3:" << ztEndExpr;
    // The 3 is the dump level and the final 2 is the indentation.
    node.debug(journal, 3, false, 2);
    // The leading ztEndExpr puts a newline after the dump, so the label starts on a line of its
    // own.
    journal << ztEndExpr << "label line: " << node;
    return 0;
}
