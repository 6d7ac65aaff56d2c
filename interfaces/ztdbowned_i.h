/// @file
/// Owning forms of the operations that hand a new object over: each answers a
/// std::unique_ptr, so that the object is destroyed on every path, a throw included.
#ifndef ZTDBOWNED_I_H
#define ZTDBOWNED_I_H

#include "ztdb_export.h"
#include "ztdbdbkey_i.h"
#include "ztdbitemkey_i.h"
#include "ztdbiterator_i.h"
#include "ztdbobj_i.h"
#include "ztdbobjecttable_i.h"
#include "ztdbquery_i.h"

#include <ztobject_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <memory>

namespace ztdb {

/// A new key for the item `key` denotes (clone).
inline std::unique_ptr<ZtDbItemKey> clone(const ZtDbItemKey& key) {
    return std::unique_ptr<ZtDbItemKey>(key.clone());
}

/// A new key for the database `key` names (clone).
inline std::unique_ptr<ZtDbDBKey> clone(const ZtDbDBKey& key) {
    return std::unique_ptr<ZtDbDBKey>(key.clone());
}

/// The key of the first child of `parent` (null: of the top) named `name`, or null
/// (find_key).
inline std::unique_ptr<ZtDbItemKey> find_key(const ZtDbObj& db_obj, const ZtDbItemKey* parent,
                                             const ZtString& name) {
    return std::unique_ptr<ZtDbItemKey>(db_obj.find_key(parent, name));
}

/// An iterator over the children of `parent` (null: the top items) that `filter` accepts
/// (null: all), or null when the object cannot iterate (create_iterator). The keys it hands
/// out stay the iterator's.
inline std::unique_ptr<ZtDbIterator> create_iterator(const ZtDbObj& db_obj,
                                                     const ZtDbItemKey* parent = nullptr,
                                                     const ZtDbFilter* filter = nullptr) {
    return std::unique_ptr<ZtDbIterator>(db_obj.create_iterator(parent, filter));
}

/// The iterator over what `query` selects in `db_obj`, or null (execute).
inline std::unique_ptr<ZtDbIterator> execute(const ZtDbQuery& query, const ZtDbObj& db_obj) {
    return std::unique_ptr<ZtDbIterator>(query.execute(db_obj));
}

/// The item's object (get_object), or null when the answer is not ok; then `result`, when
/// given, holds the answer, and an object handed out with the refusal is destroyed.
inline std::unique_ptr<ZtObject> get_object(const ZtDbObj& db_obj, const ZtDbItemKey* key,
                                            ZtResult* result = nullptr) {
    ZtObject* object = nullptr;
    const ZtResult answer = db_obj.get_object(key, object);
    std::unique_ptr<ZtObject> owned(object);
    if (result != nullptr) {
        *result = answer;
    }
    if (!answer.ok()) {
        owned.reset();
    }
    return owned;
}

/// The entry's object (get_entry), or null for an invalid index or entry, with no database
/// object, or when the database object refuses; an object handed out with a refusal is
/// destroyed.
inline std::unique_ptr<ZtObject> get_entry(const ZtDbObjectTable& table, unsigned int index) {
    ZtObject* object = nullptr;
    const bool ok = table.get_entry(index, object);
    std::unique_ptr<ZtObject> owned(object);
    if (!ok) {
        owned.reset();
    }
    return owned;
}

/// Creates an item from `object` under `table_key` (append_object). The new key, or null,
/// goes to `new_key`; a key handed back with a refusal is destroyed.
inline ZtResult append_object(ZtDbObj& db_obj, const ZtObject& object,
                              std::unique_ptr<ZtDbItemKey>& new_key,
                              ZtDbItemKey* table_key = nullptr) {
    ZtDbItemKey* key = nullptr;
    const ZtResult answer = db_obj.append_object(object, key, table_key);
    new_key.reset(key);
    if (!answer.ok()) {
        new_key.reset();
    }
    return answer;
}

} // namespace ztdb

#endif
