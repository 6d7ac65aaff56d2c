/// @file
/// ZtDbIterator: abstract iterator over the item keys of a database object, a dynamic
/// object with a type identity and an identity number. Its ZtDynObj side comes second.
/// The keys it hands out stay the iterator's (see ZtDynIterator); the iterator itself is
/// its creator's to destroy (ZtDbObj::create_iterator, ZtDbQuery::execute).
#ifndef ZTDBITERATOR_I_H
#define ZTDBITERATOR_I_H

#include "ztdb_export.h"
#include "ztdbitemkey_i.h"
#include "ztdyniterator_i.h"

#include <ztdynobj_i.h>
#include <ztstring_i.h>

class ZtDbFilter;
class ZtDbObj;

/// The library builds and exports the item-key instance; nobody else instantiates it.
extern template class ZTDB_EXPORT ZtDynIterator<ZtDbItemKey>;

/// Abstract iterator over the item keys of a database object, a dynamic object with a type
/// identity and an identity number.
class ZTDB_EXPORT ZtDbIterator : public ZtDynIterator<ZtDbItemKey>, public ZtDynObj {
public:
    /// Draws a new identity number.
    ZtDbIterator();
    /// Draws a new identity number; `other` is not read.
    ZtDbIterator(const ZtDbIterator& other);
    /// Takes `other`'s identity number and nothing else; the counter is not touched.
    ZtDbIterator& operator=(const ZtDbIterator& other);
    /// Destroys the ZtDynObj part, then the ZtDynIterator part; nothing else.
    ~ZtDbIterator() override;

    using ZtDynIterator<ZtDbItemKey>::first;
    using ZtDynIterator<ZtDbItemKey>::current_item;

    /// What first() returns, asked through the virtual table: like first(), it rewinds the
    /// iterator to its first item, though the iterator is const.
    const ZtDbItemKey* first() const override;
    /// What current_item() returns, asked through the virtual table.
    const ZtDbItemKey* current_item() const override;
    /// Restricts the iteration to the items `filter` accepts (null: all); the filter stays
    /// the caller's and must outlive the iteration. False when the iterator cannot filter.
    virtual bool set_filter(const ZtDbFilter* filter) = 0;
    /// The key of the item whose children are visited (null: the top items).
    virtual const ZtDbItemKey* get_parent_key() const = 0;
    /// The database object iterated over.
    virtual const ZtDbObj* get_db_obj() const = 0;

    /// These four answer through the ZtDynObj side; they are declared after the iterator's
    /// own operations so that those keep their places in the first virtual table.
    /// "ZtDbIterator".
    const ZtString& class_name() const override;
    /// The address of "ZtDbIterator", as type_id().
    const ZtString* type() const override;
    /// True for ZtDbIterator's type, otherwise ZtDynObj's answer.
    bool isA(const ZtString* type) const override;
    /// The identity number: drawn at construction, or the source's after an assignment.
    int identity() const override;

    /// ZtDbIterator's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    int identity_;
};

#endif
