/*
 * Implements the base object's identity, type test and default hooks. Every construction, copying
 * included, draws a number from one process-wide counter, while assignment takes over the source's
 * number, so two live objects can then report the same one. Type tests compare the addresses of
 * name strings, not their text.
 */
#include "ztobject_i.h"

#include "ztcriticalkorregion_i.h"

const ZtString ZtObject::class_name_("ZtObject");

namespace {
// Derives from ZtDynObj only to reach its protected counter; it stays abstract and is never
// instantiated.
class IdentityDraw : public ZtDynObj {
public:
    static int draw() {
        const ZtCriticalKorRegion region;
        // Reading and advancing share one region, or two threads could draw the same number.
        const int identity = IDENTITY_INDEX_;
        IDENTITY_INDEX_ = next_identity(IDENTITY_INDEX_);
        return identity;
    }
};
} // namespace

ZtObject::ZtObject() : identity_(IdentityDraw::draw()) {}

ZtObject::ZtObject(const ZtObject& other)
    : ZtDynObj(other), ZtRCObj(other), identity_(IdentityDraw::draw()) {}

ZtObject::~ZtObject() = default;

ZtObject& ZtObject::operator=(const ZtObject& other) {
    identity_ = other.identity_;
    return *this;
}

const ZtString& ZtObject::class_name() const {
    return class_name_;
}

const ZtString* ZtObject::type() const {
    return &class_name_;
}

bool ZtObject::isA(const ZtString* type) const {
    return type == &class_name_ || ZtDynObj::isA(type);
}

int ZtObject::identity() const {
    return identity_;
}

void ZtObject::debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const {
    (void)level;
    (void)flag;
    Zt_DebugIndentation(journal, indent);
    journal << "ZtObject " << identity_ << ztEndExpr;
}

ZtInterface* ZtObject::get_interface(const ZtString* name) const {
    (void)name;
    return nullptr;
}

void ZtObject::notify(const ZtEvent& event) {
    (void)event;
}

void ZtObject::notify() {}
