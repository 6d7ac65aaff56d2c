// The core's small value types: the names of the result codes, which messages print, and
// the reference count that destroys an object at its last release.
#include <ztrcobj_i.h>
#include <ztresult_i.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

struct CodeCase {
    ZtResult::CodeID code;
    const char* name;
};

void PrintTo(const CodeCase& value, std::ostream* out) {
    *out << value.name;
}

class ResultCodeName : public testing::TestWithParam<CodeCase> {};

TEST_P(ResultCodeName, EachCodeHasItsOwnName) {
    EXPECT_STREQ(ZtResult::code_name(GetParam().code), GetParam().name);
    ZtResult result;
    result.set_code(GetParam().code);
    EXPECT_EQ(result.code(), GetParam().code);
    EXPECT_EQ(result.ok(), GetParam().code == ZtResult::OK);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ResultCodeName,
    testing::Values(CodeCase{ZtResult::OK, "ok"}, CodeCase{ZtResult::FAILED, "failed"},
                    CodeCase{ZtResult::NOT_SUPPORTED, "not supported"},
                    CodeCase{ZtResult::INVALID_ARGUMENT, "invalid argument"},
                    CodeCase{ZtResult::NOT_FOUND, "not found"}, CodeCase{ZtResult::BUSY, "busy"},
                    CodeCase{ZtResult::LOCKED, "locked"},
                    CodeCase{ZtResult::READ_ONLY, "read-only"}, CodeCase{ZtResult::FULL, "full"},
                    CodeCase{ZtResult::CORRUPT, "corrupt"},
                    CodeCase{ZtResult::IO_ERROR, "input/output error"},
                    CodeCase{ZtResult::NO_MEMORY, "out of memory"},
                    CodeCase{ZtResult::CONNECTION_REFUSED, "connection refused"},
                    CodeCase{ZtResult::CONNECTION_LOST, "connection lost"},
                    CodeCase{ZtResult::AUTH_FAILED, "authentication failed"},
                    CodeCase{ZtResult::CONFLICT, "conflict"},
                    CodeCase{ZtResult::DUPLICATE, "duplicate"},
                    CodeCase{ZtResult::CANCELLED, "cancelled"},
                    CodeCase{ZtResult::OUTCOME_UNKNOWN, "outcome unknown"},
                    // A value from a newer peer, or from a cast, still gets a name.
                    CodeCase{static_cast<ZtResult::CodeID>(19), "unknown"},
                    CodeCase{static_cast<ZtResult::CodeID>(31), "unknown"}),
    [](const testing::TestParamInfo<CodeCase>& info) {
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
        }
        return name + "_" + std::to_string(info.index);
    });

TEST(ResultCodeNames, NoTwoCodesShareAName) {
    for (int a = ZtResult::OK; a <= ZtResult::OUTCOME_UNKNOWN; ++a) {
        for (int b = a + 1; b <= ZtResult::OUTCOME_UNKNOWN; ++b) {
            EXPECT_STRNE(ZtResult::code_name(static_cast<ZtResult::CodeID>(a)),
                         ZtResult::code_name(static_cast<ZtResult::CodeID>(b)))
                << a << " and " << b;
        }
    }
}

// Counts its own destructions in a counter the test owns.
class Counted : public ZtRCObj {
public:
    explicit Counted(int& destroyed) : destroyed_(destroyed) {}
    Counted(const Counted& other) : ZtRCObj(other), destroyed_(other.destroyed_) {}
    ~Counted() override { ++destroyed_; }

private:
    int& destroyed_;
};

class ReferenceRelease : public testing::TestWithParam<int> {};

TEST_P(ReferenceRelease, OnlyTheLastReleaseDestroys) {
    const int references = GetParam();
    int destroyed = 0;
    auto* object = new Counted(destroyed);
    EXPECT_EQ(object->n_refs(), 0);
    for (int i = 0; i < references; ++i) {
        object->add_ref();
    }
    EXPECT_EQ(object->n_refs(), references);
    for (int left = references; left > 1; --left) {
        object->remove_ref();
        EXPECT_EQ(destroyed, 0) << "destroyed with " << left - 1 << " references left";
        EXPECT_EQ(object->n_refs(), left - 1);
    }
    object->remove_ref();
    EXPECT_EQ(destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(Counts, ReferenceRelease, testing::Values(1, 2, 5));

TEST(ReferenceCount, BelongsToTheObjectNotToItsValue) {
    int destroyed = 0;
    auto* original = new Counted(destroyed);
    original->add_ref();
    original->add_ref();
    auto* copy = new Counted(*original);
    EXPECT_EQ(copy->n_refs(), 0) << "a copy starts with no reference";
    copy->add_ref();
    static_cast<ZtRCObj&>(*copy) = *original;
    EXPECT_EQ(copy->n_refs(), 1) << "assignment keeps the target's count";
    copy->remove_ref();
    EXPECT_EQ(destroyed, 1);
    original->remove_ref();
    original->remove_ref();
    EXPECT_EQ(destroyed, 2);
}

} // namespace
