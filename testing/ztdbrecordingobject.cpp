/*
 * Implements a text-carrying test object whose constructors and destructor keep one process-wide
 * count of live instances, and whose type is identified by the address of a static string.
 */
#include "ztdbrecordingobject_i.h"

#include <utility>

const ZtString ZtDbRecordingObject::class_name_("ZtDbRecordingObject");
std::atomic<int> ZtDbRecordingObject::live_{0};

ZtDbRecordingObject::ZtDbRecordingObject(std::string payload) : payload_(std::move(payload)) {
    ++live_;
}

ZtDbRecordingObject::ZtDbRecordingObject(const ZtDbRecordingObject& other)
    : ZtObject(other), payload_(other.payload_) {
    // A copy must count itself too, because the destructor lowers the count for every instance.
    ++live_;
}

ZtDbRecordingObject::~ZtDbRecordingObject() {
    --live_;
}

const ZtString& ZtDbRecordingObject::class_name() const {
    return class_name_;
}

const ZtString* ZtDbRecordingObject::type() const {
    return &class_name_;
}

bool ZtDbRecordingObject::isA(const ZtString* type) const {
    // Compares addresses, not text: another string with the same characters is not this type.
    return type == &class_name_ || ZtObject::isA(type);
}

void ZtDbRecordingObject::debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const {
    Zt_DebugIndentation(journal, indent);
    journal << "ZtDbRecordingObject " << payload_.c_str() << " level " << static_cast<int>(level)
            << " flag " << (flag ? 1 : 0) << ztEndExpr;
}

std::string ZtDbRecordingObject::payload_of(const ZtObject& object) {
    const auto* recording = dynamic_cast<const ZtDbRecordingObject*>(&object);
    return recording != nullptr ? recording->payload_ : "?";
}
