// The hand-written peers of the table's scans. They live in the support library beside the
// keys and the database object, as the table's own loops live in the library beside none of
// the executable's code: every virtual call of either side then crosses the same distance.
#ifndef PEERS_H
#define PEERS_H

#include <ztdbitemkey_i.h>
#include <ztdbobj_i.h>
#include <ztstring_i.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace peers {

// The lowest index whose name (get_name) equals `wanted`, or NO_INDEX.
unsigned int index_by_name(const std::vector<ZtDbItemKey*>& keys, const ZtDbObj& db,
                           const ZtString& wanted);
// The lowest index whose key answers same_key(wanted), or NO_INDEX.
unsigned int index_by_itemkey(const std::vector<ZtDbItemKey*>& keys, const ZtDbItemKey* wanted);
// Drops the block of `names`, then appends the name of every key.
void list_by_name(const std::vector<ZtDbItemKey*>& keys, const ZtDbObj& db,
                  std::vector<ZtString>& names);
// The number of keys that are not null.
std::uint64_t valid_entries(const std::vector<ZtDbItemKey*>& keys);
// Deletes the first key's object, then the key, and moves the later keys down.
bool erase_first(std::vector<ZtDbItemKey*>& keys, ZtDbObj& db);
// Writes the table dump's lines for these keys at indentation 0.
void dump(std::ostream& stream, const std::vector<ZtDbItemKey*>& keys, const ZtDbObj& db,
          const ZtString& table_name, bool resizable, unsigned int active_index);

} // namespace peers

#endif
