// Drives several tables over one database object through every public operation and the
// iterator, with the database object refusing or throwing at a chosen call and keys
// throwing at a chosen clone, and compares each step with a reference model of the tables
// (slots, active index, offset, name, table key) and of the database object's items. After
// every step: count <= capacity, spare slots null, no key object in two places, every key
// alive is held by a table, and every object handed out has been destroyed.
#include "fuzz_check.h"

#include <ztassertion_i.h>
#include <ztdbitemkey_i.h>
#include <ztdbobj_i.h>
#include <ztdbobjecttable_i.h>
#include <ztjournal_i.h>
#include <ztobject_i.h>
#include <ztstring_i.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ZTDB_FUZZ_TRACE set: every step is printed, to follow a divergence.
const bool trace = std::getenv("ZTDB_FUZZ_TRACE") != nullptr;

// Running count of calls to the assertion handler. It is not reset between steps or inputs, so
// step compares differences instead of totals.
int reports = 0;
// Installed as kor_assertion_handler. It returns normally, so the table or iterator code that
// reported carries on and its result after a report can be checked too.
void count_report(const char*, int) {
    ++reports;
}

// What the database object and the keys throw when told to.
struct Fault {};

// The schedule of faults: the n-th call to the database object (clones of keys counted
// too) is refused or throws. The real database object and the model each hold one.
struct Plan {
    // step casts a drawn 0, 1 or 2 to this type, so the range there and the number of values here
    // must change together.
    enum Kind { none, refuse, raise };
    long calls = 0;
    // Calls are numbered from 1, so -1 matches none of them and the plan stays without a fault.
    long fault_at = -1;
    Kind kind = none;
    bool key_on_refusal = false;    // a refused append_object still hands back a key
    bool object_on_refusal = false; // a refused get_object still hands out an object
    // A successful append_object stores the item but leaves new_key untouched, so the table has
    // nothing to put in a slot and must answer false.
    bool append_without_key = false;

    // Counts first and compares afterwards, so a plan strikes one call at most. With fault_at 2
    // the first call gives none, the second gives kind and the third gives none again.
    Kind next() {
        ++calls;
        return calls == fault_at ? kind : none;
    }
};

// Global because Key::clone has no link to a Db, yet its calls must be counted in the same
// sequence as those of the database object.
Plan real_plan;
// Raised by both Key constructors and lowered by the destructor. Harness::check compares it with
// the keys found in the tables, so a key that is lost without being deleted shows up as a surplus.
long live_keys = 0;
// The same count for Object. It must be back at zero after a step, since tables hold keys and not
// objects.
long live_objects = 0;

// A key is nothing but an item id. Two Key objects with the same id are equal for same_key but
// remain separate allocations, which lets check tell a clone from a shared pointer.
class Key : public ZtDbItemKey {
public:
    explicit Key(int id) : id_(id) { ++live_keys; }
    // Written out because an implicit copy constructor would not count the new key, while its
    // destructor would still lower live_keys.
    Key(const Key& other) : ZtDbItemKey(other), id_(other.id_) { ++live_keys; }
    ~Key() override { --live_keys; }
    const char* module_name() const override { return "fuzz"; }
    // A clone has no result code to refuse with, so both refuse and raise end in a throw. It
    // happens before the allocation, which leaves live_keys unchanged by a failed clone.
    ZtDbItemKey* clone() const override {
        if (real_plan.next() != Plan::none) {
            throw Fault();
        }
        return new Key(*this);
    }
    bool same_key(const ZtDbItemKey* other) const override {
        // dynamic_cast of a null pointer gives null, so a null key or a key of another class
        // compares as different.
        const Key* key = dynamic_cast<const Key*>(other);
        return key != nullptr && key->id_ == id_;
    }
    std::uint64_t hash_value() const override { return static_cast<std::uint64_t>(id_); }
    ZtString to_string() const override { return std::to_string(id_).c_str(); }
    int id() const { return id_; }

private:
    int id_;
};

// Maps a null key to -1, the value the model uses for an empty slot or a missing table key, so
// that both sides can be compared as plain numbers. The static_cast relies on the keys in these
// tables being Key objects.
int id_of(const ZtDbItemKey* key) {
    return key == nullptr ? -1 : static_cast<const Key*>(key)->id();
}

// A stored object reduced to one number. Payloads drawn from the input are 0 to 99, which leaves
// -1 free to mark the object handed out by a refused get_object.
class Object : public ZtObject {
public:
    explicit Object(int payload) : payload_(payload) { ++live_objects; }
    Object(const Object& other) : ZtObject(other), payload_(other.payload_) { ++live_objects; }
    ~Object() override { --live_objects; }
    const char* module_name() const override { return "fuzz"; }
    // model_dump spells out the same text by hand, so a change of wording or spacing here has to
    // be repeated there.
    void debug(ZtJournal& journal, ZtDebug, bool flag, int indent) const override {
        Zt_DebugIndentation(journal, indent);
        journal << "object " << payload_ << (flag ? " flag" : "") << ztEndExpr;
    }
    int payload() const { return payload_; }

private:
    int payload_;
};

