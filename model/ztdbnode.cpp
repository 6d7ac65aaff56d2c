/*
 * Gives nodes their type identity on top of ZtObject, a checked downcast and a debug print. The
 * two casts test isA() before converting and report a refusal through the process's assertion
 * handler, if one is set.
 */
#include "ztdbnode_i.h"

#include <ztdbcheck_i.h>

ZtDbNode::ZtDbNode() = default;

ZtDbNode::ZtDbNode(const ZtDbNode& other) : ZtObject(other) {}

ZtDbNode& ZtDbNode::operator=(const ZtDbNode& other) {
    ZtObject::operator=(other);
    return *this;
}

ZtDbNode::~ZtDbNode() = default;

const ZtString& ZtDbNode::class_name() const {
    return class_name_;
}

const ZtString* ZtDbNode::type() const {
    return &class_name_;
}

bool ZtDbNode::isA(const ZtString* type) const {
    return type == &class_name_ || ZtObject::isA(type);
}

namespace {
// A failed cast reports the node header and the line that names the cast's form.
void report_failed_cast(int line) {
    // Copied once, so that the pointer tested is the pointer called.
    if (const KorAssertionHandler handler = kor_assertion_handler) {
        handler("ztdbnode_i.h", line);
    }
}
} // namespace

// Null and an object of another class end alike: the handler is told and null is returned, so
// callers must test the answer.
ZtDbNode* ZtDbNode::cast(ZtDynObj* object) {
    ZtDbNode* node = nullptr;
    if (object != nullptr && object->isA(type_id())) {
        node = static_cast<ZtDbNode*>(object);
    }
    if (node == nullptr) {
        report_failed_cast(CAST_CHECK_LINE);
    }
    return node;
}

const ZtDbNode* ZtDbNode::cast(const ZtDynObj* object) {
    const ZtDbNode* node = nullptr;
    if (object != nullptr && object->isA(type_id())) {
        node = static_cast<const ZtDbNode*>(object);
    }
    if (node == nullptr) {
        report_failed_cast(CONST_CAST_CHECK_LINE);
    }
    return node;
}

// Level 1 or less prints nothing, level 2 the class line followed by the next indentation, and
// level 3 also the base part one step further in.
void ZtDbNode::debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const {
    if (level > 1) {
        Zt_DebugIndentation(journal, indent);
        journal << "ZtDbNode " << ztEndExpr;
        Zt_DebugIndentation(journal, indent + Zt_DebugIndentStep());
    }
    if (level > 2) {
        ZtObject::debug(journal, level, flag, indent + Zt_DebugIndentStep());
    }
}

// The name is not looked at: a plain node offers no interface.
ZtInterface* ZtDbNode::get_interface(const ZtString* name) const {
    (void)name;
    return nullptr;
}

ZtJournal& operator<<(ZtJournal& journal, const ZtDbNode& node) {
    (void)node;
    return journal << "ZtDbNode " << ztEndExpr;
}
