/// @file
/// ZtDbRecordingDbObj: an in-memory database object for testing tables without a database.
/// Its items have an id, a name and a payload; every call it receives is recorded with its
/// arguments, and a test can make chosen calls refuse or throw.
#ifndef ZTDBRECORDINGDBOBJ_I_H
#define ZTDBRECORDINGDBOBJ_I_H

#include "ztdbprinters_i.h"
#include "ztdbrecordingitemkey_i.h"
#include "ztdbrecordingiterator_i.h"
#include "ztdbrecordingledger_i.h"

#include <ztdbobj_i.h>

#include <map>
#include <memory>
#include <string>
#include <vector>
#include "ztdbrecordingfailure_i.h"
#include "ztdbrecordingobject_i.h"
#include <climits>
#include <utility>

/// Calls are recorded in its ledger as one string each, the operation and then its
/// arguments separated by blanks, keys by their id ("null" when null):
/// @verbatim
///   get_name 3                 get_name_into 3           set_name 3 NewName
///   set_name_chars 3 NewName   get_object 3              delete_object 3
///   replace_object 3 <payload> append_object <payload> <table key>
///   get_type_id 3  same_type 3  parent_key 3  get_db_key  is_read_only  flush
///   begin_transaction  commit_transaction  rollback_transaction
///   create_iterator <parent>  n_children <parent>  find_key <parent> <name>
/// @endverbatim
/// The keys it hands out record into the same ledger ("key 3: destroyed"), so one list
/// shows the order of both. A refused or throwing call is recorded too.
class ZtDbRecordingDbObj : public ZtDbObj {
public:
    ZtDbRecordingDbObj();
    ZtDbRecordingDbObj(const ZtDbRecordingDbObj&) = delete;
    ZtDbRecordingDbObj& operator=(const ZtDbRecordingDbObj&) = delete;
    ~ZtDbRecordingDbObj() override;

    const char* module_name() const override { return "ztdb_testing"; }

    // --- Setting up (not recorded) ---

    /// Adds an item and answers its id: 0, 1, 2 ... in order of creation.
    int add_item(const std::string& name, const std::string& payload = std::string());
    /// Adds an item and answers a new key for it, owned by the caller (place it in a table).
    ZtDbItemKey* add_item_key(const std::string& name, const std::string& payload = std::string());
    ///@{
    /// A new key for `id`, owned by the caller; the item need not exist (a table key).
    ZtDbItemKey* make_key(int id) const;
    bool has_item(int id) const { return items_.count(id) != 0; }
    ///@}
    ///@{
    /// The item's name and payload, "" for an unknown id.
    std::string name_of(int id) const;
    std::string payload_of(int id) const;
    std::size_t n_items() const noexcept { return items_.size(); }
    ///@}

    // --- What happened ---

    /// The calls recorded so far, in order.
    const std::vector<std::string>& calls() const noexcept { return ledger_->calls(); }
    /// Forgets the calls recorded so far.
    void clear_calls() noexcept { ledger_->clear_calls(); }
    /// Calls received by this object so far (keys' own operations excluded).
    int n_calls() const noexcept { return n_calls_; }
    ///@{
    /// Keys of this object's ledger alive now: those it handed out, and their clones.
    int live_keys() const noexcept { return ledger_->live_keys(); }
    const std::shared_ptr<ZtDbRecordingLedger>& ledger() const noexcept { return ledger_; }
    ///@}

    // --- Faults on demand ---
    /// A refused call answers a result with the refusal code (FAILED unless set), an empty
    /// name, null or false, and changes nothing. A throwing call throws ZtDbRecordingFailure
    /// naming the operation, after recording it. `nth` counts the calls of that operation
    /// from 1 (0: every call); `op` is the first word of the recorded call.

    void refuse(const std::string& op, int nth = 0);
    ///@{
    /// Refuses `op` whenever its key is item `id`.
    void refuse_for_key(const std::string& op, int id);
    void throw_on(const std::string& op, int nth = 0);
    ///@}
    ///@{
    /// The n-th call received (counted from 1 over all operations) is refused or throws.
    void refuse_call(int n);
    void throw_on_call(int n);
    void clear_faults() noexcept { faults_.clear(); }
    void set_refusal_code(ZtResult::CodeID code) noexcept { refusal_code_ = code; }
    ///@}

