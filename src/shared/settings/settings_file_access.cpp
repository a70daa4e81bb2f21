/*
 * Rebuilds the access list of a settings file, a data folder or a data file, removing every entry
 * for Everyone and giving Authenticated Users an entry of their own. Each Restricted*Acl function
 * builds the new list from a given one, and each Restrict*Access function applies it through
 * RewriteAccess. RewriteAccess reads the current list, passes it to the builder and writes the
 * result back. If any step fails, the object is left unchanged and no error is reported.
 */
#include "shared/settings/settings_file_access.h"

#include "shared/base/local_block.h"

#include <aclapi.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr DWORD kAuthenticatedUsersAccess = 0x101F01FF;  // generic all and every file right
constexpr DWORD kReadAndExecute = 0x001200A9;            // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE

struct SidFreer {
  void operator()(PSID sid) const { FreeSid(sid); }
};
using ScopedSid = std::unique_ptr<void, SidFreer>;

ScopedSid WellKnownSid(SID_IDENTIFIER_AUTHORITY authority, DWORD rid) {
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&authority, 1, rid, 0, 0, 0, 0, 0, 0, 0, &sid)) return nullptr;
  return ScopedSid(sid);
}

bool IsEntryOf(const ACE_HEADER* header, PSID sid) {
  // Only these two entry types are read here, and both place the SID at SidStart.
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) return false;
  const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  return EqualSid(const_cast<DWORD*>(&entry->SidStart), sid) != FALSE;
}

// `dacl` without its entries for Everyone, with Authenticated Users granted `access`
// with `inheritance`: added to what they have (GRANT_ACCESS), or replacing their own
// entries (SET_ACCESS).
Fennrock::LocalBlock<ACL> AclForAuthenticatedUsers(PACL dacl, DWORD accessMask, DWORD inheritance, ACCESS_MODE mode) {
  const ScopedSid everyone = WellKnownSid(SECURITY_WORLD_SID_AUTHORITY, SECURITY_WORLD_RID);
  const ScopedSid users = WellKnownSid(SECURITY_NT_AUTHORITY, SECURITY_AUTHENTICATED_USER_RID);
  if (!everyone || !users) return nullptr;

  // A copy of the list without the entries for Everyone.
  Fennrock::LocalBlock<ACL> kept;
  if (dacl != nullptr) {
    // A copy, because DeleteAce edits the list in place and `dacl` lies in the caller's buffer.
    kept.reset(static_cast<PACL>(LocalAlloc(LMEM_FIXED, dacl->AclSize)));
    if (!kept) return nullptr;
    std::memcpy(kept.get(), dacl, dacl->AclSize);
    // Walks backwards, so deleting entry i does not shift the entries still to be visited.
    for (DWORD i = kept->AceCount; i-- > 0;) {
      LPVOID entry = nullptr;
      if (!GetAce(kept.get(), i, &entry)) return nullptr;
      if (IsEntryOf(static_cast<const ACE_HEADER*>(entry), everyone.get()) && !DeleteAce(kept.get(), i)) return nullptr;
    }
  }
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = accessMask;
  access.grfAccessMode = mode;
  access.grfInheritance = inheritance;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPWSTR>(users.get());
  PACL restricted = nullptr;
  // SetEntriesInAclW allocates a new list with LocalAlloc; when `kept` is null, that list holds
  // only the new entry.
  if (SetEntriesInAclW(1, &access, kept.get(), &restricted) != ERROR_SUCCESS) return nullptr;
  return Fennrock::LocalBlock<ACL>(restricted);
}

// Rewrites the access list of the file or folder at `path` with `make` of it.
template <class Make>
void RewriteAccess(LPCWSTR path, Make make) {
  DWORD needed = 0;
  // The first call, with no buffer, only reports the size needed; zero means the call failed.
  GetFileSecurityW(path, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return;
  std::vector<BYTE> current(needed);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetFileSecurityW(path, DACL_SECURITY_INFORMATION, current.data(), needed, &needed) ||
      !GetSecurityDescriptorDacl(current.data(), &present, &dacl, &defaulted))
    return;
  // A missing list is passed as null, so the new list holds just the Authenticated Users entry.
  const Fennrock::LocalBlock<ACL> restricted = make(present ? dacl : nullptr);
  SECURITY_DESCRIPTOR descriptor{};
  if (!restricted || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, restricted.get(), FALSE))
    return;
  SetFileSecurityW(path, DACL_SECURITY_INFORMATION, &descriptor);
}

}  // namespace

Fennrock::LocalBlock<ACL> RestrictedSettingsFileAcl(PACL dacl) {
  return AclForAuthenticatedUsers(dacl, kAuthenticatedUsersAccess, NO_INHERITANCE, GRANT_ACCESS);
}

void RestrictSettingsFileAccess(LPCWSTR path) { RewriteAccess(path, RestrictedSettingsFileAcl); }

Fennrock::LocalBlock<ACL> RestrictedDataFolderAcl(PACL dacl) {
  // Replaced, not added to: an entry that let them write would keep letting them.
  return AclForAuthenticatedUsers(dacl, kReadAndExecute, SUB_CONTAINERS_AND_OBJECTS_INHERIT, SET_ACCESS);
}

void RestrictDataFolderAccess(LPCWSTR path) { RewriteAccess(path, RestrictedDataFolderAcl); }

Fennrock::LocalBlock<ACL> RestrictedDataFileAcl(PACL dacl) {
  return AclForAuthenticatedUsers(dacl, kReadAndExecute, NO_INHERITANCE, SET_ACCESS);
}

void RestrictDataFileAccess(LPCWSTR path) { RewriteAccess(path, RestrictedDataFileAcl); }
