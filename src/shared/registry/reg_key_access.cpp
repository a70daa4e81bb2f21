// Giving Everyone full control of a key (and of the keys below it).
#include "shared/registry/reg_key_impl.h"
#include "shared/os/security_api.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Fennrock::internal {
namespace {

// Makes the Everyone entry inherited by subkeys and by objects below the key.
constexpr DWORD kInheritToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

struct LocalFreer {
  // The ACL that SetEntriesInAclW allocates is released with LocalFree.
  void operator()(void* block) const { LocalFree(block); }
};

}  // namespace

LONG CRegKeyImpl::GrantKeyAccess(bool recurse) {
  if (m_key == nullptr) return ERROR_INVALID_PARAMETER;
  CSecurityApi api;
  // On a system that is not NT, keys have no security descriptors, so nothing is done and success
  // is reported.
  if (!api.IsNT()) return ERROR_SUCCESS;
  if (!api.Resolve()) return ERROR_FILE_NOT_FOUND;

  DWORD size = 0;
  // A size query without a buffer: any result other than ERROR_INSUFFICIENT_BUFFER, success
  // included, ends the call with that code.
  if (const LONG error = api.RegGetKeySecurity(m_key, DACL_SECURITY_INFORMATION, nullptr, &size);
      error != ERROR_INSUFFICIENT_BUFFER)
    return error;
  if (size == 0) return ERROR_BAD_LENGTH;
  // Room for an absolute descriptor too, which is what initialising writes: the key's
  // own may be smaller (an empty DACL, or none).
  std::vector<BYTE> current(std::max<std::size_t>(size, SECURITY_DESCRIPTOR_MIN_LENGTH));
  if (!api.InitializeSecurityDescriptor(current.data(), SECURITY_DESCRIPTOR_REVISION)) return GetLastError();
  size = static_cast<DWORD>(current.size());
  if (const LONG error = api.RegGetKeySecurity(m_key, DACL_SECURITY_INFORMATION, current.data(), &size);
      error != ERROR_SUCCESS)
    return error;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // When no DACL is present, `dacl` stays null and SetEntriesInAclW builds a new ACL holding only
  // the Everyone entry.
  if (!api.GetSecurityDescriptorDacl(current.data(), &present, &dacl, &defaulted)) return GetLastError();

  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  // One sub-authority, SECURITY_WORLD_RID, under the world authority makes the well-known Everyone
  // SID.
  if (!api.AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
    return GetLastError();
  const auto freeSid = [&api](PSID sid) { api.FreeSid(sid); };
  const std::unique_ptr<void, decltype(freeSid)> ownedSid(everyone, freeSid);

  // SET_ACCESS replaces any entries Everyone already had in the old ACL with one that grants
  // GENERIC_ALL.
  EXPLICIT_ACCESS_W access{
      GENERIC_ALL,
      SET_ACCESS,
      kInheritToAll,
      {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_WELL_KNOWN_GROUP, static_cast<LPWSTR>(everyone)}};
  PACL merged = nullptr;
  if (const DWORD error = api.SetEntriesInAclW(1, &access, dacl, &merged); error != ERROR_SUCCESS)
    return static_cast<LONG>(error);
  const std::unique_ptr<ACL, LocalFreer> ownedAcl(merged);

  // A fresh descriptor that carries only the merged DACL; only the DACL part of it is applied to
  // the key.
  SECURITY_DESCRIPTOR granted{};
  if (!api.InitializeSecurityDescriptor(&granted, SECURITY_DESCRIPTOR_REVISION)) return GetLastError();
  if (!api.SetSecurityDescriptorDacl(&granted, TRUE, merged, FALSE)) return GetLastError();
  return ApplyKeySecurity(api, &granted, recurse);
}

LONG CRegKeyImpl::ApplyKeySecurity(CSecurityApi& api, PSECURITY_DESCRIPTOR descriptor, bool recurse) {
  // Without `recurse`, or when updating the key itself fails, the walk stops here.
  if (const LONG error = api.RegSetKeySecurity(m_key, DACL_SECURITY_INFORMATION, descriptor);
      error != ERROR_SUCCESS || !recurse)
    return error;
  WCHAR name[kKeyNameCapacity];
  for (DWORD index = 0;; ++index) {
    DWORD length = kKeyNameCapacity;
    const LONG error = EnumKey(index, name, &length);
    if (error == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) return error;
    CRegKeyImpl child;
    // A child that will not open with full access is skipped. A failure to set security on any key
    // below stops the walk, and that error is returned.
    if (child.Open(m_key, name, KEY_ALL_ACCESS) != ERROR_SUCCESS) continue;  // what cannot be opened is left
    if (const LONG childError = child.ApplyKeySecurity(api, descriptor, true); childError != ERROR_SUCCESS)
      return childError;
  }
}

}  // namespace Fennrock::internal
