/*
 * Answers database calls from an in-memory map of items while keeping a record of them. A database
 * operation first passes through begin_call, which records it, counts it and tests it against the
 * configured faults; only then does the operation look at or change the items. Setup methods
 * bypass that step, so they leave no record and cannot be refused. Keys made here receive the same
 * ledger as the object, which puts calls and key events in one sequence.
 */
#include "ztdbrecordingdbobj_i.h"

#include "ztdbrecordingfailure_i.h"
#include "ztdbrecordingobject_i.h"

#include <climits>
#include <utility>

namespace {
// Wildcard for Fault::key_id. Item ids start at 0, so it cannot be mistaken for an item made by
// add_item.
constexpr int kAnyKey = -1;
constexpr int kNoRecordingKey = INT_MIN; // null, or a key of another class
} // namespace

ZtDbRecordingDbObj::ZtDbRecordingDbObj() : ledger_(std::make_shared<ZtDbRecordingLedger>()) {}

ZtDbRecordingDbObj::~ZtDbRecordingDbObj() = default;

// Setting up.

int ZtDbRecordingDbObj::add_item(const std::string& name, const std::string& payload) {
    // Ids only go up and are not reused after a deletion: add 0 and 1, delete 1, and the next item
    // is 2. A key left over from a deleted item therefore cannot reach a newer one.
    const int id = next_id_++;
    items_[id] = Item{name, payload};
    return id;
}

ZtDbItemKey* ZtDbRecordingDbObj::add_item_key(const std::string& name, const std::string& payload) {
    return make_key(add_item(name, payload));
}

ZtDbItemKey* ZtDbRecordingDbObj::make_key(int id) const {
    return new ZtDbRecordingItemKey(id, ledger_);
}

std::string ZtDbRecordingDbObj::name_of(int id) const {
    const auto it = items_.find(id);
    return it != items_.end() ? it->second.name : std::string();
}

std::string ZtDbRecordingDbObj::payload_of(int id) const {
    const auto it = items_.find(id);
    return it != items_.end() ? it->second.payload : std::string();
}

// Faults.

void ZtDbRecordingDbObj::refuse(const std::string& op, int nth) {
    // Faults accumulate until clear_faults. The ordinal is compared with counters that clear_calls
    // does not reset, so after two flush calls it takes refuse("flush", 3) to hit the next one.
    faults_.push_back(Fault{op, nth, kAnyKey, false});
}

void ZtDbRecordingDbObj::refuse_for_key(const std::string& op, int id) {
    // With nth 0 the key alone decides. It matches only operations that pass their key to
    // begin_call; append_object does not, so its table key cannot trigger this.
    faults_.push_back(Fault{op, 0, id, false});
}

void ZtDbRecordingDbObj::throw_on(const std::string& op, int nth) {
    faults_.push_back(Fault{op, nth, kAnyKey, true});
}

void ZtDbRecordingDbObj::refuse_call(int n) {
    // An empty op makes begin_call compare n with the count over all operations. Passing 0 refuses
    // every call.
    faults_.push_back(Fault{std::string(), n, kAnyKey, false});
}

void ZtDbRecordingDbObj::throw_on_call(int n) {
    faults_.push_back(Fault{std::string(), n, kAnyKey, true});
}

ZtDbRecordingDbObj::Answer ZtDbRecordingDbObj::begin_call(const std::string& op,
                                                          const std::string& args,
                                                          const ZtDbItemKey* key) const {
    // Recording comes before the fault check, so a call that throws still appears in the ledger.
    ledger_->record(args.empty() ? op : op + " " + args);
    const int call = ++n_calls_;
    const int op_call = ++calls_per_op_[op];
    bool refused = false;
    for (const Fault& fault : faults_) {
        const bool op_matches = fault.op.empty() || fault.op == op;
        // For flush, get_name, flush, the last call has call 3 and op_call 2, so refuse("flush",
        // 2) and refuse_call(3) both match it.
        const int ordinal = fault.op.empty() ? call : op_call;
        const bool call_matches = fault.nth == 0 || fault.nth == ordinal;
        const bool key_matches = fault.key_id == kAnyKey || fault.key_id == id_of(key);
        if (op_matches && call_matches && key_matches) {
            if (fault.throws) {
                throw ZtDbRecordingFailure(op);
            }
            // The loop continues after a refusal, so a matching throw fault wins even when it was
            // added later.
            refused = true;
        }
    }
    return refused ? Answer::refuse : Answer::carry_out;
}

