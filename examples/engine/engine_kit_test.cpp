// The contract kit over the engines the registry has that ZTDB_CONTRACT_ENGINES names: the
// guide's memo engine, as CMakeLists.txt runs it, or any engine module ZTDB_ENGINES loads.
// An engine that needs more than the kit's default place (a server's database per case)
// gives a target of its own instead (ztdbcontract_i.h).
#include <ztdbshellcontract_i.h>
#include <ztdbtablecontract_i.h>

INSTANTIATE_TEST_SUITE_P(Engines, ZtDbTableContract,
                         testing::ValuesIn(ztdb_contract_registered_targets()), ztdb_contract_name);
INSTANTIATE_TEST_SUITE_P(Engines, ZtDbShellContract,
                         testing::ValuesIn(ztdb_contract_registered_targets()), ztdb_contract_name);
