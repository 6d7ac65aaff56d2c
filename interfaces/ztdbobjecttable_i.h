/// @file
/// ZtDbObjectTable: an indexed, named list of owned item keys over one database object.
/// Each index is an entry whose slot holds a key or is empty; names, objects and their
/// existence are asked of, and changed through, the database object.
#ifndef ZTDBOBJECTTABLE_I_H
#define ZTDBOBJECTTABLE_I_H

#include "ztarray_i.h"
#include "ztconstdbobjecttableiterator_i.h"
#include "ztdb_export.h"
#include "ztdbitemkey_i.h"
#include "ztowner_i.h"

#include <ztdebug_i.h>
#include <ztjournal_i.h>
#include <ztobject_i.h>
#include <ztobjecttable_i.h>
#include <ztstring_i.h>

#include <cstdint>
#include <memory>

class ZtDbItemKey;
class ZtDbObj;

/// The index that names no entry: what failed lookups answer and what the active index
/// holds when no entry is active. No operation accepts it as an index.
constexpr unsigned int NO_INDEX = 0xFFFFFFFEU;

/// An indexed, named list of owned item keys over one database object.
class ZTDB_EXPORT ZtDbObjectTable : public ZtObjectTable {
public:
    /// An empty table with no database object, no name and no active entry.
    ZtDbObjectTable();
    /// An empty table over `db_obj`, which stays the caller's and must outlive its use.
    explicit ZtDbObjectTable(ZtDbObj* db_obj);
    /// The same, named `name`; the database object is not told of the name.
    ZtDbObjectTable(ZtDbObj* db_obj, const ZtString& name);
    /// Destroys every key the table holds and the table key; asks nothing of the database
    /// object, whose items stay.
    ~ZtDbObjectTable() override;

    /// Takes the name, database object, offset, active index and resizable flag of `other`,
    /// and clones of its table key and entry keys. The clones are made first, so a throw
    /// leaves this table as it was; then the keys this table held are destroyed.
    ZtDbObjectTable& operator=(const ZtDbObjectTable& other);