ZtResult ZtDbRecordingDbObj::result(ZtResult::CodeID code) {
    ZtResult answer;
    answer.set_code(code);
    return answer;
}

ZtResult ZtDbRecordingDbObj::refusal() const {
    return result(refusal_code_);
}

int ZtDbRecordingDbObj::id_of(const ZtDbItemKey* key) {
    // dynamic_cast yields null for a null key as well as for another class, so both get an id that
    // add_item never assigns and lookups miss.
    const auto* recording = dynamic_cast<const ZtDbRecordingItemKey*>(key);
    return recording != nullptr ? recording->id() : kNoRecordingKey;
}

// The pointer goes into the map and stays valid while other items are added or removed, but not
// once this item is erased.
ZtDbRecordingDbObj::Item* ZtDbRecordingDbObj::find(const ZtDbItemKey* key) {
    const auto it = items_.find(id_of(key));
    return it != items_.end() ? &it->second : nullptr;
}

const ZtDbRecordingDbObj::Item* ZtDbRecordingDbObj::find(const ZtDbItemKey* key) const {
    const auto it = items_.find(id_of(key));
    return it != items_.end() ? &it->second : nullptr;
}

// The database object.

const ZtDbDBKey* ZtDbRecordingDbObj::get_db_key() const {
    (void)begin_call("get_db_key");
    // The answer is null whether or not the call is refused; a throw fault still takes effect.
    return nullptr;
}

bool ZtDbRecordingDbObj::is_read_only() const {
    (void)begin_call("is_read_only");
    return false;
}

ZtResult ZtDbRecordingDbObj::flush() {
    return begin_call("flush") == Answer::refuse ? refusal() : ZtResult();
}

const ZtString* ZtDbRecordingDbObj::get_type_id(const ZtDbItemKey* key) const {
    (void)begin_call("get_type_id", ZtDbRecordingItemKey::describe(key), key);
    return nullptr;
}

bool ZtDbRecordingDbObj::same_type(const ZtDbItemKey* key, const ZtString* type) const {
    (void)type;
    (void)begin_call("same_type", ZtDbRecordingItemKey::describe(key), key);
    return false;
}

void ZtDbRecordingDbObj::get_name(const ZtDbItemKey* key, ZtString& name) const {
    // This overload has its own operation name, so a fault on "get_name" does not touch it and the
    // two are counted separately.
    const Answer answer = begin_call("get_name_into", ZtDbRecordingItemKey::describe(key), key);
    const Item* item = find(key);
    name = answer == Answer::carry_out && item != nullptr ? item->name.c_str() : "";
}

ZtString ZtDbRecordingDbObj::get_name(const ZtDbItemKey* key) const {
    const Answer answer = begin_call("get_name", ZtDbRecordingItemKey::describe(key), key);
    const Item* item = find(key);
    return ZtString(answer == Answer::carry_out && item != nullptr ? item->name.c_str() : "");
}

ZtResult ZtDbRecordingDbObj::set_name(const ZtDbItemKey* key, const char* name) {
    // A null name becomes empty here because a std::string must not be built from a null pointer.
    return rename("set_name_chars", key, name != nullptr ? name : "");
}

ZtResult ZtDbRecordingDbObj::set_name(const ZtDbItemKey* key, const ZtString& name) {
    return rename("set_name", key, name.c_str());
}

ZtResult ZtDbRecordingDbObj::rename(const char* op, const ZtDbItemKey* key,
                                    const std::string& name) {
    // The fault check precedes the lookup, so a refused call on an unknown key answers the refusal
    // code, not NOT_FOUND. An empty name leaves a trailing blank in the record: "set_name 3 ".
    if (begin_call(op, ZtDbRecordingItemKey::describe(key) + " " + name, key) == Answer::refuse) {
        return refusal();
    }
    Item* item = find(key);
    if (item == nullptr) {
        return result(ZtResult::NOT_FOUND);
    }
    item->name = name;
    return ZtResult();
}

ZtDbItemKey* ZtDbRecordingDbObj::parent_key(const ZtDbItemKey* key) const {
    (void)begin_call("parent_key", ZtDbRecordingItemKey::describe(key), key);
    return nullptr;
}

