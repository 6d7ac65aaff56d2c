/*
 * Defines both virtual destructors out of line, which keeps each class's vtable here.
 */
#include "ztevent_i.h"
#include "ztinterface_i.h"

ZtEvent::~ZtEvent() = default;
ZtInterface::~ZtInterface() = default;
