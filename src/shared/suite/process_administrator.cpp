/*
 * Reads the process token's BUILTIN\Administrators entry and answers true only when it is present
 * and enabled, flagging a present but disabled entry.
 */
#include "shared/suite/process_administrator.h"

AdministratorsMembership ReadAdministratorsMembership() {
  return ReadBuiltinGroupMembership(DOMAIN_ALIAS_RID_ADMINS);
}

bool IsProcessAdministrator(BOOL* presentNotEnabled) {
  const AdministratorsMembership membership = ReadAdministratorsMembership();
  if (membership.outcome != AdministratorsMembership::kPresent) return false;
  if ((membership.attributes & SE_GROUP_ENABLED) != 0) return true;
  if (presentNotEnabled != nullptr) *presentNotEnabled = TRUE;
  return false;
}
