/// @file
/// ZtDbSaveRestore: abstract keeper of an item's state, so that a change can be undone by
/// putting the saved state back. No type identity.
#ifndef ZTDBSAVERESTORE_I_H
#define ZTDBSAVERESTORE_I_H

#include "ztdb_export.h"

#include <ztstring_i.h>

#include <cstdint>

class ZtDbItemKey;
class ZtDbObj;

/// Abstract keeper of an item's state, so that a change can be undone by putting the saved
/// state back.
class ZTDB_EXPORT ZtDbSaveRestore {
public:
    /// Makes the object; there is nothing to set.
    ZtDbSaveRestore() noexcept = default;
    /// Makes a new object; nothing is read from `other`.
    ZtDbSaveRestore(const ZtDbSaveRestore& other) noexcept;
    /// Changes nothing and returns this object.
    ZtDbSaveRestore& operator=(const ZtDbSaveRestore& other) noexcept;
    /// Does nothing; a derived class frees what it recorded.
    virtual ~ZtDbSaveRestore();

    /// Records the state of the item `key` denotes in `db_obj`, replacing any earlier one.
    virtual bool save(const ZtDbObj& db_obj, const ZtDbItemKey* key) = 0;
    /// Puts the recorded state back into the item `key` denotes in `db_obj`.
    virtual bool restore(ZtDbObj& db_obj, const ZtDbItemKey* key) const = 0;
    /// Whether a state is recorded.
    virtual bool is_saved() const = 0;
    /// Forgets the recorded state.
    virtual void discard() = 0;
    /// The label under which the state is shown to users.
    virtual const ZtString& get_label() const = 0;
    /// Sets that label.
    virtual void set_label(const ZtString& label) = 0;
    /// The memory the recorded state takes, in bytes.
    virtual std::uint64_t saved_size() const = 0;
};

#endif
