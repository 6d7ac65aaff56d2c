/*
 * Derives a minimal concrete node and checks that isA accepts ZtDbNode's own type.
 */
#include <ztdbnode_i.h>

#include <gtest/gtest.h>

namespace {
class Node : public ZtDbNode {
public:
    const char* module_name() const override { return "test"; }
};
} // namespace

TEST(ModelSmoke, NodeKnowsItsType) {
    Node node;
    EXPECT_TRUE(node.isA(ZtDbNode::type_id()));
}
