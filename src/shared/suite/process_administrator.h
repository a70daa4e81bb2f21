// Whether the process acts as an administrator.
#pragma once

#include "shared/suite/token_groups.h"

#include <windows.h>

// True when the process token holds the BUILTIN\Administrators group enabled. The first
// entry of that group decides: not enabled (a filtered token) sets `presentNotEnabled`
// when given and answers false. A token that cannot be read, or has no such entry,
// answers false.
bool IsProcessAdministrator(BOOL* presentNotEnabled = nullptr);

// The process token's entry for BUILTIN\Administrators, or why there is none to see.
using AdministratorsMembership = BuiltinGroupMembership;
AdministratorsMembership ReadAdministratorsMembership();
