/*
 * Gives the mock key ZtDbItemKey's own type identity by default, and reports its destruction
 * through a mocked call.
 */
#include "ztdbmockitemkey_i.h"

ZtDbMockItemKey::ZtDbMockItemKey() {
    ON_CALL(*this, module_name()).WillByDefault(::testing::Return("ztdb_testing"));
    // The type identity stays ZtDbItemKey's own unless a test says otherwise.
    ON_CALL(*this, class_name()).WillByDefault([this]() -> const ZtString& {
        return ZtDbItemKey::class_name();
    });
    ON_CALL(*this, type()).WillByDefault([this] { return ZtDbItemKey::type(); });
    ON_CALL(*this, isA(::testing::_)).WillByDefault([this](const ZtString* type) {
        return ZtDbItemKey::isA(type);
    });
    ON_CALL(*this, identity()).WillByDefault([this] { return ZtDbItemKey::identity(); });
}

// The destructor body runs before the mock's members are destroyed, so an expectation on
// destroyed() can still be met here.
ZtDbMockItemKey::~ZtDbMockItemKey() {
    destroyed();
}
