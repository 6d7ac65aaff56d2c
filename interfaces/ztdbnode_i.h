/// @file
/// ZtDbNode: base of the database layer's reference-counted nodes, with a type identity of
/// its own, a checked cast from any dynamic object and a diagnostic dump.
#ifndef ZTDBNODE_I_H
#define ZTDBNODE_I_H

#include "ztdb_export.h"

#include <ztdebug_i.h>
#include <ztdynobj_i.h>
#include <ztinterface_i.h>
#include <ztjournal_i.h>
#include <ztobject_i.h>
#include <ztstring_i.h>

/// Base of the database layer's reference-counted nodes, with a type identity of its own, a
/// checked cast from any dynamic object and a diagnostic dump.
class ZTDB_EXPORT ZtDbNode : public ZtObject {
public:
    /// A node with a new identity number (ZtObject's default constructor) and no reference.
    ZtDbNode();
    /// ZtObject's copy constructor: a new identity number, no reference taken from `other`.
    ZtDbNode(const ZtDbNode& other);
    /// Applies ZtObject's assignment and returns this node.
    ZtDbNode& operator=(const ZtDbNode& other);
    /// Destroys the ZtObject part; reached from either base's table.
    ~ZtDbNode() override;

    /// "ZtDbNode", without the trailing blank of the journal label.
    const ZtString& class_name() const override;
    /// The address of "ZtDbNode", as type_id().
    const ZtString* type() const override;
    /// True for ZtDbNode's type, otherwise ZtObject's answer.
    bool isA(const ZtString* type) const override;
    /// Level > 1: the label line "ZtDbNode " at `indent`, then the indentation one step
    /// deeper; level > 2: then ZtObject's own dump one step deeper.
    void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const override;
    /// Null for every name.
    ZtInterface* get_interface(const ZtString* name) const override;

    /// `object` as a node, or null when it is null or not a node; a null answer is
    /// reported to the hook with "ztdbnode_i.h" and CAST_CHECK_LINE.
    static ZtDbNode* cast(ZtDynObj* object);
    /// The same for constant objects, reported with CONST_CAST_CHECK_LINE.
    static const ZtDbNode* cast(const ZtDynObj* object);

    ///@{
    /// The lines reported by a failed cast.
    static constexpr int CAST_CHECK_LINE = 26;
    static constexpr int CONST_CAST_CHECK_LINE = 38;
    ///@}

    /// ZtDbNode's type: the address of its name string.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
};

/// Writes the label line "ZtDbNode " and returns `journal`; nothing of the node is read.
ZTDB_EXPORT ZtJournal& operator<<(ZtJournal& journal, const ZtDbNode& node);

#endif
