/*
 * Builds access lists from explicit-access requests and reads them back. SetEntriesInAclW parses
 * the old list into AccessEntry values, applies each request in order, and reorders the result so
 * denied explicit entries come first and inherited ones last. It then serializes the result into a
 * new LocalAlloc block. GetExplicitEntriesFromAclW goes the other way, turning each non-inherited
 * access entry back into a request. A trustee resolves to SID bytes, either given directly or
 * found by name in the well-known accounts table; entries of other kinds pass through as raw
 * bytes.
 */
#include <win32/security/access_control.h>
#include <win32/kernel/local_memory.h>
#include <winerror.h>

#include "security/security_bytes.h"
#include "security/well_known_sids.h"

#include <algorithm>
#include <cstring>

namespace sec = plat::detail::sec;

namespace {

constexpr std::size_t kLargestAclBytes = 0xFFFF;

// An entry of the list being built: access entries taken apart, any other kind kept as
// its bytes.
struct AccessEntry {
  sec::AccessAce ace;
  std::vector<BYTE> other;  // not empty: an entry of another kind
  // For raw entries the flags are read from byte 1 of their bytes.
  bool Inherited() const { return ((other.empty() ? ace.flags : other[1]) & INHERITED_ACE) != 0; }
  bool Explicit(BYTE type, const std::vector<BYTE>& sid) const {
    // Only parsed, non-inherited entries of this type for exactly these SID bytes count; raw
    // entries never match.
    return other.empty() && !Inherited() && ace.type == type && ace.sid == sid;
  }
};

std::optional<std::vector<AccessEntry>> ReadEntries(PACL acl) {
  std::vector<AccessEntry> entries;
  // With no old list the result starts empty, so the new list is built from the requests alone.
  if (acl == nullptr) return entries;
  const auto* bytes = reinterpret_cast<const BYTE*>(acl);
  const auto list = sec::AceList(bytes);
  // An old list whose entries do not parse fails the whole call with ERROR_INVALID_ACL.
  if (!list) return std::nullopt;
  for (const auto& ref : *list) {
    const BYTE* ace = bytes + ref.offset;
    if (sec::IsAccessAce(ace))
      entries.push_back({sec::ReadAccessAce(ace), {}});
    else
      entries.push_back({{}, std::vector<BYTE>(ace, ace + ref.size)});
  }
  return entries;
}

// The trustee's SID: the SID itself, or that of a well-known account's name.
std::optional<std::vector<BYTE>> TrusteeSid(const TRUSTEE_W& trustee, DWORD& error) {
  if (trustee.pMultipleTrustee != nullptr || trustee.ptstrName == nullptr) {
    error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  if (trustee.TrusteeForm == TRUSTEE_IS_SID) {
    if (sec::ValidSid(trustee.ptstrName)) return sec::SidBytes(trustee.ptstrName);
    error = ERROR_INVALID_SID;
    return std::nullopt;
  }
  if (trustee.TrusteeForm != TRUSTEE_IS_NAME) {
    error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  // Names match exactly and case-sensitively, either bare or as domain\name; an account with an
  // empty domain matches only its bare name.
  const std::u16string_view name(trustee.ptstrName);
  for (const auto& account : plat::detail::WellKnownAccounts())
    if (name == account.name || (!account.domain.empty() && name == account.domain + u"\\" + account.name))
      return account.sid;
  error = ERROR_NONE_MAPPED;
  return std::nullopt;
}

void DropExplicit(std::vector<AccessEntry>& entries, BYTE type, const std::vector<BYTE>& sid) {
  std::erase_if(entries, [&](const AccessEntry& e) { return e.Explicit(type, sid); });
}

// Adds rights to the trustee's explicit entry of that kind and inheritance, or a new one.
void Merge(std::vector<AccessEntry>& entries, const sec::AccessAce& ace) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const AccessEntry& e) {
    // Flags must match too, so the same trustee granted rights with different inheritance gets
    // separate entries.
    return e.Explicit(ace.type, ace.sid) && e.ace.flags == ace.flags;
  });
  if (it != entries.end())
    it->ace.mask |= ace.mask;
  else
    entries.push_back({ace, {}});
}