ZtResult ZtDbRecordingDbObj::get_object(const ZtDbItemKey* key, ZtObject*& object) const {
    const Answer answer = begin_call("get_object", ZtDbRecordingItemKey::describe(key), key);
    // Looked up before the refusal is handled, because a refused call may still hand out an object
    // with this payload. Where no object is created, the caller's pointer is left untouched.
    const Item* item = find(key);
    if (answer == Answer::refuse) {
        if (object_on_refusal_) {
            object = new ZtDbRecordingObject(item != nullptr ? item->payload : std::string());
        }
        return refusal();
    }
    if (item == nullptr) {
        return result(ZtResult::NOT_FOUND);
    }
    object = new ZtDbRecordingObject(item->payload);
    return ZtResult();
}

ZtResult ZtDbRecordingDbObj::delete_object(const ZtDbItemKey* key) {
    if (begin_call("delete_object", ZtDbRecordingItemKey::describe(key), key) == Answer::refuse) {
        return refusal();
    }
    // A null or foreign key erases nothing and so ends in NOT_FOUND, like an id already deleted.
    if (items_.erase(id_of(key)) == 0) {
        return result(ZtResult::NOT_FOUND);
    }
    return ZtResult();
}

ZtResult ZtDbRecordingDbObj::replace_object(const ZtDbItemKey* key, const ZtObject& object) {
    // Extracted first because the payload is part of the recorded text.
    const std::string payload = ZtDbRecordingObject::payload_of(object);
    if (begin_call("replace_object", ZtDbRecordingItemKey::describe(key) + " " + payload, key) ==
        Answer::refuse) {
        return refusal();
    }
    Item* item = find(key);
    if (item == nullptr) {
        return result(ZtResult::NOT_FOUND);
    }
    item->payload = payload;
    return ZtResult();
}

ZtResult ZtDbRecordingDbObj::append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                                           ZtDbItemKey* table_key) {
    const std::string payload = ZtDbRecordingObject::payload_of(object);
    if (begin_call("append_object", payload + " " + ZtDbRecordingItemKey::describe(table_key)) ==
        Answer::refuse) {
        if (key_on_refusal_) {
            // The key gets a fresh id with no item behind it, so using it later answers NOT_FOUND.
            // The id is used up and the next item takes the following one.
            new_key = make_key(next_id_++);
        }
        return refusal();
    }
    const int id = add_item(std::string(), payload);
    // The item is stored even when no key is handed back; new_key then keeps the value the caller
    // gave it.
    if (!append_without_key_) {
        new_key = make_key(id);
    }
    return ZtResult();
}

ZtResult ZtDbRecordingDbObj::begin_transaction() {
    return begin_call("begin_transaction") == Answer::refuse ? refusal() : ZtResult();
}

ZtResult ZtDbRecordingDbObj::commit_transaction() {
    return begin_call("commit_transaction") == Answer::refuse ? refusal() : ZtResult();
}

// No copy of the items is taken when a transaction begins, so a rollback is recorded but leaves
// earlier changes in place.
ZtResult ZtDbRecordingDbObj::rollback_transaction() {
    return begin_call("rollback_transaction") == Answer::refuse ? refusal() : ZtResult();
}

ZtDbIterator* ZtDbRecordingDbObj::create_iterator(const ZtDbItemKey* parent,
                                                  const ZtDbFilter* filter) const {
    (void)filter;
    (void)begin_call("create_iterator", ZtDbRecordingItemKey::describe(parent), parent);
    return nullptr;
}

std::uint64_t ZtDbRecordingDbObj::n_children(const ZtDbItemKey* parent) const {
    if (begin_call("n_children", ZtDbRecordingItemKey::describe(parent), parent) ==
        Answer::refuse) {
        return 0;
    }
    // The parent appears in the record and in fault matching but does not narrow the count.
    return items_.size();
}

ZtDbItemKey* ZtDbRecordingDbObj::find_key(const ZtDbItemKey* parent, const ZtString& name) const {
    const std::string text = name.c_str();
    if (begin_call("find_key", ZtDbRecordingItemKey::describe(parent) + " " + text, parent) ==
        Answer::refuse) {
        return nullptr;
    }
    // The map iterates in ascending id order, so if items 1 and 4 share a name, the key is for 1.
    // An empty name matches items added by append_object that were not renamed. The caller owns
    // the new key.
    for (const auto& [id, item] : items_) {
        if (item.name == text) {
            return make_key(id);
        }
    }
    return nullptr;
}
