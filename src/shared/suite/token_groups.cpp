/*
 * Reads the current process token's group list and looks for the SID S-1-5-32-<aliasRid>. The
 * result says whether the token could be opened, whether its groups could be read, and gives the
 * first matching entry's attributes. The token handle is held by a scoped handle and the built SID
 * by a unique_ptr that calls FreeSid, so each return after they exist releases them.
 */
#include "shared/suite/token_groups.h"

#include "shared/base/scoped_handle.h"

#include <memory>
#include <vector>

namespace {

struct SidFree {
  void operator()(PSID sid) const { FreeSid(sid); }
};

}  // namespace

BuiltinGroupMembership ReadBuiltinGroupMembership(DWORD aliasRid) {
  BuiltinGroupMembership membership;
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
    membership.outcome = BuiltinGroupMembership::kTokenNotOpened;
    membership.error = GetLastError();
    return membership;
  }
  const Fennrock::CScopedHandle token(opened);
  DWORD needed = 0;
  // This first call only learns the size the groups need; its failure is expected and ignored, and
  // only `needed` is used.
  GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &needed);
  // Pointer-aligned storage for the records and the SIDs after them.
  std::vector<void*> buffer((needed + sizeof(void*) - 1) / sizeof(void*));
  // A size below one TOKEN_GROUPS header also covers a size query that failed and left `needed` at
  // 0; GetLastError then holds that query's error.
  if (needed < sizeof(TOKEN_GROUPS) || !GetTokenInformation(token.get(), TokenGroups, buffer.data(), needed, &needed)) {
    membership.outcome = BuiltinGroupMembership::kGroupsNotRead;
    membership.error = GetLastError();
    return membership;
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID allocated = nullptr;
  // When the SID cannot be built, the outcome stays kAbsent with error 0.
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, aliasRid, 0, 0, 0, 0, 0, 0, &allocated)) {
    return membership;
  }
  const std::unique_ptr<void, SidFree> group(allocated);
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  // Only the first equal entry is reported; its attributes carry flags such as SE_GROUP_ENABLED or
  // SE_GROUP_USE_FOR_DENY_ONLY for the caller to test.
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& entry = groups->Groups[i];
    if (!EqualSid(entry.Sid, group.get())) continue;
    membership.outcome = BuiltinGroupMembership::kPresent;
    membership.attributes = entry.Attributes;
    return membership;
  }
  return membership;
}