    /// append_object answers ok without handing back a key.
    void set_append_without_key(bool without) noexcept { append_without_key_ = without; }
    /// A refused append_object still hands back a key (which its caller must destroy).
    void set_key_handed_back_on_refusal(bool handed) noexcept { key_on_refusal_ = handed; }
    /// A refused get_object still hands out an object (which its caller must destroy).
    void set_object_handed_out_on_refusal(bool handed) noexcept { object_on_refusal_ = handed; }

    // --- The database object ---

    const ZtDbDBKey* get_db_key() const override;
    bool is_read_only() const override;
    ZtResult flush() override;

    /// Null, as the library's default.
    const ZtString* get_type_id(const ZtDbItemKey* key) const override;
    /// False, as the library's default.
    bool same_type(const ZtDbItemKey* key, const ZtString* type) const override;
    /// The item's name; "" for an unknown item.
    void get_name(const ZtDbItemKey* key, ZtString& name) const override;
    ZtString get_name(const ZtDbItemKey* key) const override;
    /// Renames the item; NOT_FOUND for an unknown item.
    ZtResult set_name(const ZtDbItemKey* key, const char* name) override;
    ZtResult set_name(const ZtDbItemKey* key, const ZtString& name) override;
    /// Null, as the library's default.
    ZtDbItemKey* parent_key(const ZtDbItemKey* key) const override;

    /// A new ZtDbRecordingObject with the item's payload; NOT_FOUND for an unknown item.
    ZtResult get_object(const ZtDbItemKey* key, ZtObject*& object) const override;
    /// Removes the item; the key stays alive. NOT_FOUND for an unknown item.
    ZtResult delete_object(const ZtDbItemKey* key) override;
    /// Takes the payload of `object` (see ZtDbRecordingObject::payload_of).
    ZtResult replace_object(const ZtDbItemKey* key, const ZtObject& object) override;
    /// Adds an item with an empty name and the payload of `object`, and hands back a new key.
    ZtResult append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                           ZtDbItemKey* table_key) override;

    /// Ok, and recorded.
    ZtResult begin_transaction() override;
    ZtResult commit_transaction() override;
    ZtResult rollback_transaction() override;
    /// A new ZtDbRecordingIterator over every item in id order, whatever `parent` (items
    /// have no parent here), filtered by `filter`; null when refused.
    ZtDbIterator* create_iterator(const ZtDbItemKey* parent,
                                  const ZtDbFilter* filter) const override;
    /// The number of items.
    std::uint64_t n_children(const ZtDbItemKey* parent) const override;
    /// A new key for the lowest item named `name`, or null.
    ZtDbItemKey* find_key(const ZtDbItemKey* parent, const ZtString& name) const override;

private:
    struct Item {
        std::string name;
        std::string payload;
    };
    struct Fault {
        std::string op; ///< empty: any operation
        int nth;        ///< 0: every call; otherwise the nth call of op (or of all calls)
        int key_id;     ///< -1: any key
        bool throws;
    };
    enum class Answer { carry_out, refuse };

    /// Records the call, counts it and answers whether to carry it out; throws when asked.
    Answer begin_call(const std::string& op, const std::string& args = std::string(),
                      const ZtDbItemKey* key = nullptr) const;
    ZtResult refusal() const;
    /// Both set_name forms, logged as `op`.
    ZtResult rename(const char* op, const ZtDbItemKey* key, const std::string& name);
    static ZtResult result(ZtResult::CodeID code);
    static int id_of(const ZtDbItemKey* key);
    Item* find(const ZtDbItemKey* key);
    const Item* find(const ZtDbItemKey* key) const;

    std::shared_ptr<ZtDbRecordingLedger> ledger_;
    std::map<int, Item> items_;
    int next_id_ = 0;
    std::vector<Fault> faults_;
    mutable std::map<std::string, int> calls_per_op_;
    mutable int n_calls_ = 0;
    ZtResult::CodeID refusal_code_ = ZtResult::FAILED;
    bool append_without_key_ = false;
    bool key_on_refusal_ = false;
    bool object_on_refusal_ = false;
};

namespace ztdb_testing_detail {
constexpr int kAnyKey = -1;
constexpr int kNoRecordingKey = INT_MIN; ///< null, or a key of another class
} // namespace ztdb_testing_detail

inline ZtDbRecordingDbObj::ZtDbRecordingDbObj()
    : ledger_(std::make_shared<ZtDbRecordingLedger>()) {}

inline ZtDbRecordingDbObj::~ZtDbRecordingDbObj() = default;

/// Setting up.

inline int ZtDbRecordingDbObj::add_item(const std::string& name, const std::string& payload) {
    const int id = next_id_++;
    items_[id] = Item{name, payload};
    return id;
}

