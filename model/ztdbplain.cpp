// Out-of-line members of the interfaces without type identity, so that their virtual
// tables are emitted once, here.
#include "ztdbgraphicstateproperty_i.h"
#include "ztdbsaverestore_i.h"

ZtDbSaveRestore::ZtDbSaveRestore(const ZtDbSaveRestore& other) noexcept {
    (void)other;
}

ZtDbSaveRestore& ZtDbSaveRestore::operator=(const ZtDbSaveRestore& other) noexcept {
    (void)other;
    return *this;
}

ZtDbSaveRestore::~ZtDbSaveRestore() = default;

ZtDbGraphicStateProperty::ZtDbGraphicStateProperty(const ZtDbGraphicStateProperty& other) noexcept {
    (void)other;
}

ZtDbGraphicStateProperty&
ZtDbGraphicStateProperty::operator=(const ZtDbGraphicStateProperty& other) noexcept {
    (void)other;
    return *this;
}

ZtDbGraphicStateProperty::~ZtDbGraphicStateProperty() = default;