    /// The number of slots, empty ones included. The table's own operations test indexes
    /// against the slots themselves, so an override changes what callers are told only.
    virtual std::uint64_t size() const;
    /// The number of slots holding a key.
    virtual std::uint64_t n_valid_entries() const;
    /// Brings the table towards `count` slots: 0 deletes every entry (delete_entry) and
    /// empties it, destroying the keys left over; fewer erases from the top (erase_entry);
    /// more adds empty slots, with the capacity that appending them one at a time would
    /// reach (the array's append policy, from the capacity: 0 slots resized to 5 have 8),
    /// made in one block. Always false: read size() for the outcome. Throws
    /// std::bad_array_new_length, and whatever operator new throws, before anything
    /// changes when that block cannot be made.
    virtual bool resize(std::uint64_t count);
    /// Makes room for `more` entries after the last slot, so that appending or adopting
    /// them grows the slots' block once (to exactly size() + `more` slots when it has fewer
    /// free) instead of step by step: for loads and bulk appends that know their count.
    /// Changes no entry. Throws std::bad_array_new_length when no block can hold them, and
    /// whatever operator new throws; the table is then unchanged.
    void reserve_entries(std::uint64_t more) { entries_.reserve_more(more); }
    /// Room for a batch of `more` entries of a bulk append whose total is not known (one
    /// chunk of a streamed load, say): when the slots' block must grow, it grows to twice
    /// what it holds (at least `more` beyond), so that many batches copy it a logarithmic
    /// number of times. Throws as reserve_entries.
    void reserve_entry_batch(std::uint64_t more) { entries_.reserve_batch(more); }
    ///@{
    /// The table's name; changing it through this reference does not tell the database
    /// object.
    virtual ZtString& get_name();
    virtual const ZtString& get_name() const;
    ///@}
    ///@{
    /// Stores `name`, then, when the table has a table key and a database object, passes it
    /// on (set_name, the ZtString form). True when not passed on, otherwise whether the
    /// database object accepted it; the name stays stored either way.
    virtual bool set_name(const ZtString& name);
    virtual bool set_name(const char* name);
    ///@}
    /// Replaces `names` by the names of the valid entries in index order (get_name per
    /// key). False, with `names` untouched, when there is no database object.
    virtual bool list_by_name(ZtArray<ZtString>& names) const;
    /// Replaces `indices` by the indexes of the valid entries in index order.
    virtual void list_by_valid_indices(ZtArray<unsigned int>& indices) const;
    /// The variable-table offset, 0 unless set.
    virtual unsigned int get_variable_table_offset() const;
    /// Sets the offset; false, keeping the old one, when `offset` > size().
    virtual bool set_variable_table_offset(unsigned int offset);
    /// The lowest index whose name equals `name`, through the ZtString form (virtual).
    virtual unsigned int get_index_by_name(const char* name) const;
    /// The lowest index whose name (get_name, asked per key up to the match) equals `name`;
    /// NO_INDEX when none does or there is no database object.
    virtual unsigned int get_index_by_name(const ZtString& name) const;
    /// Sets `name` to the entry's name (get_name) and answers true; for an invalid index or
    /// entry, or with no database object, empties `name` and answers false.
    virtual bool get_name_by_index(unsigned int index, ZtString& name) const;
    /// Nulls `object`, then reads the entry's object (get_object) into it and answers ok().
    /// Whatever `object` then holds is the caller's to destroy, whatever the answer: a new
    /// object with no reference, destroyed with delete, not remove_ref() (ztdb::get_entry
    /// answers a std::unique_ptr).
    virtual bool get_entry(unsigned int index, ZtOwner<ZtObject*>& object) const;
    /// The active index, NO_INDEX when no entry is active.
    virtual unsigned int get_active_entry_index() const;
    /// Makes `index` active; false, changing nothing, for NO_INDEX or an index >= size().
    /// The slot may be empty.
    virtual bool set_active_entry(unsigned int index);
    /// Makes no entry active and answers true. delete_entry asks it (virtual), so a derived
    /// table may veto deleting the active entry by answering false.
    virtual bool reset_active_entry();
    /// Asks the database object to rename the entry's item (set_name, the ZtString form);
    /// answers ok(). False without asking for an invalid index or entry.
    virtual bool rename_entry(unsigned int index, const ZtString& name);
    /// Asks the database object to replace the entry's object (replace_object); answers
    /// ok(). The entry keeps its key.
    virtual bool replace_entry(unsigned int index, const ZtObject& object);
    /// When is_resizable() (virtual), asks the database object to create an object
    /// (append_object under the table key) and stores the key it hands back as a new last
    /// entry, which the table then owns. A key handed back with a refusal is destroyed.
    virtual bool append_entry(const ZtObject& object);
    /// Deletes the entry's object (delete_object), then destroys its key and empties the
    /// slot; size() stays. Resets the active entry first when it is `index`. True also for
    /// an empty slot, which asks nothing.
    virtual bool delete_entry(unsigned int index);
    /// Deletes as ZtDbObjectTable::delete_entry does (not through the virtual table), then
    /// removes the slot, moving later entries down; an active index above it moves down.
    virtual bool erase_entry(unsigned int index);
    /// Whether `index` < size() and its slot holds a key.
    virtual bool is_entry_valid(unsigned int index) const;
    /// Whether `index` < size().
    virtual bool is_index_valid(unsigned int index) const;
    /// Places the keys of the database object's items into the slots: how a derived table
    /// fills itself, for instance on opening a database. True on success. A table usually
    /// walks its database object (ztdb::create_iterator(*db_obj_, table_key_)), clones each
    /// key the iterator hands out (those stay the iterator's) and places the clone with
    /// adopt_entry. Called again, it starts over: it drops the slots it holds first
    /// (drop_entries_from(0)), so the slots are those of the database as it is now and no
    /// entry appears twice. The base table never calls it.
    virtual bool load_entries() = 0;
    /// The type of the objects the table's entries hold, as a type_id() address, or null
    /// for any type. Callers check an entry with `object->isA(table.get_entry_type())`; in
    /// a module built as a shared library the entry class names itself with
    /// ZT_OWN_TYPE_DECLARE and ZT_OWN_TYPE_DEFINE, so that the answer is the same type
    /// whichever library asks.
    virtual const ZtString* get_entry_type() const = 0;
    /// Writes the table's dump to `journal`: at level 2 and above the label, the name,
    /// the resizable flag, the active index, the slot count and one line per slot; at
    /// level 3 exactly, each entry's object too. `flag` goes to the objects' dumps.
    virtual void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const;

protected:
    /// Whether entries may be appended: the resizable flag.
    virtual bool is_resizable() const;