inline ZtDbItemKey* ZtDbRecordingDbObj::add_item_key(const std::string& name,
                                                     const std::string& payload) {
    return make_key(add_item(name, payload));
}

inline ZtDbItemKey* ZtDbRecordingDbObj::make_key(int id) const {
    return new ZtDbRecordingItemKey(id, ledger_);
}

inline std::string ZtDbRecordingDbObj::name_of(int id) const {
    const auto it = items_.find(id);
    return it != items_.end() ? it->second.name : std::string();
}

inline std::string ZtDbRecordingDbObj::payload_of(int id) const {
    const auto it = items_.find(id);
    return it != items_.end() ? it->second.payload : std::string();
}

/// Faults.

inline void ZtDbRecordingDbObj::refuse(const std::string& op, int nth) {
    faults_.push_back(Fault{op, nth, ztdb_testing_detail::kAnyKey, false});
}

inline void ZtDbRecordingDbObj::refuse_for_key(const std::string& op, int id) {
    faults_.push_back(Fault{op, 0, id, false});
}

inline void ZtDbRecordingDbObj::throw_on(const std::string& op, int nth) {
    faults_.push_back(Fault{op, nth, ztdb_testing_detail::kAnyKey, true});
}

inline void ZtDbRecordingDbObj::refuse_call(int n) {
    faults_.push_back(Fault{std::string(), n, ztdb_testing_detail::kAnyKey, false});
}

inline void ZtDbRecordingDbObj::throw_on_call(int n) {
    faults_.push_back(Fault{std::string(), n, ztdb_testing_detail::kAnyKey, true});
}

inline ZtDbRecordingDbObj::Answer ZtDbRecordingDbObj::begin_call(const std::string& op,
                                                                 const std::string& args,
                                                                 const ZtDbItemKey* key) const {
    ledger_->record(args.empty() ? op : op + " " + args);
    const int call = ++n_calls_;
    const int op_call = ++calls_per_op_[op];
    bool refused = false;
    for (const Fault& fault : faults_) {
        const bool op_matches = fault.op.empty() || fault.op == op;
        const int ordinal = fault.op.empty() ? call : op_call;
        const bool call_matches = fault.nth == 0 || fault.nth == ordinal;
        const bool key_matches =
            fault.key_id == ztdb_testing_detail::kAnyKey || fault.key_id == id_of(key);
        if (op_matches && call_matches && key_matches) {
            if (fault.throws) {
                throw ZtDbRecordingFailure(op);
            }
            refused = true;
        }
    }
    return refused ? Answer::refuse : Answer::carry_out;
}

inline ZtResult ZtDbRecordingDbObj::result(ZtResult::CodeID code) {
    return ZtResult(code);
}

inline ZtResult ZtDbRecordingDbObj::refusal() const {
    return result(refusal_code_);
}

inline int ZtDbRecordingDbObj::id_of(const ZtDbItemKey* key) {
    const auto* recording = dynamic_cast<const ZtDbRecordingItemKey*>(key);
    return recording != nullptr ? recording->id() : ztdb_testing_detail::kNoRecordingKey;
}

inline ZtDbRecordingDbObj::Item* ZtDbRecordingDbObj::find(const ZtDbItemKey* key) {
    const auto it = items_.find(id_of(key));
    return it != items_.end() ? &it->second : nullptr;
}

inline const ZtDbRecordingDbObj::Item* ZtDbRecordingDbObj::find(const ZtDbItemKey* key) const {
    const auto it = items_.find(id_of(key));
    return it != items_.end() ? &it->second : nullptr;
}

/// The database object.

inline const ZtDbDBKey* ZtDbRecordingDbObj::get_db_key() const {
    (void)begin_call("get_db_key");
    return nullptr;
}

inline bool ZtDbRecordingDbObj::is_read_only() const {
    (void)begin_call("is_read_only");
    return false;
}

inline ZtResult ZtDbRecordingDbObj::flush() {
    return begin_call("flush") == Answer::refuse ? refusal() : ZtResult();
}

inline const ZtString* ZtDbRecordingDbObj::get_type_id(const ZtDbItemKey* key) const {
    (void)begin_call("get_type_id", ZtDbRecordingItemKey::describe(key), key);
    return nullptr;
}

inline bool ZtDbRecordingDbObj::same_type(const ZtDbItemKey* key, const ZtString* type) const {
    (void)type;
    (void)begin_call("same_type", ZtDbRecordingItemKey::describe(key), key);
    return false;
}

