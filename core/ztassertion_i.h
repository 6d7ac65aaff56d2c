/// @file
/// kor_assertion_handler: the process-wide hook told of broken preconditions. Checks read it
/// each time; when it is null they test nothing and report nothing.
#ifndef ZTASSERTION_I_H
#define ZTASSERTION_I_H

#include "ztcore_export.h"

/// Called with the bare file name and the line of the failed check; execution goes on
/// when it returns.
using KorAssertionHandler = void (*)(const char* file, int line);

/// The hook that broken preconditions are reported to; null (the default) reports nothing.
extern ZTCORE_EXPORT KorAssertionHandler kor_assertion_handler;

#endif
