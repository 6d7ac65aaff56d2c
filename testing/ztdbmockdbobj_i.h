/// @file
/// ZtDbMockDbObj: a GoogleMock database object. Every abstract operation and every default
/// the library gives is mocked, so that tests can expect the exact calls a table makes.
#ifndef ZTDBMOCKDBOBJ_I_H
#define ZTDBMOCKDBOBJ_I_H

#include <ztdbobj_i.h>

#include "ztdbprinters_i.h"

#include <gmock/gmock.h>

/// With no expectation set, the library's defaults keep their behaviour (the type identity
/// of ZtDbObj, get_name empty,
/// set_name code NOT_SUPPORTED, get_type_id and parent_key null, same_type false), the
/// other services answer an ok ZtResult, null, false or 0, and module_name "ztdb_testing".
/// The overloads are told apart in EXPECT_CALL by their number of arguments (get_name) or
/// by a typed matcher, e.g. set_name(key, ::testing::Matcher<const ZtString&>(::testing::_)).
class ZtDbMockDbObj : public ZtDbObj {
public:
    ZtDbMockDbObj();
    ~ZtDbMockDbObj() override;

    ///@{
    /// The operations of ZtDbObj, mocked: set expectations with EXPECT_CALL.
    MOCK_METHOD(const ZtString&, class_name, (), (const, override));
    MOCK_METHOD(const ZtString*, type, (), (const, override));
    MOCK_METHOD(const char*, module_name, (), (const, override));
    MOCK_METHOD(bool, isA, (const ZtString* type), (const, override));
    MOCK_METHOD(int, identity, (), (const, override));

    MOCK_METHOD(const ZtDbDBKey*, get_db_key, (), (const, override));
    MOCK_METHOD(bool, is_read_only, (), (const, override));
    MOCK_METHOD(ZtResult, flush, (), (override));

    MOCK_METHOD(const ZtString*, get_type_id, (const ZtDbItemKey* key), (const, override));
    MOCK_METHOD(bool, same_type, (const ZtDbItemKey* key, const ZtString* type), (const, override));
    MOCK_METHOD(void, get_name, (const ZtDbItemKey* key, ZtString& name), (const, override));
    MOCK_METHOD(ZtString, get_name, (const ZtDbItemKey* key), (const, override));
    MOCK_METHOD(ZtResult, set_name, (const ZtDbItemKey* key, const char* name), (override));
    MOCK_METHOD(ZtResult, set_name, (const ZtDbItemKey* key, const ZtString& name), (override));
    MOCK_METHOD(ZtDbItemKey*, parent_key, (const ZtDbItemKey* key), (const, override));

    MOCK_METHOD(ZtResult, get_object, (const ZtDbItemKey* key, ZtObject*& object),
                (const, override));
    MOCK_METHOD(ZtResult, delete_object, (const ZtDbItemKey* key), (override));
    MOCK_METHOD(ZtResult, replace_object, (const ZtDbItemKey* key, const ZtObject& object),
                (override));
    MOCK_METHOD(ZtResult, append_object,
                (const ZtObject& object, ZtDbItemKey*& new_key, ZtDbItemKey* table_key),
                (override));

    MOCK_METHOD(ZtResult, begin_transaction, (), (override));
    MOCK_METHOD(ZtResult, commit_transaction, (), (override));
    MOCK_METHOD(ZtResult, rollback_transaction, (), (override));
    MOCK_METHOD(ZtDbIterator*, create_iterator,
                (const ZtDbItemKey* parent, const ZtDbFilter* filter), (const, override));
    MOCK_METHOD(std::uint64_t, n_children, (const ZtDbItemKey* parent), (const, override));
    MOCK_METHOD(ZtDbItemKey*, find_key, (const ZtDbItemKey* parent, const ZtString& name),
                (const, override));
    ///@}

    /// A result with `code`, for actions: Return(ZtDbMockDbObj::result(ZtResult::BUSY)). A code
    /// converts to a result too, so Return(ZtResult::BUSY) answers the same.
    static ZtResult result(ZtResult::CodeID code);
};

inline ZtDbMockDbObj::ZtDbMockDbObj() {
    ON_CALL(*this, module_name()).WillByDefault(::testing::Return("ztdb_testing"));
    // The type identity stays ZtDbObj's own unless a test says otherwise.
    ON_CALL(*this, class_name()).WillByDefault([this]() -> const ZtString& {
        return ZtDbObj::class_name();
    });
    ON_CALL(*this, type()).WillByDefault([this] { return ZtDbObj::type(); });
    ON_CALL(*this, isA(::testing::_)).WillByDefault([this](const ZtString* type) {
        return ZtDbObj::isA(type);
    });
    ON_CALL(*this, identity()).WillByDefault([this] { return ZtDbObj::identity(); });
    // The defaults keep the library's behaviour unless a test says otherwise.
    ON_CALL(*this, get_type_id(::testing::_)).WillByDefault([this](const ZtDbItemKey* key) {
        return ZtDbObj::get_type_id(key);
    });
    ON_CALL(*this, same_type(::testing::_, ::testing::_))
        .WillByDefault([this](const ZtDbItemKey* key, const ZtString* type) {
            return ZtDbObj::same_type(key, type);
        });
    ON_CALL(*this, get_name(::testing::_, ::testing::_))
        .WillByDefault(
            [this](const ZtDbItemKey* key, ZtString& name) { ZtDbObj::get_name(key, name); });
    ON_CALL(*this, get_name(::testing::_)).WillByDefault([this](const ZtDbItemKey* key) {
        return ZtDbObj::get_name(key);
    });
    ON_CALL(*this, set_name(::testing::_, ::testing::Matcher<const char*>(::testing::_)))
        .WillByDefault([this](const ZtDbItemKey* key, const char* name) {
            return ZtDbObj::set_name(key, name);
        });
    ON_CALL(*this, set_name(::testing::_, ::testing::Matcher<const ZtString&>(::testing::_)))
        .WillByDefault([this](const ZtDbItemKey* key, const ZtString& name) {
            return ZtDbObj::set_name(key, name);
        });
    ON_CALL(*this, parent_key(::testing::_)).WillByDefault([this](const ZtDbItemKey* key) {
        return ZtDbObj::parent_key(key);
    });
}

inline ZtDbMockDbObj::~ZtDbMockDbObj() = default;

inline ZtResult ZtDbMockDbObj::result(ZtResult::CodeID code) {
    return ZtResult(code);
}

#endif
