/*
 * Implements the keys, entry objects and in-memory database that the fault tests put under a
 * table. The database calls here, apart from add, first go through refused(), which asks
 * fail_here() and either throws or makes the call give up before the item map is touched. Items
 * are found by the id a key carries, while a separate serial follows one key instance from
 * construction to destruction. The counters are shared by the whole process, so callers compare
 * values taken before and after a run.
 */
#include "fault_doubles.h"

#include "fault_points.h"

namespace faults {
namespace {

constexpr int kMaxKeys = 1 << 16;
bool key_alive[kMaxKeys] = {};
int next_serial = 0;
long keys_alive = 0;
long keys_destroyed_twice = 0;
long objects_alive = 0;

int new_serial() noexcept {
    const int serial = next_serial;
    next_serial = (next_serial + 1) % kMaxKeys;
    key_alive[serial] = true;
    ++keys_alive;
    return serial;
}

ZtResult failed() {
    ZtResult result;
    result.set_code(ZtResult::FAILED);
    return result;
}

ZtResult not_found() {
    ZtResult result;
    result.set_code(ZtResult::NOT_FOUND);
    return result;
}

} // namespace

Key::Key(int id) : id_(id), serial_(new_serial()) {}

// A copy names the same item but draws its own serial, so same_key holds between the two while
// their lifetimes are followed apart.
Key::Key(const Key& other) : ZtDbItemKey(other), id_(other.id_), serial_(new_serial()) {}

Key::~Key() {
    // A flag already cleared means a destructor has run for this serial before.
    if (!key_alive[serial_]) {
        ++keys_destroyed_twice;
    }
    key_alive[serial_] = false;
    --keys_alive;
}

ZtDbItemKey* Key::clone() const {
    // The copy below allocates, so a clone has at least two points: armed at 0 it throws
    // InjectedFault here, armed at 1 std::bad_alloc from operator new.
    if (fail_here()) {
        throw InjectedFault();
    }
    return new Key(*this);
}

bool Key::same_key(const ZtDbItemKey* other) const {
    const Key* key = dynamic_cast<const Key*>(other);
    return key != nullptr && key->id_ == id_;
}

long Key::alive() noexcept {
    return keys_alive;
}
long Key::destroyed_twice() noexcept {
    return keys_destroyed_twice;
}
bool Key::is_alive(int serial) noexcept {
    return key_alive[serial];
}

int id_of(const ZtDbItemKey* key) noexcept {
    return key == nullptr ? -1 : static_cast<const Key*>(key)->id();
}

Object::Object(int payload) : payload_(payload) {
    ++objects_alive;
}
Object::Object(const Object& other) : ZtObject(other), payload_(other.payload_) {
    ++objects_alive;
}
Object::~Object() {
    --objects_alive;
}
void Object::debug(ZtJournal& journal, ZtDebug, bool, int indent) const {
    Zt_DebugIndentation(journal, indent);
    journal << "object " << payload_ << ztEndExpr;
}
long Object::alive() noexcept {
    return objects_alive;
}

Key* Db::add(const std::string& name, int payload) {
    const int id = next_id++;
    items[id] = Item{name, payload};
    return new Key(id);
}

bool Db::refused() const {
    if (!fail_here()) {
        return false;
    }
    if (failure == DbFailure::throws) {
        throw InjectedFault();
    }
    return true;
}

ZtString Db::get_name(const ZtDbItemKey* key) const {
    if (refused()) {
        return ZtString();
    }
    // A null key becomes -1, which matches no item because next_id counts up from 0.
    const auto found = items.find(id_of(key));
    return found == items.end() ? ZtString() : ZtString(found->second.name.c_str());
}

ZtResult Db::set_name(const ZtDbItemKey* key, const ZtString& name) {
    if (refused()) {
        return failed();
    }
    const auto found = items.find(id_of(key));
    if (found == items.end()) {
        return not_found();
    }
    found->second.name = name.c_str();
    return ZtResult();
}

ZtResult Db::get_object(const ZtDbItemKey* key, ZtObject*& object) const {
    if (refused()) {
        return failed();
    }
    const auto found = items.find(id_of(key));
    if (found == items.end()) {
        return not_found();
    }
    object = new Object(found->second.payload);
    return ZtResult();
}

ZtResult Db::delete_object(const ZtDbItemKey* key) {
    if (refused()) {
        return failed();
    }
    return items.erase(id_of(key)) == 1 ? ZtResult() : not_found();
}

ZtResult Db::replace_object(const ZtDbItemKey* key, const ZtObject& object) {
    if (refused()) {
        return failed();
    }
    const auto found = items.find(id_of(key));
    if (found == items.end()) {
        return not_found();
    }
    // The cast is unchecked, so the caller must pass an Object.
    found->second.payload = static_cast<const Object&>(object).payload();
    return ZtResult();
}

ZtResult Db::append_object(const ZtObject& object, ZtDbItemKey*& new_key, ZtDbItemKey*) {
    if (refused()) {
        return failed();
    }
    // The key is made first, so that a failed allocation leaves no item behind.
    Key* key = new Key(next_id);
    // The map may need a new node; if that throws, the key is deleted and next_id has not moved,
    // so the next call uses the same id.
    try {
        items[next_id] = Item{"", static_cast<const Object&>(object).payload()};
    } catch (...) {
        delete key;
        throw;
    }
    ++next_id;
    new_key = key;
    return ZtResult();
}

} // namespace faults
