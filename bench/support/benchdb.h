// BenchDb: an in-memory database object for the benchmarks. Items are numbered in creation
// order and hold a name; keys are BenchKeys. Every service answers at once, so that a
// benchmark measures the caller's side.
#ifndef BENCHDB_H
#define BENCHDB_H

#include <ztdbobj_i.h>
#include <ztobject_i.h>

#include <cstdint>
#include <vector>

class BenchDb : public ZtDbObj {
public:
    BenchDb() = default;

    // Adds an item named `name` and answers a new key for it, owned by the caller.
    ZtDbItemKey* add_item(const ZtString& name);

    const char* module_name() const override;
    const ZtDbDBKey* get_db_key() const override;
    bool is_read_only() const override;
    ZtResult flush() override;

    using ZtDbObj::get_name;
    ZtString get_name(const ZtDbItemKey* key) const override;

    ZtResult get_object(const ZtDbItemKey* key, ZtObject*& object) const override;
    ZtResult delete_object(const ZtDbItemKey* key) override;
    ZtResult replace_object(const ZtDbItemKey* key, const ZtObject& object) override;
    ZtResult append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                           ZtDbItemKey* table_key) override;

    ZtResult begin_transaction() override;
    ZtResult commit_transaction() override;
    ZtResult rollback_transaction() override;
    ZtDbIterator* create_iterator(const ZtDbItemKey* parent,
                                  const ZtDbFilter* filter) const override;
    std::uint64_t n_children(const ZtDbItemKey* parent) const override;
    ZtDbItemKey* find_key(const ZtDbItemKey* parent, const ZtString& name) const override;

private:
    struct Item {
        ZtString name;
        bool live = true;
    };
    std::vector<Item> items_;
};

// The object an item of a BenchDb holds.
class BenchObject : public ZtObject {
public:
    const char* module_name() const override;
};

#endif
