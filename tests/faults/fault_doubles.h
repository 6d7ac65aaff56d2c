// Test doubles whose every call is a fault point: a database object that throws or
// refuses at the chosen point, a key whose clone throws there, an entry object, and a table
// that shows its members. Keys are numbered, and a registry of fixed size (so that it
// allocates nothing) tells which are alive and whether one was destroyed twice.
#ifndef ZTDB_TESTS_FAULT_DOUBLES_H
#define ZTDB_TESTS_FAULT_DOUBLES_H

#include <ztdbitemkey_i.h>
#include <ztdbobj_i.h>
#include <ztdbobjecttable_i.h>
#include <ztobject_i.h>

#include <map>
#include <stdexcept>
#include <string>

namespace faults {

// What the doubles throw at their fault point.
struct InjectedFault : std::runtime_error {
    InjectedFault() : std::runtime_error("injected fault") {}
};

// How the database object fails at its fault point. Allocations and clones always throw.
enum class DbFailure { throws, refuses };

class Key : public ZtDbItemKey {
public:
    explicit Key(int id);
    Key(const Key& other);
    ~Key() override;
    const char* module_name() const override { return "faults"; }
    ZtDbItemKey* clone() const override;
    bool same_key(const ZtDbItemKey* other) const override;
    std::uint64_t hash_value() const override { return static_cast<std::uint64_t>(id_); }
    ZtString to_string() const override { return "key"; }

    int id() const noexcept { return id_; }
    int serial() const noexcept { return serial_; }

    // Keys alive now, and keys destroyed more than once so far.
    static long alive() noexcept;
    static long destroyed_twice() noexcept;
    static bool is_alive(int serial) noexcept;

private:
    int id_;
    int serial_;
};

// The item id of a key of this kind, -1 for null.
int id_of(const ZtDbItemKey* key) noexcept;

class Object : public ZtObject {
public:
    explicit Object(int payload);
    Object(const Object& other);
    ~Object() override;
    const char* module_name() const override { return "faults"; }
    void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const override;
    int payload() const noexcept { return payload_; }
    static long alive() noexcept;

private:
    int payload_;
};

class Db : public ZtDbObj {
public:
    struct Item {
        std::string name;
        int payload = 0;
        bool operator==(const Item& other) const {
            return name == other.name && payload == other.payload;
        }
    };

    DbFailure failure = DbFailure::throws;
    std::map<int, Item> items;
    int next_id = 0;

    // Adds an item (not a fault point) and answers a new key for it.
    Key* add(const std::string& name, int payload);

    const char* module_name() const override { return "faults"; }
    const ZtDbDBKey* get_db_key() const override { return nullptr; }
    bool is_read_only() const override { return false; }
    ZtResult flush() override { return ZtResult(); }
    using ZtDbObj::get_name;
    using ZtDbObj::set_name;
    ZtString get_name(const ZtDbItemKey* key) const override;
    ZtResult set_name(const ZtDbItemKey* key, const ZtString& name) override;
    ZtResult get_object(const ZtDbItemKey* key, ZtObject*& object) const override;
    ZtResult delete_object(const ZtDbItemKey* key) override;
    ZtResult replace_object(const ZtDbItemKey* key, const ZtObject& object) override;
    ZtResult append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                           ZtDbItemKey* table_key) override;
    ZtResult begin_transaction() override { return ZtResult(); }
    ZtResult commit_transaction() override { return ZtResult(); }
    ZtResult rollback_transaction() override { return ZtResult(); }
    ZtDbIterator* create_iterator(const ZtDbItemKey*, const ZtDbFilter*) const override {
        return nullptr;
    }
    std::uint64_t n_children(const ZtDbItemKey*) const override { return items.size(); }
    ZtDbItemKey* find_key(const ZtDbItemKey*, const ZtString&) const override { return nullptr; }

private:
    // The fault point of every call: throws, or answers true when the call is refused.
    bool refused() const;
};

class Table : public ZtDbObjectTable {
public:
    using ZtDbObjectTable::ZtDbObjectTable;
    using ZtDbObjectTable::operator=;
    using ZtDbObjectTable::adopt_entry;
    bool load_entries() override { return false; }
    const ZtString* get_entry_type() const override { return nullptr; }

    void set_resizable(bool resizable) noexcept { resizable_ = resizable; }
    void set_table_key(Key* key) noexcept { table_key_ = key; }
    // Places a key in a new last slot, as a derived table filling itself does.
    void place(Key* key) { entries_.append(key); }
    const ZtArray<ZtDbItemKey*>& slots() const noexcept { return entries_; }
};

} // namespace faults

#endif