// The items of a database object, as the real one and the model both keep them.
struct Items {
    struct Item {
        std::string name;
        int payload = 0;
        // Needed by the comparison of the two maps in Items::operator==.
        bool operator==(const Item& o) const { return name == o.name && payload == o.payload; }
    };
    std::map<int, Item> items;
    // Ids are handed out upwards and not reused after a deletion. The counter takes part in the
    // comparison because a refused append may use up an id without leaving an item behind.
    int next_id = 0;
    bool operator==(const Items& o) const { return items == o.items && next_id == o.next_id; }
};

// Wraps a failure code as an answer; the methods of Db return a default-built ZtResult for
// success.
ZtResult result(ZtResult::CodeID code) {
    ZtResult r;
    r.set_code(code);
    return r;
}

// Each method that can fail asks real_plan exactly once, before it touches the store. The model
// does the same, so the n-th call means the same operation on both sides, and a refused or
// throwing call changes no item.
class Db : public ZtDbObj {
public:
    Items store;

    const char* module_name() const override { return "fuzz"; }
    const ZtDbDBKey* get_db_key() const override { return nullptr; }
    bool is_read_only() const override { return false; }
    ZtResult flush() override { return ZtResult(); }

    // A refusal and an unknown item both come back as an empty string, so a caller cannot tell
    // them from an item whose name is empty.
    ZtString get_name(const ZtDbItemKey* key) const override {
        switch (real_plan.next()) {
        case Plan::raise:
            throw Fault();
        case Plan::refuse:
            return ZtString();
        default: {
            const auto found = store.items.find(id_of(key));
            return found == store.items.end() ? ZtString() : ZtString(found->second.name.c_str());
        }
        }
    }
    ZtResult set_name(const ZtDbItemKey* key, const ZtString& name) override {
        switch (real_plan.next()) {
        case Plan::raise:
            throw Fault();
        case Plan::refuse:
            return result(ZtResult::FAILED);
        default: {
            const auto found = store.items.find(id_of(key));
            // Reachable although the table holds the key: after a table assignment two tables
            // carry the same ids, and one of them may have deleted the item.
            if (found == store.items.end()) {
                return result(ZtResult::NOT_FOUND);
            }
            found->second.name = name.c_str();
            return ZtResult();
        }
        }
    }
    ZtResult get_object(const ZtDbItemKey* key, ZtObject*& object) const override {
        switch (real_plan.next()) {
        case Plan::raise:
            throw Fault();
        case Plan::refuse:
            if (real_plan.object_on_refusal) {
                // Hands out an object together with a failure. Somebody still has to delete it, or
                // live_objects stays above zero and check fails.
                object = new Object(-1);
            }
            return result(ZtResult::FAILED);
        default: {
            const auto found = store.items.find(id_of(key));
            if (found == store.items.end()) {
                // The object parameter is left as the caller set it, so the caller must have set
                // it to null itself.
                return result(ZtResult::NOT_FOUND);
            }
            object = new Object(found->second.payload);
            return ZtResult();
        }
        }
    }
    ZtResult delete_object(const ZtDbItemKey* key) override {
        switch (real_plan.next()) {
        case Plan::raise:
            throw Fault();
        case Plan::refuse:
            return result(ZtResult::FAILED);
        default:
            // map::erase gives the number of items removed, 1 or 0, so a second deletion of the
            // same id answers NOT_FOUND.
            return store.items.erase(id_of(key)) == 1 ? ZtResult() : result(ZtResult::NOT_FOUND);
        }
    }
    ZtResult replace_object(const ZtDbItemKey* key, const ZtObject& object) override {
        switch (real_plan.next()) {
        case Plan::raise:
            throw Fault();
        case Plan::refuse:
            return result(ZtResult::FAILED);
        default: {
            const auto found = store.items.find(id_of(key));
            if (found == store.items.end()) {
                return result(ZtResult::NOT_FOUND);
            }
            found->second.payload = static_cast<const Object&>(object).payload();
            return ZtResult();
        }
        }
    }
    // The caller owns the key that comes back in new_key. A key can arrive with a failure, and a
    // success can arrive without a key, so neither the result nor the pointer is enough on its
    // own.
    ZtResult append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                           ZtDbItemKey* table_key) override {
        (void)table_key;
        switch (real_plan.next()) {
        case Plan::raise:
            throw Fault();
        case Plan::refuse:
            if (real_plan.key_on_refusal) {
                // Takes an id from the counter but stores no item. The model has to advance its
                // next_id in the same case, or later ids would differ.
                new_key = new Key(store.next_id++);
            }
            return result(ZtResult::FAILED);
        default: {
            const int id = store.next_id++;
            store.items[id].payload = static_cast<const Object&>(object).payload();
            if (!real_plan.append_without_key) {
                new_key = new Key(id);
            }
            return ZtResult();
        }
        }
    }
    // The transaction calls and the remaining queries do not consult the plan, so they neither
    // fail nor shift the numbering of the calls that do.
    ZtResult begin_transaction() override { return ZtResult(); }
    ZtResult commit_transaction() override { return ZtResult(); }
    ZtResult rollback_transaction() override { return ZtResult(); }
    ZtDbIterator* create_iterator(const ZtDbItemKey*, const ZtDbFilter*) const override {
        return nullptr;
    }
    std::uint64_t n_children(const ZtDbItemKey*) const override { return store.items.size(); }
    ZtDbItemKey* find_key(const ZtDbItemKey*, const ZtString&) const override { return nullptr; }
};

