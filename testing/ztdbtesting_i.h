/// @file
/// Every test double of ztdb::testing, with the printers and matchers: one include for a
/// module's tests.
#ifndef ZTDBTESTING_I_H
#define ZTDBTESTING_I_H

#include "ztdbhookrecorder_i.h"
#include "ztdbmatchers_i.h"
#include "ztdbmockdbobj_i.h"
#include "ztdbmockitemkey_i.h"
#include "ztdbprinters_i.h"
#include "ztdbrecordingdbobj_i.h"
#include "ztdbrecordingfailure_i.h"
#include "ztdbrecordingitemkey_i.h"
#include "ztdbrecordingiterator_i.h"
#include "ztdbrecordingledger_i.h"
#include "ztdbrecordingobject_i.h"

#endif
