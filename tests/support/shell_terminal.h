// The contract kit's shell at a pseudo-terminal (ztdbterminal_i.h, installed with
// ztdb::testing) under the tests' short name.
#ifndef ZTDB_TESTS_SUPPORT_SHELL_TERMINAL_H
#define ZTDB_TESTS_SUPPORT_SHELL_TERMINAL_H

#include <process_runner.h>
#include <ztdbterminal_i.h>

namespace test_terminal = ztdb_terminal;

#endif
