#include "sqlite_test_support.h"
