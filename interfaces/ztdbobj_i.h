/// @file
/// ZtDbObj: abstract database object. It holds items, each denoted by an item key and
/// having a name, a type, a parent and an object; tables reach every item through it.
///
/// Ownership: a ZtOwner<T*> result or out-parameter hands a new object to the caller, who
/// destroys it (ztdbowned_i.h has helpers answering std::unique_ptr); a plain pointer stays
/// this object's. So find_key's key is the caller's, while parent_key's is not.
///
/// A module implements module_name() and every pure virtual operation below; the name,
/// type and parent services have defaults and are overridden where the module has them.
#ifndef ZTDBOBJ_I_H
#define ZTDBOBJ_I_H

#include "ztdb_export.h"
#include "ztowner_i.h"

#include <ztdynobj_i.h>
#include <ztobject_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <cstdint>

class ZtDbDBKey;
class ZtDbFilter;
class ZtDbItemKey;
class ZtDbIterator;

/// Abstract database object.
class ZTDB_EXPORT ZtDbObj : public ZtDynObj {
public:
    /// Draws a new identity number; the key is neither read nor kept. It names the database
    /// for the framework's own registries; the layer itself never asks for it, so a module
    /// passes its own key (or any, when it has none) and answers get_db_key() itself.
    explicit ZtDbObj(const ZtDbDBKey& db_key);
    /// Destroys nothing beyond the base part; deleting through a base pointer is safe.
    ~ZtDbObj() override;

    /// "ZtDbObj".
    const ZtString& class_name() const override;
    /// The address of "ZtDbObj", as type_id().
    const ZtString* type() const override;
    /// True for ZtDbObj's type, otherwise ZtDynObj's answer.
    bool isA(const ZtString* type) const override;
    /// The identity number: drawn at construction, or the source's after an assignment.
    int identity() const override;

    /// The key of the database this object holds, or null; the object keeps it.
    virtual const ZtDbDBKey* get_db_key() const = 0;
    /// Whether the object refuses every change. Advice to callers (the shell shows it, an
    /// application may grey out its commands): neither the table nor the base object asks
    /// it before a change, so a read-only module refuses each change itself, with a result
    /// that is not ok (code READ_ONLY where it has one).
    virtual bool is_read_only() const = 0;
    /// Makes the changes made so far durable.
    virtual ZtResult flush() = 0;

    /// The type of the item `key` denotes, as a type_id() address. Default: null.
    virtual const ZtString* get_type_id(const ZtDbItemKey* key) const;
    /// Whether the item `key` denotes is of `type`. Default: false.
    virtual bool same_type(const ZtDbItemKey* key, const ZtString* type) const;
    /// Sets `name` to the item's name. Default: the empty string. The table never calls
    /// this form; a module that overrides one form overrides both, one forwarding to the
    /// other.
    virtual void get_name(const ZtDbItemKey* key, ZtString& name) const;
    /// The item's name, a new string. Default: the empty string. This is the form the table
    /// calls (lookups by name, name listings, reading a name, the dump). Empty is an
    /// ordinary answer (an unnamed item), so a failure to read cannot be told through it:
    /// a module whose reads can fail answers empty and keeps the failure where its callers
    /// can ask for it (for instance a last-read result, as ZtDbSqliteTable::last_read()).
    virtual ZtString get_name(const ZtDbItemKey* key) const;
    /// Gives the item a new name. Default: code NOT_SUPPORTED (2), nothing changes.
    /// The two forms are separate virtual operations and neither default calls the other.
    /// The table calls only the ZtString form (rename_entry, and set_name of a table with a
    /// table key), so a module that renames overrides that one, and overrides this one too,
    /// forwarding to it, for callers that pass a C string:
    ///   ZtResult set_name(const ZtDbItemKey* key, const char* name) override {
    ///       return set_name(key, ZtString(name));
    ///   }
    virtual ZtResult set_name(const ZtDbItemKey* key, const char* name);
    /// Gives the item a new name. Default: code NOT_SUPPORTED (2), nothing changes.
    virtual ZtResult set_name(const ZtDbItemKey* key, const ZtString& name);
    /// The key of the item's parent, or null. Default: null. The key stays this object's
    /// (unlike find_key's): do not destroy it; clone it to keep it past this object's next
    /// change.
    virtual ZtDbItemKey* parent_key(const ZtDbItemKey* key) const;

    /// Reads the item's object into `object`, a new object the caller owns whatever the
    /// result (the caller sets `object` to null first). A new object holds no reference:
    /// destroy it with delete (or a std::unique_ptr); remove_ref() alone would take the count
    /// below zero and destroy nothing, so a caller that shares it calls add_ref() first.
    virtual ZtResult get_object(const ZtDbItemKey* key, ZtOwner<ZtObject*>& object) const = 0;
    /// Deletes the item. The key stays alive: its owner destroys it after success.
    virtual ZtResult delete_object(const ZtDbItemKey* key) = 0;
    /// Replaces the item's object by a copy of `object`; the key keeps denoting the item.
    /// The item's name is not part of its object and stays as it is, even when `object`
    /// carries a name of its own: set_name renames.
    virtual ZtResult replace_object(const ZtDbItemKey* key, const ZtObject& object) = 0;
    /// Creates an item from `object` under `table_key` (null: at the top) and hands its new
    /// key to the caller through `new_key`, which the caller sets to null first and owns
    /// from then on, also when the result is not ok. A flat module, whose items have no
    /// parents, ignores a non-null `table_key` and creates the item at the top, as it
    /// ignores `parent` in create_iterator, n_children and find_key; one that cannot place
    /// an item where asked refuses instead.
    virtual ZtResult append_object(const ZtObject& object, ZtOwner<ZtDbItemKey*>& new_key,
                                   ZtDbItemKey* table_key) = 0;

    /// Starts a group of changes made together or not at all.
    virtual ZtResult begin_transaction() = 0;
    /// Makes the group's changes stand.
    virtual ZtResult commit_transaction() = 0;
    /// Undoes the group's changes.
    virtual ZtResult rollback_transaction() = 0;
    /// A new iterator over the children of `parent` (null: the top items) that `filter`
    /// accepts (null: all), owned by the caller; null when the object cannot iterate. The
    /// keys the iterator hands out stay the iterator's (see ZtDbIterator).
    virtual ZtOwner<ZtDbIterator*> create_iterator(const ZtDbItemKey* parent,
                                                   const ZtDbFilter* filter) const = 0;
    /// The number of children of `parent` (null: of the top).
    virtual std::uint64_t n_children(const ZtDbItemKey* parent) const = 0;
    /// A new key, owned by the caller (unlike parent_key's), of the first child of `parent`
    /// named `name`, or null.
    virtual ZtOwner<ZtDbItemKey*> find_key(const ZtDbItemKey* parent,
                                           const ZtString& name) const = 0;

    /// ZtDbObj's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

protected:
    /// Draws a new identity number.
    ZtDbObj();
    /// Takes `other`'s identity number: no number is drawn and no lock is taken.
    ZtDbObj(const ZtDbObj& other) noexcept = default;
    /// Takes `other`'s identity number and nothing else; the counter is not touched.
    ZtDbObj& operator=(const ZtDbObj& other);

private:
    static const ZtString class_name_;
    int identity_;
};

#endif
