// A small module on the installed library: an in-memory database object with its item
// keys, a table over it and a node. Exits non-zero on the first wrong answer. With an
// argument, also checks that the library was loaded from below that directory.
#include <ztdbitemkey_i.h>
#include <ztdbnode_i.h>
#include <ztdbobj_i.h>
#include <ztdbobjecttable_i.h>
#include <ztdbversion.h>
#include <ztjournal_i.h>
#include <ztstring_i.h>

#include "consumer_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

void check(bool ok, const char* what) {
    consumer::check("consumer", ok, what);
}

class MemoryKey : public ZtDbItemKey {
public:
    explicit MemoryKey(std::uint64_t index) : index(index) {}
    const char* module_name() const override { return "consumer"; }
    ZtDbItemKey* clone() const override { return new MemoryKey(index); }
    bool same_key(const ZtDbItemKey* other) const override {
        const auto* key = dynamic_cast<const MemoryKey*>(other);
        return key != nullptr && key->index == index;
    }
    std::uint64_t hash_value() const override { return index; }
    ZtString to_string() const override { return std::to_string(index).c_str(); }

    const std::uint64_t index;
};

// Items are names; appending one names it "item<n>".
class MemoryDb : public ZtDbObj {
public:
    const char* module_name() const override { return "consumer"; }
    const ZtDbDBKey* get_db_key() const override { return nullptr; }
    bool is_read_only() const override { return false; }
    ZtResult flush() override { return ZtResult(); }
    using ZtDbObj::get_name;
    ZtString get_name(const ZtDbItemKey* key) const override {
        const auto* k = dynamic_cast<const MemoryKey*>(key);
        return k != nullptr && k->index < names_.size() ? names_[k->index].c_str() : "";
    }
    ZtResult get_object(const ZtDbItemKey*, ZtObject*&) const override { return refused(); }
    ZtResult delete_object(const ZtDbItemKey*) override { return refused(); }
    ZtResult replace_object(const ZtDbItemKey*, const ZtObject&) override { return refused(); }
    ZtResult append_object(const ZtObject&, ZtDbItemKey*& new_key, ZtDbItemKey*) override {
        new_key = new MemoryKey(names_.size());
        names_.push_back("item" + std::to_string(names_.size()));
        return ZtResult();
    }
    ZtResult begin_transaction() override { return refused(); }
    ZtResult commit_transaction() override { return refused(); }
    ZtResult rollback_transaction() override { return refused(); }
    ZtDbIterator* create_iterator(const ZtDbItemKey*, const ZtDbFilter*) const override {
        return nullptr;
    }
    std::uint64_t n_children(const ZtDbItemKey*) const override { return names_.size(); }
    ZtDbItemKey* find_key(const ZtDbItemKey*, const ZtString&) const override { return nullptr; }

private:
    static ZtResult refused() {
        ZtResult result;
        result.set_code(ZtResult::NOT_SUPPORTED);
        return result;
    }
    std::vector<std::string> names_;
};

class MemoryTable : public ZtDbObjectTable {
public:
    explicit MemoryTable(ZtDbObj* db) : ZtDbObjectTable(db, "memory") { resizable_ = true; }
    bool load_entries() override { return true; }
    const ZtString* get_entry_type() const override { return nullptr; }
};

class NoteNode : public ZtDbNode {
public:
    const char* module_name() const override { return "consumer"; }
};

} // namespace

int main(int argc, char** argv) {
    MemoryDb db;
    MemoryTable table(&db);
    NoteNode node;

    static_assert(ZTDB_VERSION ==
                      ZTDB_VERSION_MAJOR * 10000 + ZTDB_VERSION_MINOR * 100 + ZTDB_VERSION_PATCH,
                  "ztdbversion.h: the version number agrees with its parts");
#ifdef ZTDB_EXPECTED_VERSION
    check(std::strcmp(ZTDB_VERSION_STRING, ZTDB_EXPECTED_VERSION) == 0,
          "ztdbversion.h gives the package's version");
#endif
    check(db.isA(ZtDbObj::type_id()) && !db.isA(ZtDbNode::type_id()), "database object type");
    check(std::strcmp(db.class_name().c_str(), "ZtDbObj") == 0, "database object class name");
    check(!db.set_name(nullptr, "x").ok(), "default rename refused");

    check(table.append_entry(node) && table.append_entry(node), "appending two entries");
    check(table.size() == 2 && table.get_index_by_name("item1") == 1, "lookup by name");
    const MemoryKey wanted(0);
    check(table.get_index_by_itemkey(&wanted) == 0, "lookup by key");
    ZtArray<ZtString> names;
    check(table.list_by_name(names) && names.count() == 2, "listing names");

    check(ZtDbNode::cast(&node) == &node && ZtDbNode::cast(&db) == nullptr, "node cast");
    std::ostringstream out;
    ZtJournal journal(out);
    node.debug(journal, 2, false, 0);
    journal << node;
    check(out.str() == "ZtDbNode \n  ZtDbNode \n", "node dump and label");

    if (argc > 1) {
        consumer::check_loaded_below("consumer", "libztdb.so", argv[1]);
    }

    if (consumer::failures == 0) {
        std::puts("consumer: ok");
    }
    return consumer::failures == 0 ? 0 : 1;
}
