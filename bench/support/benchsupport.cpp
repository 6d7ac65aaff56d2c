/*
 * Implements the benchmarks' keys, database and table with as little work per call as the
 * interfaces allow, so that timings show the callers' loops. An item's number is its position in
 * the database's items_ vector: add_item issues it inside a BenchKey, and get_name and
 * delete_object cast the key back and index with it. Only keys issued for the same database may
 * therefore be passed to those two, as neither checks the type or the range.
 */
#include "benchdb.h"
#include "benchhierarchy.h"
#include "benchkey.h"
#include "benchtable.h"

#include <string>

// BenchKey.

const char* BenchKey::module_name() const {
    return "bench";
}

// Copies the item number only, so the clone names the same item and answers same_key with true.
ZtDbItemKey* BenchKey::clone() const {
    return new BenchKey(item_);
}

bool BenchKey::same_key(const ZtDbItemKey* other) const {
    return other != nullptr && static_cast<const BenchKey*>(other)->item_ == item_;
}

std::uint64_t BenchKey::hash_value() const {
    return item_;
}

ZtString BenchKey::to_string() const {
    return ZtString(std::to_string(item_).c_str());
}

// The stacked key classes.

const ZtString LevelOneKey::class_name_("LevelOneKey");
const ZtString LevelTwoKey::class_name_("LevelTwoKey");
const ZtString LevelThreeKey::class_name_("LevelThreeKey");

const ZtString& LevelOneKey::class_name() const {
    return class_name_;
}
const ZtString* LevelOneKey::type() const {
    return &class_name_;
}
bool LevelOneKey::isA(const ZtString* type) const {
    // The own identity is tested first, so an exact match costs one comparison; only a miss goes
    // on to the base class.
    return type == &class_name_ || ZtDbItemKey::isA(type);
}
const char* LevelOneKey::module_name() const {
    return "bench";
}
ZtDbItemKey* LevelOneKey::clone() const {
    return new LevelOneKey;
}
bool LevelOneKey::same_key(const ZtDbItemKey* other) const {
    // Identity decides, so a clone is not the same key as its original.
    return other == this;
}
std::uint64_t LevelOneKey::hash_value() const {
    // A constant keeps the rule that equal keys hash equally, at the price of putting all these
    // keys in one bucket.
    return 0;
}
ZtString LevelOneKey::to_string() const {
    return class_name_;
}

const ZtString& LevelTwoKey::class_name() const {
    return class_name_;
}
const ZtString* LevelTwoKey::type() const {
    return &class_name_;
}
bool LevelTwoKey::isA(const ZtString* type) const {
    return type == &class_name_ || LevelOneKey::isA(type);
}
ZtDbItemKey* LevelTwoKey::clone() const {
    return new LevelTwoKey;
}

const ZtString& LevelThreeKey::class_name() const {
    return class_name_;
}
const ZtString* LevelThreeKey::type() const {
    return &class_name_;
}
bool LevelThreeKey::isA(const ZtString* type) const {
    return type == &class_name_ || LevelTwoKey::isA(type);
}
ZtDbItemKey* LevelThreeKey::clone() const {
    return new LevelThreeKey;
}

// BenchDb.

ZtDbItemKey* BenchDb::add_item(const ZtString& name) {
    items_.push_back(Item{name, true});
    // The number is taken after the push: the first item gets 0, the 10000th gets 9999. The
    // database keeps no pointer to the key, which is the caller's to delete.
    return new BenchKey(items_.size() - 1);
}

const char* BenchDb::module_name() const {
    return "bench";
}

const ZtDbDBKey* BenchDb::get_db_key() const {
    return nullptr;
}

bool BenchDb::is_read_only() const {
    return false;
}

ZtResult BenchDb::flush() {
    return ZtResult();
}

ZtString BenchDb::get_name(const ZtDbItemKey* key) const {
    return items_[static_cast<const BenchKey*>(key)->item()].name;
}

ZtResult BenchDb::get_object(const ZtDbItemKey* key, ZtObject*& object) const {
    (void)key;
    // Each call makes a new object whatever the key, and nothing here keeps hold of it.
    object = new BenchObject;
    return ZtResult();
}

ZtResult BenchDb::delete_object(const ZtDbItemKey* key) {
    // Only the flag changes. The item keeps its place, so later numbers stay right and a new key
    // for the same number can be deleted again, as the erase benchmarks do on each round.
    items_[static_cast<const BenchKey*>(key)->item()].live = false;
    return ZtResult();
}

ZtResult BenchDb::replace_object(const ZtDbItemKey* key, const ZtObject& object) {
    (void)key;
    (void)object;
    return ZtResult();
}

ZtResult BenchDb::append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                                ZtDbItemKey* table_key) {
    (void)object;
    (void)table_key;
    // The new item has an empty name, and neither the object nor the table key is stored.
    new_key = add_item(ZtString());
    return ZtResult();
}

ZtResult BenchDb::begin_transaction() {
    return ZtResult();
}

ZtResult BenchDb::commit_transaction() {
    return ZtResult();
}

ZtResult BenchDb::rollback_transaction() {
    return ZtResult();
}

ZtDbIterator* BenchDb::create_iterator(const ZtDbItemKey* parent, const ZtDbFilter* filter) const {
    (void)parent;
    (void)filter;
    return nullptr;
}

std::uint64_t BenchDb::n_children(const ZtDbItemKey* parent) const {
    // The items form one flat level under the null parent; those marked as deleted still count,
    // because the vector never shrinks.
    return parent == nullptr ? items_.size() : 0;
}

ZtDbItemKey* BenchDb::find_key(const ZtDbItemKey* parent, const ZtString& name) const {
    (void)parent;
    (void)name;
    return nullptr;
}

const char* BenchObject::module_name() const {
    return "bench";
}

// BenchTable.

BenchTable::BenchTable(BenchDb* db) : ZtDbObjectTable(db) {
    resizable_ = true;
}

bool BenchTable::load_entries() {
    // There is nothing to fetch: the slots are filled through place or load_keys.
    return true;
}

const ZtString* BenchTable::get_entry_type() const {
    return nullptr;
}
