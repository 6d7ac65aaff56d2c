// ZtDbNode: the checked cast from any dynamic object, the dump and the journal label.
#include "model_test_classes.h"

#include <ztassertion_i.h>
#include <ztjournal_i.h>

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace ztdb_test;

// A framework object that is not a node.
class PlainObject : public ZtObject {
public:
    const char* module_name() const override { return "test"; }
};

enum class Subject { NULL_POINTER, NODE, FURTHER_NODE, PLAIN_OBJECT, DB_KEY, ITERATOR };
enum class Form { MODIFIABLE, CONSTANT };

std::ostream& operator<<(std::ostream& out, Form form) {
    return out << (form == Form::MODIFIABLE ? "modifiable" : "const");
}

struct CastCase {
    const char* name;
    Subject subject;
    bool is_node;
};

std::ostream& operator<<(std::ostream& out, const CastCase& c) {
    return out << c.name;
}

const CastCase cast_cases[] = {
    {"Null", Subject::NULL_POINTER, false},
    {"Node", Subject::NODE, true},
    {"FurtherNode", Subject::FURTHER_NODE, true},
    {"PlainObject", Subject::PLAIN_OBJECT, false},
    {"DbKey", Subject::DB_KEY, false},
    {"IteratorDynObjPart", Subject::ITERATOR, false},
};

using CastParam = std::tuple<CastCase, Form, bool /* hook installed */>;

struct HookCall {
    std::string file;
    int line;
    bool operator==(const HookCall& other) const {
        return file == other.file && line == other.line;
    }
};

std::ostream& operator<<(std::ostream& out, const HookCall& call) {
    return out << call.file << ":" << call.line;
}

// Installs a hook that records its calls, or none, and puts the old hook back afterwards.
class NodeCast : public testing::TestWithParam<CastParam> {
protected:
    void SetUp() override {
        calls().clear();
        kor_assertion_handler = std::get<2>(GetParam()) ? &record : nullptr;
    }
    void TearDown() override { kor_assertion_handler = saved_; }

    static std::vector<HookCall>& calls() {
        static std::vector<HookCall> recorded;
        return recorded;
    }

    // The object the case casts, and the node the cast must give.
    std::pair<ZtDynObj*, ZtDbNode*> subject(Subject s) {
        switch (s) {
        case Subject::NULL_POINTER:
            return {nullptr, nullptr};
        case Subject::NODE:
            return {&node_, &node_};
        case Subject::FURTHER_NODE:
            return {&further_node_, &further_node_};
        case Subject::PLAIN_OBJECT:
            return {&plain_, nullptr};
        case Subject::DB_KEY:
            return {&db_key_, nullptr};
        case Subject::ITERATOR:
            return {&iterator_, nullptr};
        }
        return {nullptr, nullptr};
    }

private:
    static void record(const char* file, int line) { calls().push_back({file, line}); }

    KorAssertionHandler saved_ = kor_assertion_handler;
    TestNode node_;
    Further<TestNode> further_node_;
    PlainObject plain_;
    TestDbKey db_key_;
    TestIterator iterator_;
};

TEST_P(NodeCast, GivesTheNodeOrNullAndReportsNull) {
    const auto& [c, form, hooked] = GetParam();
    const auto [object, expected] = subject(c.subject);

    if (form == Form::MODIFIABLE) {
        EXPECT_EQ(ZtDbNode::cast(object), expected);
    } else {
        EXPECT_EQ(ZtDbNode::cast(static_cast<const ZtDynObj*>(object)), expected);
    }

    std::vector<HookCall> expected_calls;
    if (hooked && !c.is_node) {
        expected_calls.push_back({"ztdbnode_i.h", form == Form::MODIFIABLE ? 26 : 38});
    }
    EXPECT_EQ(calls(), expected_calls);
}

INSTANTIATE_TEST_SUITE_P(Model, NodeCast,
                         testing::Combine(testing::ValuesIn(cast_cases),
                                          testing::Values(Form::MODIFIABLE, Form::CONSTANT),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<CastParam>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Form::MODIFIABLE ? "_Modifiable"
                                                                                 : "_Const") +
                                    (std::get<2>(info.param) ? "_Hooked" : "_NoHook");
                         });

struct DumpCase {
    int level;
    bool flag;
    int indent;
    // "{id}" stands for the node's identity number.
    const char* expected;
};

std::ostream& operator<<(std::ostream& out, const DumpCase& c) {
    return out << "level " << c.level << " flag " << c.flag << " indent " << c.indent;
}

const DumpCase dump_cases[] = {
    {1, true, 4, ""},
    {0, false, 4, ""},
    {-1, false, 0, ""},
    {2, false, 0, "ZtDbNode \n  "},
    {2, true, 3, "   ZtDbNode \n     "},
    {2, false, -2, "ZtDbNode \n"},
    {3, false, 2, "  ZtDbNode \n        ZtObject {id}\n"},
    {4, true, 0, "ZtDbNode \n    ZtObject {id}\n"},
};

std::string with_identity(std::string text, int identity) {
    const std::string mark = "{id}";
    const auto at = text.find(mark);
    if (at != std::string::npos) {
        text.replace(at, mark.size(), std::to_string(identity));
    }
    return text;
}

class NodeDump : public testing::TestWithParam<DumpCase> {};

TEST_P(NodeDump, WritesExactly) {
    const DumpCase& c = GetParam();
    const TestNode node;
    std::ostringstream out;
    ZtJournal journal(out);
    node.debug(journal, c.level, c.flag, c.indent);
    EXPECT_EQ(out.str(), with_identity(c.expected, node.identity()));
}

INSTANTIATE_TEST_SUITE_P(Model, NodeDump, testing::ValuesIn(dump_cases));

// A node whose own dump adds to ZtDbNode's: the base part of ZtDbNode's dump must not come
// back to it through the virtual table.
class AnnotatedNode : public TestNode {
public:
    void debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const override {
        journal << "annotated" << ztEndExpr;
        ZtDbNode::debug(journal, level, flag, indent);
    }
};

TEST(NodeDumpOfDerivedNode, BaseDumpIsZtObjectsOwn) {
    const AnnotatedNode node;
    std::ostringstream out;
    ZtJournal journal(out);
    node.debug(journal, 3, false, 0);
    EXPECT_EQ(out.str(),
              with_identity("annotated\nZtDbNode \n    ZtObject {id}\n", node.identity()));
}

TEST(NodeLabel, SameLineForEveryNodeAndChains) {
    const TestNode a;
    const Further<TestNode> b;
    for (const ZtDbNode* node :
         {static_cast<const ZtDbNode*>(&a), static_cast<const ZtDbNode*>(&b)}) {
        std::ostringstream out;
        ZtJournal journal(out);
        ZtJournal& returned = journal << *node;
        EXPECT_EQ(&returned, &journal);
        journal << "|";
        EXPECT_EQ(out.str(), "ZtDbNode \n|");
    }
}

TEST(NodeInterface, NoneForAnyName) {
    const TestNode node;
    const ZtString name("ZtDbNode");
    EXPECT_EQ(node.get_interface(nullptr), nullptr);
    EXPECT_EQ(node.get_interface(&name), nullptr);
    EXPECT_EQ(node.get_interface(ZtDbNode::type_id()), nullptr);
}

} // namespace
