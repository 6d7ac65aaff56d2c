#include "ztdbmockitemkey_i.h"

ZtDbMockItemKey::ZtDbMockItemKey() {
    ON_CALL(*this, module_name()).WillByDefault(::testing::Return("ztdb_testing"));
}

ZtDbMockItemKey::~ZtDbMockItemKey() {
    destroyed();
}
