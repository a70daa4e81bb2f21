// The names of the firewall core's status codes, for log lines.
#pragma once

#include <hvxfire/hvxfire.h>

// "FWSTATUS_OBJECT_EXISTS" for 0x80000004; "UNDOCUMENTED ERROR" for a code without a name.
const WCHAR* FireStatusName(FWSTATUS status);
