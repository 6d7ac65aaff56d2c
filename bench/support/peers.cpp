/*
 * Plain loops over a vector of key pointers that do the work of the table's lookups, listing,
 * count, erase and dump. Names and deletions go through the ZtDbObj interface and key comparisons
 * through same_key, so virtual calls are part of the cost. Null slots are allowed, except as the
 * first key of erase_first.
 */
#include "peers.h"

#include <ztdbobjecttable_i.h>

#include <algorithm>

namespace peers {

unsigned int index_by_name(const std::vector<ZtDbItemKey*>& keys, const ZtDbObj& db,
                           const ZtString& wanted) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The null test must come first, since get_name may use the key. With the match last among
        // 10000 keys, this makes 10000 get_name calls.
        if (keys[i] != nullptr && db.get_name(keys[i]) == wanted) {
            return static_cast<unsigned int>(i);
        }
    }
    return NO_INDEX;
}

unsigned int index_by_itemkey(const std::vector<ZtDbItemKey*>& keys, const ZtDbItemKey* wanted) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != nullptr && keys[i]->same_key(wanted)) {
            return static_cast<unsigned int>(i);
        }
    }
    return NO_INDEX;
}

void list_by_name(const std::vector<ZtDbItemKey*>& keys, const ZtDbObj& db,
                  std::vector<ZtString>& names) {
    // Swapping with an empty vector releases the block, where clear() would keep it; each call
    // thus pays for growing from nothing.
    std::vector<ZtString>().swap(names);
    for (const ZtDbItemKey* key : keys) {
        if (key != nullptr) {
            names.push_back(db.get_name(key));
        }
    }
}

std::uint64_t valid_entries(const std::vector<ZtDbItemKey*>& keys) {
    return static_cast<std::uint64_t>(std::count_if(
        keys.begin(), keys.end(), [](const ZtDbItemKey* key) { return key != nullptr; }));
}

bool erase_first(std::vector<ZtDbItemKey*>& keys, ZtDbObj& db) {
    // The vector must not be empty. When the deletion fails, the key and its slot stay as they
    // were.
    ZtDbItemKey* first = keys.front();
    if (!db.delete_object(first).ok()) {
        return false;
    }
    // The key goes only after delete_object has used it; the erase then removes the dangling
    // pointer and shifts the rest, 9999 pointers for 10000 keys.
    delete first;
    keys.erase(keys.begin());
    return true;
}

void dump(std::ostream& stream, const std::vector<ZtDbItemKey*>& keys, const ZtDbObj& db,
          const ZtString& table_name, bool resizable, unsigned int active_index) {
    stream << "ZtDbObjectTable\n";
    stream << "  Table Name   : " << table_name.c_str() << '\n';
    stream << "  Resizable    : " << (resizable ? 1 : 0) << '\n';
    stream << "  Active index : " << active_index << '\n';
    stream << "  Entries      : " << static_cast<std::uint64_t>(keys.size()) << '\n';
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A null slot still gets its line, with an empty name, so the printed numbers match the
        // slot indices.
        const ZtString name = keys[i] != nullptr ? db.get_name(keys[i]) : ZtString();
        stream << "    " << static_cast<std::uint64_t>(i) << ".   " << name.c_str() << '\n';
    }
}

} // namespace peers
