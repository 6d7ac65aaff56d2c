/// @file
/// ZtDbRecordingObject: an entry object for tests, a ZtObject carrying a text payload. Its
/// dump writes one known line, and the live instances are counted, so that tests see who
/// destroys the objects a database object hands out.
#ifndef ZTDBRECORDINGOBJECT_I_H
#define ZTDBRECORDINGOBJECT_I_H

#include "ztdbprinters_i.h"

#include <ztobject_i.h>
#include <ztstring_i.h>

#include <atomic>
#include <string>
#include <utility>

/// An entry object for tests, a ZtObject carrying a text payload.
class ZtDbRecordingObject : public ZtObject {
public:
    ///@{
    /// An object carrying `payload` (or `other`'s), with an identity number of its own.
    explicit ZtDbRecordingObject(std::string payload = std::string());
    ZtDbRecordingObject(const ZtDbRecordingObject& other);
    ///@}
    ZtDbRecordingObject& operator=(const ZtDbRecordingObject&) = delete;
    ~ZtDbRecordingObject() override;

    /// "ZtDbRecordingObject", a type of its own that also isA ZtObject.
    const ZtString& class_name() const override;
    const ZtString* type() const override;
    bool isA(const ZtString* type) const override;
    const char* module_name() const override { return "ztdb_testing"; }

    /// Writes "<indent blanks>ZtDbRecordingObject <payload> level <level> flag <0|1>" and
    /// ends the line.
    void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const override;

    /// The text it carries.
    const std::string& payload() const noexcept { return payload_; }

    /// Instances constructed and not yet destroyed, in the whole process.
    static int live_count() noexcept { return live_.load(); }
    ///@{
    /// The payload of `object` when it is a ZtDbRecordingObject, otherwise "?".
    static std::string payload_of(const ZtObject& object);
    static const ZtString* type_id() noexcept { return &class_name_; }
    ///@}

private:
    static const ZtString class_name_;
    static std::atomic<int> live_;
    std::string payload_;
};

inline const ZtString ZtDbRecordingObject::class_name_("ZtDbRecordingObject");
inline std::atomic<int> ZtDbRecordingObject::live_{0};

inline ZtDbRecordingObject::ZtDbRecordingObject(std::string payload)
    : payload_(std::move(payload)) {
    ++live_;
}

inline ZtDbRecordingObject::ZtDbRecordingObject(const ZtDbRecordingObject& other)
    : ZtObject(other), payload_(other.payload_) {
    ++live_;
}

inline ZtDbRecordingObject::~ZtDbRecordingObject() {
    --live_;
}

inline const ZtString& ZtDbRecordingObject::class_name() const {
    return class_name_;
}

inline const ZtString* ZtDbRecordingObject::type() const {
    return &class_name_;
}

inline bool ZtDbRecordingObject::isA(const ZtString* type) const {
    return type == &class_name_ || ZtObject::isA(type);
}

inline void ZtDbRecordingObject::debug(ZtJournal& journal, ZtDebug level, bool flag,
                                       int indent) const {
    Zt_DebugIndentation(journal, indent);
    journal << "ZtDbRecordingObject " << payload_.c_str() << " level " << static_cast<int>(level)
            << " flag " << (flag ? 1 : 0) << ztEndExpr;
}

inline std::string ZtDbRecordingObject::payload_of(const ZtObject& object) {
    const auto* recording = dynamic_cast<const ZtDbRecordingObject*>(&object);
    return recording != nullptr ? recording->payload_ : "?";
}

#endif
