// Whether the process acts as an administrator.
#pragma once

#include <windows.h>

// True when the process token holds the BUILTIN\Administrators group enabled. The first
// entry of that group decides: not enabled (a filtered token) sets `presentNotEnabled`
// when given and answers false. A token that cannot be read, or has no such entry,
// answers false.
bool IsProcessAdministrator(BOOL* presentNotEnabled = nullptr);

// The process token's entry for BUILTIN\Administrators, or why there is none to see.
struct AdministratorsMembership {
  enum Outcome { kTokenNotOpened, kGroupsNotRead, kAbsent, kPresent };
  Outcome outcome = kAbsent;
  DWORD error = 0;       // the Win32 error of kTokenNotOpened and kGroupsNotRead
  DWORD attributes = 0;  // the first entry's attributes (kPresent)
};
AdministratorsMembership ReadAdministratorsMembership();
