/// @file
/// ZtDbMockItemKey: a GoogleMock item key. Every abstract operation and the type-identity
/// operations are mocked, and destroyed() is called from the destructor so that tests can
/// expect a key's destruction.
#ifndef ZTDBMOCKITEMKEY_I_H
#define ZTDBMOCKITEMKEY_I_H

#include <ztdbitemkey_i.h>

#include "ztdbprinters_i.h"

#include <gmock/gmock.h>

/// With no expectation set, the type-identity operations answer as ZtDbItemKey's own (the
/// mock isA ZtDbItemKey and has its identity number), clone answers null, same_key false,
/// hash_value 0, to_string "" and module_name "ztdb_testing".
class ZtDbMockItemKey : public ZtDbItemKey {
public:
    ZtDbMockItemKey();
    ~ZtDbMockItemKey() override;

    ///@{
    /// The operations of ZtDbItemKey, mocked: set expectations with EXPECT_CALL.
    MOCK_METHOD(const ZtString&, class_name, (), (const, override));
    MOCK_METHOD(const ZtString*, type, (), (const, override));
    MOCK_METHOD(const char*, module_name, (), (const, override));
    MOCK_METHOD(bool, isA, (const ZtString* type), (const, override));
    MOCK_METHOD(int, identity, (), (const, override));
    MOCK_METHOD(ZtDbItemKey*, clone, (), (const, override));
    MOCK_METHOD(bool, same_key, (const ZtDbItemKey* other), (const, override));
    MOCK_METHOD(std::uint64_t, hash_value, (), (const, override));
    MOCK_METHOD(ZtString, to_string, (), (const, override));

    /// Called once by the destructor.
    MOCK_METHOD(void, destroyed, ());
    ///@}
};

inline ZtDbMockItemKey::ZtDbMockItemKey() {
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

inline ZtDbMockItemKey::~ZtDbMockItemKey() {
    destroyed();
}

#endif