DWORD Apply(std::vector<AccessEntry>& entries, const EXPLICIT_ACCESS_W& access) {
  if (access.grfAccessMode == NOT_USED_ACCESS) return ERROR_SUCCESS;
  DWORD error = ERROR_SUCCESS;
  auto sid = TrusteeSid(access.Trustee, error);
  if (!sid) return error;
  // The inherited flag is stripped, so a request can never produce an inherited entry; bits
  // outside the valid inheritance flags are dropped as well.
  const auto flags = static_cast<BYTE>(access.grfInheritance & VALID_INHERIT_FLAGS & ~INHERITED_ACE);
  switch (access.grfAccessMode) {
    // Replaces all of the trustee's explicit allowed and denied entries with one allowed entry
    // appended at the end.
    case SET_ACCESS:
      DropExplicit(entries, ACCESS_ALLOWED_ACE_TYPE, *sid);
      DropExplicit(entries, ACCESS_DENIED_ACE_TYPE, *sid);
      entries.push_back({{ACCESS_ALLOWED_ACE_TYPE, flags, access.grfAccessPermissions, *sid}, {}});
      return ERROR_SUCCESS;
    case GRANT_ACCESS:
      Merge(entries, {ACCESS_ALLOWED_ACE_TYPE, flags, access.grfAccessPermissions, *sid});
      return ERROR_SUCCESS;
    case DENY_ACCESS:
      Merge(entries, {ACCESS_DENIED_ACE_TYPE, flags, access.grfAccessPermissions, *sid});
      return ERROR_SUCCESS;
    case REVOKE_ACCESS:
      // Only allowed entries are removed; the trustee's explicit denied entries remain.
      DropExplicit(entries, ACCESS_ALLOWED_ACE_TYPE, *sid);
      return ERROR_SUCCESS;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// Denied entries first, then the other explicit ones, then the inherited ones.
int Rank(const AccessEntry& entry) {
  if (entry.Inherited()) return 2;
  return entry.other.empty() && entry.ace.type == ACCESS_DENIED_ACE_TYPE ? 0 : 1;
}

}  // namespace

DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl) {
  if (newAcl == nullptr || (count > 0 && entries == nullptr)) return ERROR_INVALID_PARAMETER;
  *newAcl = nullptr;
  auto list = ReadEntries(oldAcl);
  if (!list) return ERROR_INVALID_ACL;
  // The first failing request ends the call with its error, and *newAcl stays null.
  for (ULONG i = 0; i < count; ++i)
    if (const DWORD error = Apply(*list, entries[i]); error != ERROR_SUCCESS) return error;
  // The sort is stable, so order within a rank is kept: [inherited allow A, allow B] plus a
  // DENY_ACCESS request for C becomes [deny C, allow B, inherited allow A].
  std::stable_sort(list->begin(), list->end(), [](const AccessEntry& a, const AccessEntry& b) { return Rank(a) < Rank(b); });

  std::vector<BYTE> aces;
  for (const auto& entry : *list) {
    if (entry.other.empty())
      sec::AppendAccessAce(aces, entry.ace);
    else
      aces.insert(aces.end(), entry.other.begin(), entry.other.end());
  }
  // A larger list would not fit the header's 16-bit size.
  if (aces.size() > kLargestAclBytes - sec::kAclHeader) return ERROR_INVALID_PARAMETER;
  // The new list keeps the old list's revision when that is higher than ACL_REVISION.
  const BYTE revision =
      oldAcl != nullptr ? std::max<BYTE>(reinterpret_cast<const BYTE*>(oldAcl)[0], ACL_REVISION) : ACL_REVISION;
  const auto acl = sec::BuildAcl(revision, static_cast<WORD>(list->size()), aces);
  // The caller frees the new list with LocalFree.
  auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, acl.size()));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, acl.data(), acl.size());
  *newAcl = reinterpret_cast<PACL>(block);
  return ERROR_SUCCESS;
}

DWORD GetExplicitEntriesFromAclW(PACL acl, PULONG count, PEXPLICIT_ACCESS_W* entries) {
  if (count == nullptr || entries == nullptr) return ERROR_INVALID_PARAMETER;
  *count = 0;
  *entries = nullptr;
  const auto list = ReadEntries(acl);
  if (!list) return ERROR_INVALID_ACL;
  std::vector<const sec::AccessAce*> found;
  for (const auto& entry : *list)
    if (entry.other.empty() && !entry.Inherited()) found.push_back(&entry.ace);
  // With no explicit access entries the call succeeds with a count of 0 and a null array.
  if (found.empty()) return ERROR_SUCCESS;

  // One block: the entries, then the SIDs they point at.
  std::size_t size = found.size() * sizeof(EXPLICIT_ACCESS_W);
  for (const auto* ace : found) size += ace->sid.size();
  // A single allocation means one LocalFree releases both the array and the SIDs its trustees
  // point into. With two entries whose SIDs are 12 and 16 bytes, the block is two records plus 28
  // bytes.
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, size));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* out = reinterpret_cast<EXPLICIT_ACCESS_W*>(block);
  BYTE* sids = block + found.size() * sizeof(EXPLICIT_ACCESS_W);
  for (const auto* ace : found) {
    std::memcpy(sids, ace->sid.data(), ace->sid.size());
    // Allowed entries come back as GRANT_ACCESS, never SET_ACCESS, and every trustee is in SID
    // form.
    const ACCESS_MODE mode = ace->type == ACCESS_DENIED_ACE_TYPE ? DENY_ACCESS : GRANT_ACCESS;
    *out++ = {ace->mask,
              mode,
              ace->flags,
              {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_UNKNOWN, reinterpret_cast<LPWSTR>(sids)}};
    sids += ace->sid.size();
  }
  *count = static_cast<ULONG>(found.size());
  *entries = reinterpret_cast<PEXPLICIT_ACCESS_W>(block);
  return ERROR_SUCCESS;
}

DWORD GetSecurityInfo(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD SetSecurityInfo(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL) {
  return ERROR_CALL_NOT_IMPLEMENTED;
}