    /// Places `key` in a new last slot, which the table owns from then on; for load_entries.
    /// When growing the slots throws, `key` is destroyed by its std::unique_ptr and the
    /// table is unchanged. A null key makes an empty slot. A load that knows how many keys
    /// come calls reserve_entries first, so that the slots grow once.
    void adopt_entry(std::unique_ptr<ZtDbItemKey> key) {
        entries_.append(key.get());
        (void)key.release();
    }

    /// Writes the dump's header lines, as debug() does at level 2 and above: the label at
    /// `indent`, then at `field_indent` the name, the resizable flag, the active index and
    /// the slot count (size(), through the virtual table). For a derived table's own dump,
    /// which then writes the lines of its slots; the caller asks the indentation steps.
    void debug_header(ZtJournal& journal, int indent, int field_indent) const;

    /// Destroys the keys in the slots from `index` up and removes those slots, asking
    /// nothing of the database object, whose items stay; an active entry among them is
    /// active no more. For load_entries (drop_entries_from(0) starts over) and for a table
    /// that finds its slots stale. Nothing happens for an index at or beyond the slots.
    void drop_entries_from(std::uint64_t index) noexcept {
        while (entries_.count() > index) {
            delete entries_.data()[entries_.count() - 1];
            entries_.remove_last();
        }
        if (active_index_ != NO_INDEX && active_index_ >= index) {
            active_index_ = NO_INDEX;
        }
    }

public:
    /// The table key, or null; the table keeps it.
    virtual ZtDbItemKey* get_table_key() const;
    /// erase_entry(index), through the virtual table.
    virtual bool remove_entry(unsigned int index);
    /// The key in the slot, null for an empty slot or an index >= size(). The table keeps
    /// it; it stays good until the entry is deleted or erased or the table goes.
    virtual const ZtDbItemKey* get_itemkey_by_index(unsigned int index) const;
    /// The lowest index whose key answers same_key(key) true; NO_INDEX for a null key or
    /// when none does.
    virtual unsigned int get_index_by_itemkey(const ZtDbItemKey* key) const;

    /// A walk from the first slot, index 0.
    ZtConstDbObjectTableIterator begin() const;
    /// A walk standing one past the last slot; its index also starts at 0.
    ZtConstDbObjectTableIterator end() const;

protected:
    /// Takes nothing from `other` but the base part: no database object, name or entries.
    ZtDbObjectTable(const ZtDbObjectTable& other);

    ZtDbItemKey* table_key_ = nullptr; ///< owned; stands for the table in db_obj_
    ZtString name_;                    ///< the table's name
    ZtDbObj* db_obj_ = nullptr;        ///< not owned
    ZtArray<ZtDbItemKey*, ZtAllocator<ZtDbItemKey*>> entries_; ///< owned keys, null when empty
    unsigned int variable_table_offset_ = 0;                   ///< 0 to the entry count when set
    unsigned int active_index_ = NO_INDEX;                     ///< NO_INDEX when no entry is active
    bool resizable_ = false; ///< whether append_entry may add entries
};

#endif