inline void ZtDbRecordingDbObj::get_name(const ZtDbItemKey* key, ZtString& name) const {
    const Answer answer = begin_call("get_name_into", ZtDbRecordingItemKey::describe(key), key);
    const Item* item = find(key);
    name = answer == Answer::carry_out && item != nullptr ? item->name.c_str() : "";
}

inline ZtString ZtDbRecordingDbObj::get_name(const ZtDbItemKey* key) const {
    const Answer answer = begin_call("get_name", ZtDbRecordingItemKey::describe(key), key);
    const Item* item = find(key);
    return ZtString(answer == Answer::carry_out && item != nullptr ? item->name.c_str() : "");
}

inline ZtResult ZtDbRecordingDbObj::set_name(const ZtDbItemKey* key, const char* name) {
    return rename("set_name_chars", key, name != nullptr ? name : "");
}

inline ZtResult ZtDbRecordingDbObj::set_name(const ZtDbItemKey* key, const ZtString& name) {
    return rename("set_name", key, name.c_str());
}

inline ZtResult ZtDbRecordingDbObj::rename(const char* op, const ZtDbItemKey* key,
                                           const std::string& name) {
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

inline ZtDbItemKey* ZtDbRecordingDbObj::parent_key(const ZtDbItemKey* key) const {
    (void)begin_call("parent_key", ZtDbRecordingItemKey::describe(key), key);
    return nullptr;
}

inline ZtResult ZtDbRecordingDbObj::get_object(const ZtDbItemKey* key, ZtObject*& object) const {
    const Answer answer = begin_call("get_object", ZtDbRecordingItemKey::describe(key), key);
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

inline ZtResult ZtDbRecordingDbObj::delete_object(const ZtDbItemKey* key) {
    if (begin_call("delete_object", ZtDbRecordingItemKey::describe(key), key) == Answer::refuse) {
        return refusal();
    }
    if (items_.erase(id_of(key)) == 0) {
        return result(ZtResult::NOT_FOUND);
    }
    return ZtResult();
}

inline ZtResult ZtDbRecordingDbObj::replace_object(const ZtDbItemKey* key, const ZtObject& object) {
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

inline ZtResult ZtDbRecordingDbObj::append_object(const ZtObject& object, ZtDbItemKey*& new_key,
                                                  ZtDbItemKey* table_key) {
    const std::string payload = ZtDbRecordingObject::payload_of(object);
    if (begin_call("append_object", payload + " " + ZtDbRecordingItemKey::describe(table_key)) ==
        Answer::refuse) {
        if (key_on_refusal_) {
            new_key = make_key(next_id_++);
        }
        return refusal();
    }
    const int id = add_item(std::string(), payload);
    if (!append_without_key_) {
        new_key = make_key(id);
    }
    return ZtResult();
}

inline ZtResult ZtDbRecordingDbObj::begin_transaction() {
    return begin_call("begin_transaction") == Answer::refuse ? refusal() : ZtResult();
}

inline ZtResult ZtDbRecordingDbObj::commit_transaction() {
    return begin_call("commit_transaction") == Answer::refuse ? refusal() : ZtResult();
}

inline ZtResult ZtDbRecordingDbObj::rollback_transaction() {
    return begin_call("rollback_transaction") == Answer::refuse ? refusal() : ZtResult();
}

inline ZtDbIterator* ZtDbRecordingDbObj::create_iterator(const ZtDbItemKey* parent,
                                                         const ZtDbFilter* filter) const {
    if (begin_call("create_iterator", ZtDbRecordingItemKey::describe(parent), parent) ==
        Answer::refuse) {
        return nullptr;
    }
    std::vector<int> ids;
    for (const auto& entry : items_) {
        ids.push_back(entry.first);
    }
    return new ZtDbRecordingIterator(*this, std::move(ids), ledger_, parent, filter);
}

inline std::uint64_t ZtDbRecordingDbObj::n_children(const ZtDbItemKey* parent) const {
    if (begin_call("n_children", ZtDbRecordingItemKey::describe(parent), parent) ==
        Answer::refuse) {
        return 0;
    }
    return items_.size();
}

inline ZtDbItemKey* ZtDbRecordingDbObj::find_key(const ZtDbItemKey* parent,
                                                 const ZtString& name) const {
    const std::string text = name.c_str();
    if (begin_call("find_key", ZtDbRecordingItemKey::describe(parent) + " " + text, parent) ==
        Answer::refuse) {
        return nullptr;
    }
    for (const auto& [id, item] : items_) {
        if (item.name == text) {
            return make_key(id);
        }
    }
    return nullptr;
}

#endif
