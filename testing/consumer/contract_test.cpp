// The contract kit as a module developer uses it: the installed table contract instantiated
// for an engine, here the installed SQLite driver, named by its scheme.
#include <ztdbtablecontract_i.h>

#include <memory>

INSTANTIATE_TEST_SUITE_P(
    InstalledSqlite, ZtDbTableContract,
    testing::Values(ZtDbContractTarget{
        "SQLite", [] { return std::make_unique<ZtDbContractFilePlace>("sqlite:"); }, nullptr}),
    ztdb_contract_name);