// Makes the constructors and assignment of the base usable here and opens its protected fields to
// the harness, so that check can look at raw slots instead of trusting the public queries.
class Table : public ZtDbObjectTable {
public:
    using ZtDbObjectTable::ZtDbObjectTable;
    using ZtDbObjectTable::operator=;
    bool load_entries() override { return false; }
    const ZtString* get_entry_type() const override { return nullptr; }

    void make_resizable(bool resizable) { resizable_ = resizable; }
    // Replaces the table key without going through the database object. The table owns its key, so
    // the previous one is deleted first.
    void give_table_key(int id) {
        delete table_key_;
        table_key_ = new Key(id);
    }
    // Gives the array itself, not a copy, so check can also read the spare slots between count and
    // capacity.
    const ZtArray<ZtDbItemKey*>& slots() const { return entries_; }
    ZtDbObj* db() const { return db_obj_; }
    bool resizable() const { return resizable_; }
};

// The model of one table: item ids per slot (-1 for an empty slot) and the fields.
struct ModelTable {
    std::vector<int> slots;
    unsigned int active = NO_INDEX;
    unsigned int offset = 0;
    std::string name;
    bool resizable = false;
    // Travels with a table assignment, so a table can lose or gain its database object during a
    // run.
    bool has_db = true;
    int table_key = -1;
};

// The model of the database object with its own copy of the plan.
struct Model {
    // Starts empty like Db::store and must equal it after each step, including the id counter.
    Items store;
    // A separate copy, so each side counts its own calls from zero. If the table makes one call
    // more or fewer than the model before the fault, the fault hits another operation and the
    // results part.
    Plan plan;
    std::vector<ModelTable> tables;

    // A database call of the model; true when it throws (the caller then unwinds).
    Plan::Kind call() { return plan.next(); }
};

// A type of its own, so that the handler for Fault in step catches what the real table lets
// through and not a throw of the model. The operations in step must therefore catch Threw
// themselves.
struct Threw {};

// The model's operations, as the table documents them. Each returns its answer or throws
// Threw where the real one lets a Fault pass.
struct ModelOps {
    Model& m;

    std::string get_name(int id) {
        switch (m.call()) {
        case Plan::raise:
            throw Threw();
        case Plan::refuse:
            return "";
        default: {
            const auto found = m.store.items.find(id);
            return found == m.store.items.end() ? "" : found->second.name;
        }
        }
    }
    // The rules in order: no database object or a bad index fails without any change; the active
    // index is dropped; an empty slot succeeds without a database call; a filled slot is emptied
    // when the item could be deleted.
    bool delete_entry(ModelTable& t, std::uint64_t index) {
        if (!t.has_db || index >= t.slots.size()) {
            return false;
        }
        // Comes before the database call, so the active index stays reset even if the deletion is
        // then refused or throws.
        if (index == t.active) {
            t.active = NO_INDEX;
        }
        const int id = t.slots[index];
        if (id < 0) {
            return true;
        }
        switch (m.call()) {
        case Plan::raise:
            throw Threw();
        case Plan::refuse:
            return false;
        default:
            // If the item is already gone, for example deleted through another table with the same
            // ids, the answer is false and the slot keeps its id.
            if (m.store.items.erase(id) != 1) {
                return false;
            }
            t.slots[index] = -1;
            return true;
        }
    }
    // Deletes first and closes the gap only on success, so a refused or throwing deletion leaves
    // the slot count alone. The table offset is not adjusted, even if it ends up beyond the last
    // slot.
    bool erase_entry(ModelTable& t, std::uint64_t index) {
        if (!delete_entry(t, index)) {
            return false;
        }
        t.slots.erase(t.slots.begin() + static_cast<std::ptrdiff_t>(index));
        // Keeps the active index on the same entry after the shift: with entry 4 active, erasing
        // slot 2 makes it 3. The case of equal indexes is already settled by delete_entry, which
        // reset it.
        if (t.active != NO_INDEX && t.active > index) {
            --t.active;
        }
        return true;
    }
};

struct Harness {
    // Declared before the tables because they hold its address; members are destroyed in reverse
    // order, so the tables go first.
    Db db;
    std::vector<Table> tables;
    Model model;

    explicit Harness(int n) : tables(), model() {
        // Reserving keeps emplace_back from moving tables to a new block. A copy-constructed table
        // takes over nothing, as operation 24 checks, so the state must stay in place.
        tables.reserve(static_cast<std::size_t>(n));
        // The third table has no database object: every operation that needs one fails.
        for (int i = 0; i < n; ++i) {
            tables.emplace_back(i == 2 ? nullptr : &db);
            model.tables.emplace_back();
            model.tables.back().has_db = i != 2;
        }
    }

