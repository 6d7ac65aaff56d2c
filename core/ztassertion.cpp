/*
 * Gives the hook its single definition, starting out as null.
 */
#include "ztassertion_i.h"

KorAssertionHandler kor_assertion_handler = nullptr;
