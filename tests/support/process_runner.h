// The process runner of the contract kit (ztdbprocess_i.h, installed with ztdb::testing)
// under the tests' short name.
#ifndef ZTDB_TESTS_SUPPORT_PROCESS_RUNNER_H
#define ZTDB_TESTS_SUPPORT_PROCESS_RUNNER_H

#include <temp_files.h>
#include <ztdbprocess_i.h>

namespace test_process = ztdb_process;

#endif