    // Compares the whole state after a step, also one that ended in a throw, so a fault may leave
    // behind no more than the model says.
    void check() const {
        FUZZ_CHECK(db.store == model.store);
        // Holds addresses, not ids: two tables may contain equal ids after an assignment, but each
        // must own its own key objects.
        std::set<const ZtDbItemKey*> seen;
        long held = 0;
        for (std::size_t t = 0; t < tables.size(); ++t) {
            const Table& real = tables[t];
            const ModelTable& expected = model.tables[t];
            const ZtArray<ZtDbItemKey*>& slots = real.slots();
            FUZZ_CHECK(slots.count() <= slots.capacity());
            FUZZ_CHECK(real.size() == expected.slots.size());
            // Runs to the capacity instead of the count, to reach the spare slots, which must be
            // null.
            for (std::uint64_t i = 0; i < slots.capacity(); ++i) {
                const ZtDbItemKey* key = slots.data()[i];
                if (i >= slots.count()) {
                    FUZZ_CHECK(key == nullptr);
                    continue;
                }
                FUZZ_CHECK(id_of(key) == expected.slots[i]);
                if (key != nullptr) {
                    // insert reports false for an address that is already in the set, meaning that
                    // two slots would delete the same key.
                    FUZZ_CHECK(seen.insert(key).second);
                    ++held;
                }
            }
            FUZZ_CHECK(id_of(real.get_table_key()) == expected.table_key);
            if (real.get_table_key() != nullptr) {
                FUZZ_CHECK(seen.insert(real.get_table_key()).second);
                ++held;
            }
            FUZZ_CHECK(real.get_active_entry_index() == expected.active);
            FUZZ_CHECK(real.get_variable_table_offset() == expected.offset);
            FUZZ_CHECK(expected.name == real.get_name().c_str());
            FUZZ_CHECK(real.resizable() == expected.resizable);
            FUZZ_CHECK((real.db() != nullptr) == expected.has_db);
        }
        // With the addresses known to be distinct, equality means that no key outlives its place
        // in a table. Temporary keys, such as the probe of operation 17, must be destroyed before
        // this runs.
        FUZZ_CHECK(live_keys == held);
        FUZZ_CHECK(live_objects == 0);
    }
};

// Entry indexes worth trying: valid ones, the first invalid ones and the extremes.
unsigned int pick_index(FuzzedDataProvider& data, std::uint64_t size) {
    // Four of the eight values, 4 to 7, lead to a valid index when there is one; the others aim at
    // the edges.
    switch (data.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return static_cast<unsigned int>(size);
    case 1:
        return static_cast<unsigned int>(size + 1);
    case 2:
        return NO_INDEX;
    case 3:
        return 0xFFFFFFFFU;
    default:
        // With size 0 the expression size - 1 would wrap around, so 0 is given, which is then
        // itself the first invalid index.
        return size == 0 ? 0
                         : data.ConsumeIntegralInRange<unsigned int>(
                               0, static_cast<unsigned int>(size - 1));
    }
}

// The list is short so that duplicate names are frequent, which exercises the rule that the first
// match wins. The empty name matters too, because a refused get_name also yields an empty string.
std::string pick_name(FuzzedDataProvider& data) {
    static const char* const names[] = {"", "a", "b", "alpha",
                                        "a-name-long-enough-to-live-on-the-heap"};
    return names[data.ConsumeIntegralInRange<int>(0, 4)];
}

// The dump the model expects, with get_name and get_object answered by the model.
std::string model_dump(ModelOps& ops, const ModelTable& t, int level, bool flag, int indent) {
    std::ostringstream out;
    // Nothing is printed and no database call is made at level 1 or below.
    if (level <= 1) {
        return "";
    }
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    const std::string field(static_cast<std::size_t>(indent + 2), ' ');
    const std::string entry(static_cast<std::size_t>(indent + 4), ' ');
    out << pad << "ZtDbObjectTable\n";
    out << field << "Table Name   : " << t.name << "\n";
    out << field << "Resizable    : " << (t.resizable ? 1 : 0) << "\n";
    out << field << "Active index : " << t.active << "\n";
    out << field << "Entries      : " << t.slots.size() << "\n";
    std::string name;
    try {
        for (std::size_t i = 0; i < t.slots.size(); ++i) {
            // Read before the line is written, so a throw here leaves no partial line for this
            // slot. Empty slots, and tables without a database object, get a line with an empty
            // name and cost no call.
            name = (t.has_db && t.slots[i] >= 0) ? ops.get_name(t.slots[i]) : "";
            out << entry << i << ".   " << name << "\n";
            // Level 3 alone prints the objects; level 4 gives the same text as level 2.
            if (level == 3 && t.has_db && t.slots[i] >= 0) {
                const Plan::Kind kind = ops.m.call();
                if (kind == Plan::raise) {
                    throw Threw();
                }
                const auto found = ops.m.store.items.find(t.slots[i]);
                if (kind == Plan::refuse) {
                    // The dump prints whatever object was handed out, even with a failure, which
                    // is why payload -1 can appear in the text.
                    if (ops.m.plan.object_on_refusal) {
                        out << entry << "object -1" << (flag ? " flag" : "") << "\n";
                    }
                } else if (found != ops.m.store.items.end()) {
                    out << entry << "object " << found->second.payload << (flag ? " flag" : "")
                        << "\n";
                }
            }
        }
    } catch (const Threw&) {
        // Keeps the text written so far and adds a mark; operation 19 adds the same mark when the
        // real dump throws, so both the place of the throw and the output before it are compared.
        return out.str() + "<threw>";
    }
    return out.str();
}

