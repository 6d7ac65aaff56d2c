// ZtDbMockItemKey: a GoogleMock item key. Every abstract operation and the type-identity
// operations are mocked, and destroyed() is called from the destructor so that tests can
// expect a key's destruction.
#ifndef ZTDBMOCKITEMKEY_I_H
#define ZTDBMOCKITEMKEY_I_H

#include <ztdbitemkey_i.h>

#include <gmock/gmock.h>

// With no expectation set, the type-identity operations answer as ZtDbItemKey's own (the
// mock isA ZtDbItemKey and has its identity number), clone answers null, same_key false,
// hash_value 0, to_string "" and module_name "ztdb_testing".
class ZtDbMockItemKey : public ZtDbItemKey {
public:
    ZtDbMockItemKey();
    ~ZtDbMockItemKey() override;

    MOCK_METHOD(const ZtString&, class_name, (), (const, override));
    MOCK_METHOD(const ZtString*, type, (), (const, override));
    MOCK_METHOD(const char*, module_name, (), (const, override));
    MOCK_METHOD(bool, isA, (const ZtString* type), (const, override));
    MOCK_METHOD(int, identity, (), (const, override));
    MOCK_METHOD(ZtDbItemKey*, clone, (), (const, override));
    MOCK_METHOD(bool, same_key, (const ZtDbItemKey* other), (const, override));
    MOCK_METHOD(std::uint64_t, hash_value, (), (const, override));
    MOCK_METHOD(ZtString, to_string, (), (const, override));

    // Called once by the destructor.
    MOCK_METHOD(void, destroyed, ());
};

#endif
