// The contract kit's files for tests (ztdbtempfiles_i.h, installed with ztdb::testing)
// under the tests' short name.
#ifndef ZTDB_TESTS_SUPPORT_TEMP_FILES_H
#define ZTDB_TESTS_SUPPORT_TEMP_FILES_H

#include <ztdbtempfiles_i.h>

namespace test_files = ztdb_files;

#endif