// Runs one operation: draws a table and a fault plan, applies the operation to the model for the
// expected answer, applies it to the real table, then compares answers, throws, reports and the
// whole state. Once the input is used up, further draws give the low end of their range, so a step
// can still finish.
void step(FuzzedDataProvider& data, Harness& h) {
    const std::size_t which = data.ConsumeIntegralInRange<std::size_t>(0, h.tables.size() - 1);
    Table& real = h.tables[which];
    ModelTable& t = h.model.tables[which];
    ModelOps ops{h.model};

    // The fault of this step, the same in the real database object and in the model.
    Plan plan;
    plan.kind = static_cast<Plan::Kind>(data.ConsumeIntegralInRange<int>(0, 2));
    // A small range, since many operations make few calls. A number beyond the calls actually made
    // simply means that the fault does not happen in this step.
    plan.fault_at = plan.kind == Plan::none ? -1 : data.ConsumeIntegralInRange<long>(1, 6);
    plan.key_on_refusal = data.ConsumeBool();
    plan.object_on_refusal = data.ConsumeBool();
    // One value in eight, so most successful appends do fill a slot and give the other operations
    // something to work on.
    plan.append_without_key = data.ConsumeIntegralInRange<int>(0, 7) == 0;
    // Both copies start with zero calls, which is what keeps the two sequences of calls in step.
    real_plan = plan;
    h.model.plan = plan;

    const int reports_before = reports;
    int expected_reports = 0;
    bool real_threw = false;
    bool model_threw = false;
    const int op = data.ConsumeIntegralInRange<int>(0, 27);
    if (trace) {
        std::fprintf(stderr, "table %zu op %d fault %d at %ld\n", which, op, plan.kind,
                     plan.fault_at);
    }
    try {
        switch (op) {
        case 0: { // append_entry
            const int payload = data.ConsumeIntegralInRange<int>(0, 99);
            bool expected = false;
            try {
                // Without resizability or a database object the append is refused up front, and no
                // call is counted.
                if (t.resizable && t.has_db) {
                    switch (h.model.call()) {
                    case Plan::raise:
                        model_threw = true;
                        break;
                    case Plan::refuse:
                        if (plan.key_on_refusal) {
                            // Mirrors Db::append_object: the id is used up although no slot and no
                            // item appear, and the key that came back has to be deleted by the
                            // table.
                            ++h.model.store.next_id;
                        }
                        break;
                    default: {
                        const int id = h.model.store.next_id++;
                        h.model.store.items[id].payload = payload;
                        // The item stays in the store either way; the slot and the true answer
                        // depend on a key having come back.
                        if (!plan.append_without_key) {
                            t.slots.push_back(id);
                            expected = true;
                        }
                    }
                    }
                }
            } catch (const Threw&) {
                model_threw = true;
            }
            const Object object(payload);
            // If this throws, the comparison of the answer is skipped and control goes to the
            // handler for Fault at the end of step, where model_threw decides whether the throw
            // was expected.
            const bool answer = real.append_entry(object);
            FUZZ_CHECK(answer == expected);
            break;
        }
        case 1:
        case 2:
        case 3: { // delete_entry, erase_entry, remove_entry
            const unsigned int index = pick_index(data, t.slots.size());
            bool expected = false;
            try {
                // Operations 2 and 3 share one model because remove_entry has to behave exactly
                // like erase_entry.
                expected = op == 1 ? ops.delete_entry(t, index) : ops.erase_entry(t, index);
            } catch (const Threw&) {
                model_threw = true;
            }
            const bool answer = op == 1   ? real.delete_entry(index)
                                : op == 2 ? real.erase_entry(index)
                                          : real.remove_entry(index);
            FUZZ_CHECK(answer == expected);
            break;
        }
        case 4:
        case 5: { // rename_entry, replace_entry
            const unsigned int index = pick_index(data, t.slots.size());
            const std::string name = pick_name(data);
            // Name and payload are both drawn whichever operation runs, so an input keeps its
            // meaning after this point for 4 and 5 alike.
            const int payload = data.ConsumeIntegralInRange<int>(0, 99);
            bool expected = false;
            if (index < t.slots.size() && t.has_db && t.slots[index] >= 0) {
                switch (h.model.call()) {
                case Plan::raise:
                    model_threw = true;
                    break;
                case Plan::refuse:
                    break;
                default: {
                    const auto found = h.model.store.items.find(t.slots[index]);
                    if (found != h.model.store.items.end()) {
                        if (op == 4) {
                            found->second.name = name;
                        } else {
                            found->second.payload = payload;
                        }
                        expected = true;
                    }
                }
                }
            }
            const Object object(payload);
            const bool answer = op == 4 ? real.rename_entry(index, ZtString(name.c_str()))
                                        : real.replace_entry(index, object);
            FUZZ_CHECK(answer == expected);
            break;
        }
        case 6: { // resize
            std::uint64_t count = 0;
            switch (data.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                count = 0;
                break;
            case 1:
                // A count for which no array can be allocated; the table must pass on the
                // exception and stay unchanged.
                count = UINT64_MAX;
                break;
            default:
                count = data.ConsumeIntegralInRange<std::uint64_t>(0, t.slots.size() + 6);
            }
            try {
                if (count == 0) {
                    // Answers are ignored, so a refused deletion still loses its slot while the
                    // item stays in the store. A throw skips the clear: the slots handled before
                    // it are empty and the count is unchanged.
                    for (std::size_t i = 0; i < t.slots.size(); ++i) {
                        ops.delete_entry(t, i);
                    }
                    t.slots.clear();
                } else if (count < t.slots.size()) {
                    // Goes from the last slot down to count, so an erase does not shift slots
                    // still to be visited. A refused erase leaves its slot, so the table can stay
                    // longer than asked: five filled slots, count 3 and a refusal at the first
                    // call leave the former slots 0, 1, 2 and 4.
                    for (std::uint64_t i = t.slots.size(); i-- > count;) {
                        ops.erase_entry(t, i);
                    }
                } else if (count > t.slots.size()) {
                    if (count > (UINT64_MAX >> 4)) {
                        model_threw = true; // no such block can be addressed
                    } else {
                        // New slots are empty and need no database call, so growing works without
                        // a database object and whether or not the table is resizable.
                        t.slots.resize(count, -1);
                    }
                }
            } catch (const Threw&) {
                model_threw = true;
            }
            try {
                // The answer must test as false even when the resize succeeded, so it cannot be
                // used to detect success.
                FUZZ_CHECK(!real.resize(count));
            } catch (const std::bad_array_new_length&) {
                FUZZ_CHECK(count == UINT64_MAX);
                real_threw = true;
            }
            break;
        }
        case 7:
        case 8: { // set_name, both forms
            const std::string name = pick_name(data);
            // Set before the database call, so the table keeps the new name even if the database
            // object refuses it or throws.
            t.name = name;
            // Without a table key or a database object there is nothing to pass on, and setting
            // the name counts as success.
            bool expected = true;
            if (t.table_key >= 0 && t.has_db) {
                switch (h.model.call()) {
                case Plan::raise:
                    model_threw = true;
                    break;
                case Plan::refuse:
                    expected = false;
                    break;
                default: {
                    const auto found = h.model.store.items.find(t.table_key);
                    expected = found != h.model.store.items.end();
                    if (expected) {
                        found->second.name = name;
                    }
                }
                }
            }
            const bool answer =
                op == 7 ? real.set_name(ZtString(name.c_str())) : real.set_name(name.c_str());
            FUZZ_CHECK(answer == expected);
            break;
        }
        case 9: { // get_index_by_name, both forms
            const std::string name = pick_name(data);
            unsigned int expected = NO_INDEX;
            try {
                if (t.has_db) {
                    for (std::size_t i = 0; i < t.slots.size(); ++i) {
                        // Stops at the first match, so later slots cost no calls. A refused read
                        // gives an empty string and therefore matches a search for the empty name.
                        if (t.slots[i] >= 0 && ops.get_name(t.slots[i]) == name) {
                            expected = static_cast<unsigned int>(i);
                            break;
                        }
                    }
                }
            } catch (const Threw&) {
                model_threw = true;
            }
            const unsigned int answer = data.ConsumeBool()
                                            ? real.get_index_by_name(name.c_str())
                                            : real.get_index_by_name(ZtString(name.c_str()));
            FUZZ_CHECK(answer == expected);
            break;
        }
        case 10: { // get_name_by_index
            const unsigned int index = pick_index(data, t.slots.size());
            std::string expected;
            bool found = false;
            try {
                if (index < t.slots.size() && t.has_db && t.slots[index] >= 0) {
                    expected = ops.get_name(t.slots[index]);
                    // True even if the read was refused: get_name has no way to report that, so
                    // the answer is true with an empty name.
                    found = true;
                }
            } catch (const Threw&) {
                model_threw = true;
            }
            // Starts with text so that the check below proves the table clears the name when the
            // index is invalid or the slot is empty.
            ZtString name("previous");
            const bool answer = real.get_name_by_index(index, name);
            FUZZ_CHECK(answer == found);
            FUZZ_CHECK(expected == name.c_str());
            break;
        }
        case 11: { // get_entry
            const unsigned int index = pick_index(data, t.slots.size());
            bool expected = false;
            // Kept apart from -1, which is the payload of an object that came with a refusal; in
            // that case the answer is false but the caller still receives the object.
            int expected_payload = -2; // no object
            if (index < t.slots.size() && t.has_db && t.slots[index] >= 0) {
                switch (h.model.call()) {
                case Plan::raise:
                    model_threw = true;
                    break;
                case Plan::refuse:
                    expected_payload = plan.object_on_refusal ? -1 : -2;
                    break;
                default: {
                    const auto found = h.model.store.items.find(t.slots[index]);
                    if (found != h.model.store.items.end()) {
                        expected = true;
                        expected_payload = found->second.payload;
                    }
                }
                }
            }
            // An arbitrary non-null value: if get_entry left it alone, the checks and the delete
            // below would work on a pointer that is no object.
            ZtObject* object = reinterpret_cast<ZtObject*>(&object); // not null beforehand
            bool answer = false;
            try {
                answer = real.get_entry(index, object);
            } catch (...) {
                // Even when the call throws, the pointer must have been set to null. The rethrow
                // lets the handler at the end of step record the fault.
                FUZZ_CHECK(object == nullptr);
                throw;
            }
            FUZZ_CHECK(answer == expected);
            FUZZ_CHECK((object == nullptr ? -2 : static_cast<Object*>(object)->payload()) ==
                       expected_payload);
            // The caller owns the object, also after a false answer; deleting null does nothing.
            delete object;
            break;
        }
        case 12: { // list_by_name
            // Without a database object the list must come back untouched, so the entry put in
            // beforehand is expected to survive; otherwise the list is cleared first.
            std::vector<std::string> expected = {"kept"};
            bool expected_answer = false;
            if (t.has_db) {
                expected_answer = true;
                expected.clear();
                try {
                    for (const int id : t.slots) {
                        if (id >= 0) {
                            expected.push_back(ops.get_name(id));
                        }
                    }
                } catch (const Threw&) {
                    model_threw = true;
                }
            }
            ZtArray<ZtString> names;
            names.append("kept");
            bool answer = false;
            // Caught here and not at the end of step, because the list has to be examined after a
            // throw: a fault at the third filled slot must leave the first two names.
            try {
                answer = real.list_by_name(names);
            } catch (const Fault&) {
                real_threw = true;
            }
            // Thrown or not, the names appended so far are there.
            FUZZ_CHECK(real_threw || answer == expected_answer);
            FUZZ_CHECK(names.count() == expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                FUZZ_CHECK(expected[i] == names.data()[i].c_str());
            }
            break;
        }
        case 13: { // list_by_valid_indices and n_valid_entries
            ZtArray<unsigned int> indices;
            // An old entry that must be gone afterwards, since this list is replaced and not
            // extended, with or without a database object.
            indices.append(12345);
            real.list_by_valid_indices(indices);
            std::vector<unsigned int> expected;
            for (std::size_t i = 0; i < t.slots.size(); ++i) {
                if (t.slots[i] >= 0) {
                    expected.push_back(static_cast<unsigned int>(i));
                }
            }
            FUZZ_CHECK(indices.count() == expected.size());
            // An empty result must also have given up its storage, not just have a count of zero.
            FUZZ_CHECK(expected.empty() == (indices.capacity() == 0));
            for (std::size_t i = 0; i < expected.size(); ++i) {
                FUZZ_CHECK(indices.data()[i] == expected[i]);
            }
            FUZZ_CHECK(real.n_valid_entries() == expected.size());
            break;
        }
        case 14: { // set_active_entry, reset_active_entry
            const unsigned int index = pick_index(data, t.slots.size());
            if (data.ConsumeBool()) {
                // An empty slot may be made active, as the index alone decides; a rejected index
                // leaves the previous choice in place.
                const bool expected = index < t.slots.size() && index != NO_INDEX;
                if (expected) {
                    t.active = index;
                }
                FUZZ_CHECK(real.set_active_entry(index) == expected);
            } else {
                t.active = NO_INDEX;
                FUZZ_CHECK(real.reset_active_entry());
            }
            break;
        }
        case 15: { // set_variable_table_offset
            // Adding 1 to the size lets the ordinary draws reach the slot count itself, which is a
            // valid offset: with 3 slots, 0 to 3 are accepted and 4 is not.
            const unsigned int offset = pick_index(data, t.slots.size() + 1);
            const bool expected = offset <= t.slots.size();
            if (expected) {
                t.offset = offset;
            }
            FUZZ_CHECK(real.set_variable_table_offset(offset) == expected);
            break;
        }
        case 16: { // queries by index
            const unsigned int index = pick_index(data, t.slots.size());
            const bool valid = index < t.slots.size();
            FUZZ_CHECK(real.is_index_valid(index) == valid);
            FUZZ_CHECK(real.is_entry_valid(index) == (valid && t.slots[index] >= 0));
            // An invalid index and an empty slot both give a null key, so callers need
            // is_index_valid to tell them apart.
            FUZZ_CHECK(id_of(real.get_itemkey_by_index(index)) == (valid ? t.slots[index] : -1));
            break;
        }
        case 17: { // get_index_by_itemkey, by a key of this or another table, or null
            // The upper end is the id that has not been handed out yet, so no slot can match it;
            // -1 selects the null key.
            const int id = data.ConsumeIntegralInRange<int>(-1, h.model.store.next_id);
            unsigned int expected = NO_INDEX;
            if (id >= 0) {
                for (std::size_t i = 0; i < t.slots.size(); ++i) {
                    if (t.slots[i] == id) {
                        expected = static_cast<unsigned int>(i);
                        break;
                    }
                }
            }
            // A separate object with the same id, so the search has to compare with same_key and
            // not by address.
            const Key probe(id);
            FUZZ_CHECK(real.get_index_by_itemkey(id < 0 ? nullptr : &probe) == expected);
            break;
        }
        case 18: { // table assignment, to itself too
            const std::size_t from =
                data.ConsumeIntegralInRange<std::size_t>(0, h.tables.size() - 1);
            const ModelTable& source = h.model.tables[from];
            // Assigning a table to itself must change nothing and make no clones, so no fault is
            // expected either.
            if (from != which) {
                // Clones of the table key and of every stored key are made first.
                long clones = source.table_key >= 0 ? 1 : 0;
                for (const int id : source.slots) {
                    clones += id >= 0 ? 1 : 0;
                }
                // Either kind of fault makes a clone throw. With a table key and three filled
                // slots there are 4 clones: a fault at call 4 throws and leaves the target as it
                // was, one at call 5 is not reached.
                if (plan.kind != Plan::none && plan.fault_at <= clones) {
                    model_threw = true;
                } else {
                    // Takes everything, including the database object and resizability. Both
                    // tables then refer to the same items through keys of their own, so deleting
                    // an item through one leaves an id without an item in the other.
                    t = source;
                }
            }
            real = h.tables[from];
            break;
        }
        case 19: { // the dump, at every level
            const int level = data.ConsumeIntegralInRange<int>(-1, 4);
            const bool flag = data.ConsumeBool();
            const int indent = data.ConsumeIntegralInRange<int>(0, 4);
            const std::string expected = model_dump(ops, t, level, flag, indent);
            std::ostringstream text;
            ZtJournal journal(text);
            try {
                real.debug(journal, level, flag, indent);
            } catch (const Fault&) {
                // Goes after the text already written, as in model_dump. Both sides handle the
                // throw locally, so neither flag is set.
                text << "<threw>";
            }
            FUZZ_CHECK(text.str() == expected);
            break;
        }
        case 20:
        case 21: { // the iterator: a full walk, then steps beyond both ends
            const std::uint64_t n = t.slots.size();
            ZtConstDbObjectTableIterator it = real.begin();
            const ZtConstDbObjectTableIterator end = real.end();
            // The end iterator answers index 0, while one that walked there answers the slot
            // count, as checked after the loop; still the two compare equal.
            FUZZ_CHECK(end.current_table_index() == 0);
            for (std::uint64_t i = 0; i < n; ++i) {
                FUZZ_CHECK(it != end);
                FUZZ_CHECK(it.current_table_index() == i);
                FUZZ_CHECK(id_of(*it) == t.slots[i]);
                ++it;
            }
            FUZZ_CHECK(it == end);
            FUZZ_CHECK(it.current_table_index() == n);
            FUZZ_CHECK(*it == nullptr); // reported
            ++it;                       // reported: past the end
            // Shows that the reported step before it did move the iterator, since one step back
            // lands on the end again.
            it -= 1;                    // back on the end: not reported
            FUZZ_CHECK(it == end);
            ZtConstDbObjectTableIterator first = real.begin();
            --first; // from the first slot: not reported
            FUZZ_CHECK(first.current_table_index() == 0xFFFFFFFFU);
            --first; // from before it: reported
            // The reported step also moved, to two places before the first slot, so adding 2
            // returns to the beginning.
            first += 2;
            FUZZ_CHECK(first == real.begin());
            // The dereference at the end, the step past the end and the second step before the
            // beginning.
            expected_reports = 3;
            if (op == 21 && n > 0) {
                // A change of the slot count makes earlier iterators stale.
                const ZtConstDbObjectTableIterator stale = real.end();
                // Growing by one empty slot makes no database call, so the fault plan of this step
                // cannot interfere.
                t.slots.push_back(-1);
                real.resize(n + 1);
                (void)(stale == real.end()); // reported
                ++expected_reports;
            }
            break;
        }
        case 22: { // make resizable or not
            // Among the operations that change slots, append_entry alone depends on this; resizing
            // and erasing work either way.
            t.resizable = data.ConsumeBool();
            real.make_resizable(t.resizable);
            break;
        }
        case 23: { // give a table key for a new item of the database object
            const int id = h.model.store.next_id++;
            h.model.store.items[id].name = "table";
            // Both stores are changed directly, without the plan. The id comes from the model and
            // is valid for the real store because check keeps the two counters equal.
            h.db.store.next_id++;
            h.db.store.items[id].name = "table";
            t.table_key = id;
            real.give_table_key(id);
            break;
        }
        case 24: { // a table built by the protected copy constructor takes nothing
            // A derived class is used so that the copy constructor runs for a base part, as it
            // would for a further subclass.
            struct Copy : Table {
                explicit Copy(const Table& other) : Table(other) {}
            };
            const Copy copy(real);
            FUZZ_CHECK(copy.size() == 0 && copy.db() == nullptr &&
                       copy.get_name().c_str()[0] == '\0' && copy.get_table_key() == nullptr &&
                       copy.get_active_entry_index() == NO_INDEX);
            break;
        }
        // Takes operations 25 to 27, so this harmless check is drawn more often than the single
        // ones.
        default: { // n_valid_entries, size and the name by reference
            long valid = 0;
            for (const int id : t.slots) {
                valid += id >= 0 ? 1 : 0;
            }
            FUZZ_CHECK(real.n_valid_entries() == static_cast<std::uint64_t>(valid));
            FUZZ_CHECK(real.size() == t.slots.size());
            // The cast to const selects the const form of get_name.
            FUZZ_CHECK(t.name == static_cast<const Table&>(real).get_name().c_str());
            break;
        }
        }
    } catch (const Fault&) {
        real_threw = true;
    }
    // Fails both when a fault was swallowed by the table and when the table threw without the
    // model expecting it.
    FUZZ_CHECK(real_threw == model_threw);
    // Zero for all operations but the iterator ones, so an unexpected assertion anywhere else is a
    // divergence too.
    FUZZ_CHECK(reports - reports_before == expected_reports);
    // Clears the fault before the state is read, so nothing that runs between steps, such as the
    // final destruction of the tables, can meet a leftover one.
    real_plan = Plan();
    h.check();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    kor_assertion_handler = count_report;
    {
        // The table without a database object exists in runs that draw three tables.
        Harness h(data.ConsumeIntegralInRange<int>(1, 3));
        int steps = 0;
        // The limit of 48 steps bounds the time one input can take, since check walks all slots of
        // all tables after each step.
        while (data.remaining_bytes() > 0 && steps++ < 48) {
            step(data, h);
        }
    }
    // Runs after the inner block has destroyed the harness, so keys and objects that the table
    // destructors fail to release are found here.
    FUZZ_CHECK(live_keys == 0);
    FUZZ_CHECK(live_objects == 0);
    kor_assertion_handler = nullptr;
    return 0;
}
