/*
 * Starts the process-wide identity counter at 1 and defines the base destructor.
 */
#include "ztdynobj_i.h"

int ZtDynObj::IDENTITY_INDEX_ = 1;

ZtDynObj::~ZtDynObj() = default;
