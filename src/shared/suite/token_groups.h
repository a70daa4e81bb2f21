// The process token's entry for one of the machine's built-in groups.
#pragma once

#include <windows.h>

// The entry of a built-in group (BUILTIN\..., S-1-5-32-<alias>) in the process token, or
// why there is none to see.
struct BuiltinGroupMembership {
  enum Outcome { kTokenNotOpened, kGroupsNotRead, kAbsent, kPresent };
  Outcome outcome = kAbsent;
  DWORD error = 0;       // the Win32 error of kTokenNotOpened and kGroupsNotRead
  DWORD attributes = 0;  // the first entry's attributes (kPresent)
};

// The token's first entry for the group of `aliasRid` (DOMAIN_ALIAS_RID_ADMINS,
// DOMAIN_ALIAS_RID_GUESTS...). A group whose SID cannot be made counts as absent.
BuiltinGroupMembership ReadBuiltinGroupMembership(DWORD aliasRid);
