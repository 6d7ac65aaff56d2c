/// @file
/// ZtDbGraphicStateProperty: abstract property of an item's graphic state (colour, line
/// style, visibility), named and held as text. No type identity.
#ifndef ZTDBGRAPHICSTATEPROPERTY_I_H
#define ZTDBGRAPHICSTATEPROPERTY_I_H

#include "ztdb_export.h"

#include <ztstring_i.h>

/// Abstract property of an item's graphic state (colour, line style, visibility), named and
/// held as text.
class ZTDB_EXPORT ZtDbGraphicStateProperty {
public:
    /// Makes the object; there is nothing to set.
    ZtDbGraphicStateProperty() noexcept = default;
    /// Makes a new object; nothing is read from `other`.
    ZtDbGraphicStateProperty(const ZtDbGraphicStateProperty& other) noexcept;
    /// Changes nothing and returns this object.
    ZtDbGraphicStateProperty& operator=(const ZtDbGraphicStateProperty& other) noexcept;

    /// The property's name.
    virtual const ZtString& get_property_name() const = 0;
    /// Sets `value` to the property's value as text; false when it has none.
    virtual bool get_value(ZtString& value) const = 0;
    /// Sets the value from text; false when the text is not a value of the property.
    virtual bool set_value(const ZtString& value) = 0;
    /// Gives the property its default value.
    virtual void reset_to_default() = 0;

    /// Does nothing. It stands last among the virtual operations.
    virtual ~ZtDbGraphicStateProperty();
};

#endif
