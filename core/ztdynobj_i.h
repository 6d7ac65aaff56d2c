/// @file
/// ZtDynObj: base of the framework's dynamic objects, those that carry a type identity (the
/// address of a class's name string) and a per-object identity number. It holds no data.
#ifndef ZTDYNOBJ_I_H
#define ZTDYNOBJ_I_H

#include "ztcore_export.h"
#include "ztstring_i.h"

/// Base of the framework's dynamic objects, those that carry a type identity (the address
/// of a class's name string) and a per-object identity number.
class ZTCORE_EXPORT ZtDynObj {
public:
    ///@{
    /// The base holds no data: construction, copy and assignment do nothing.
    ZtDynObj() noexcept = default;
    ZtDynObj(const ZtDynObj&) noexcept = default;
    ZtDynObj& operator=(const ZtDynObj&) noexcept = default;
    ///@}
    /// Does nothing; deleting through a ZtDynObj pointer destroys the whole object.
    virtual ~ZtDynObj();

    /// The name string of the object's class; its address is the class's type.
    virtual const ZtString& class_name() const = 0;
    /// The object's type: the address of its class's name string.
    virtual const ZtString* type() const = 0;
    /// The name of the module that defines the object's class, for diagnostics.
    virtual const char* module_name() const = 0;
    /// Whether the object is of the class whose type is `type`, or derives from it. The
    /// base answer, reached at the end of every chain, is false.
    virtual bool isA(const ZtString* type) const { return (void)type, false; }
    /// The object's identity number.
    virtual int identity() const = 0;

protected:
    /// The next identity number. Read and advanced only inside a ZtCriticalKorRegion.
    static int IDENTITY_INDEX_;

    /// The number after `current`: past the largest int it wraps to the smallest.
    static constexpr int next_identity(int current) noexcept {
        return static_cast<int>(static_cast<unsigned int>(current) + 1U);
    }
};

#endif
