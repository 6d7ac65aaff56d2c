/*
 * Gives the mock its default answers and builds results for test actions. The constructor installs
 * actions that call ZtDbObj's own methods, so a mocked call with no expectation behaves like the
 * base class. An action set later by a test takes precedence.
 */
#include "ztdbmockdbobj_i.h"

using ::testing::_;
using ::testing::Matcher;

ZtDbMockDbObj::ZtDbMockDbObj() {
    ON_CALL(*this, module_name()).WillByDefault(::testing::Return("ztdb_testing"));
    // The type identity stays ZtDbObj's own unless a test says otherwise.
    ON_CALL(*this, class_name()).WillByDefault([this]() -> const ZtString& {
        // The explicit return type on the lambda matters: a deduced one would copy the string and
        // the reference would dangle. The ZtDbObj:: qualifier bypasses virtual dispatch; without
        // it the call would re-enter the mock endlessly.
        return ZtDbObj::class_name();
    });
    ON_CALL(*this, type()).WillByDefault([this] { return ZtDbObj::type(); });
    ON_CALL(*this, isA(::testing::_)).WillByDefault([this](const ZtString* type) {
        return ZtDbObj::isA(type);
    });
    ON_CALL(*this, identity()).WillByDefault([this] { return ZtDbObj::identity(); });
    // The defaults keep the library's behaviour unless a test says otherwise.
    ON_CALL(*this, get_type_id(_)).WillByDefault([this](const ZtDbItemKey* key) {
        return ZtDbObj::get_type_id(key);
    });
    ON_CALL(*this, same_type(_, _))
        .WillByDefault([this](const ZtDbItemKey* key, const ZtString* type) {
            return ZtDbObj::same_type(key, type);
        });
    ON_CALL(*this, get_name(_, _)).WillByDefault([this](const ZtDbItemKey* key, ZtString& name) {
        ZtDbObj::get_name(key, name);
    });
    ON_CALL(*this, get_name(_)).WillByDefault([this](const ZtDbItemKey* key) {
        return ZtDbObj::get_name(key);
    });
    // Both set_name overloads take two arguments, so the typed Matcher selects one; a bare
    // wildcard would be ambiguous.
    ON_CALL(*this, set_name(_, Matcher<const char*>(_)))
        .WillByDefault([this](const ZtDbItemKey* key, const char* name) {
            return ZtDbObj::set_name(key, name);
        });
    ON_CALL(*this, set_name(_, Matcher<const ZtString&>(_)))
        .WillByDefault([this](const ZtDbItemKey* key, const ZtString& name) {
            return ZtDbObj::set_name(key, name);
        });
    ON_CALL(*this, parent_key(_)).WillByDefault([this](const ZtDbItemKey* key) {
        return ZtDbObj::parent_key(key);
    });
}

ZtDbMockDbObj::~ZtDbMockDbObj() = default;

ZtResult ZtDbMockDbObj::result(ZtResult::CodeID code) {
    ZtResult answer;
    answer.set_code(code);
    return answer;
}
