// The table contract of the kit (ztdbtablecontract_i.h) over every engine the registry has.
#include "contract_support.h"

#include <ztdbtablecontract_i.h>

namespace {

// An engine without a place of its own here cannot be tried: say so instead of passing.
TEST(TableContractTargets, EveryRegisteredEngineHasAPlace) {
    ASSERT_FALSE(contract::targets().empty());
    for (const ZtDbContractTarget& target : contract::targets()) {
        EXPECT_TRUE(static_cast<bool>(target.make)) << "no contract place for " << target.name;
    }
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Engines, ZtDbTableContract, testing::ValuesIn(contract::targets()),
                         ztdb_contract_name);
