// ZtDbRecordingObject: an entry object for tests, a ZtObject carrying a text payload. Its
// dump writes one known line, and the live instances are counted, so that tests see who
// destroys the objects a database object hands out.
#ifndef ZTDBRECORDINGOBJECT_I_H
#define ZTDBRECORDINGOBJECT_I_H

#include <ztobject_i.h>
#include <ztstring_i.h>

#include <atomic>
#include <string>

class ZtDbRecordingObject : public ZtObject {
public:
    explicit ZtDbRecordingObject(std::string payload = std::string());
    ZtDbRecordingObject(const ZtDbRecordingObject& other);
    ZtDbRecordingObject& operator=(const ZtDbRecordingObject&) = delete;
    ~ZtDbRecordingObject() override;

    // "ZtDbRecordingObject", a type of its own that also isA ZtObject.
    const ZtString& class_name() const override;
    const ZtString* type() const override;
    bool isA(const ZtString* type) const override;
    const char* module_name() const override { return "ztdb_testing"; }

    // Writes "<indent blanks>ZtDbRecordingObject <payload> level <level> flag <0|1>" and
    // ends the line.
    void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const override;

    const std::string& payload() const noexcept { return payload_; }

    // Instances constructed and not yet destroyed, in the whole process.
    static int live_count() noexcept { return live_.load(); }
    // The payload of `object` when it is a ZtDbRecordingObject, otherwise "?".
    static std::string payload_of(const ZtObject& object);
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
    static std::atomic<int> live_;
    std::string payload_;
};

#endif
