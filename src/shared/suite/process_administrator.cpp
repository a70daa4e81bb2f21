#include "shared/suite/process_administrator.h"

#include "shared/base/scoped_handle.h"

#include <memory>
#include <vector>

namespace {

struct SidFree {
  void operator()(PSID sid) const { FreeSid(sid); }
};

}  // namespace

AdministratorsMembership ReadAdministratorsMembership() {
  AdministratorsMembership membership;
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
    membership.outcome = AdministratorsMembership::kTokenNotOpened;
    membership.error = GetLastError();
    return membership;
  }
  const Fennrock::CScopedHandle token(opened);
  DWORD needed = 0;
  GetTokenInformation(token.Get(), TokenGroups, nullptr, 0, &needed);
  // Pointer-aligned storage for the records and the SIDs after them.
  std::vector<void*> buffer((needed + sizeof(void*) - 1) / sizeof(void*));
  if (needed < sizeof(TOKEN_GROUPS) || !GetTokenInformation(token.Get(), TokenGroups, buffer.data(), needed, &needed)) {
    membership.outcome = AdministratorsMembership::kGroupsNotRead;
    membership.error = GetLastError();
    return membership;
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID allocated = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &allocated)) {
    return membership;
  }
  const std::unique_ptr<void, SidFree> administrators(allocated);
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& group = groups->Groups[i];
    if (!EqualSid(group.Sid, administrators.get())) continue;
    membership.outcome = AdministratorsMembership::kPresent;
    membership.attributes = group.Attributes;
    return membership;
  }
  return membership;
}

bool IsProcessAdministrator(BOOL* presentNotEnabled) {
  const AdministratorsMembership membership = ReadAdministratorsMembership();
  if (membership.outcome != AdministratorsMembership::kPresent) return false;
  if ((membership.attributes & SE_GROUP_ENABLED) != 0) return true;
  if (presentNotEnabled != nullptr) *presentNotEnabled = TRUE;
  return false;
}
