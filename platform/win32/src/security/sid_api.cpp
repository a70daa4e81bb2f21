/*
 * Implements the Win32 SID calls on raw bytes in the layout of security_bytes.h.
 * AllocateAndInitializeSid returns a complete, zero-initialized SID from LocalAlloc, which FreeSid
 * releases. InitializeSid writes only the header into the caller's buffer, and GetSidSubAuthority
 * addresses the slots after it. The checking calls rest on ValidSid and SidLength.
 */
#include <win32/kernel/lasterror.h>
#include <win32/kernel/local_memory.h>
#include <win32/security/security.h>
#include <winerror.h>

#include "security/security_bytes.h"

#include <algorithm>
#include <cstring>

namespace sec = plat::detail::sec;

namespace {

// Matches the eight sub-authority arguments AllocateAndInitializeSid takes.
constexpr BYTE kMostAllocatedSubAuthorities = 8;

void WriteSidHeader(BYTE* sid, const SID_IDENTIFIER_AUTHORITY& authority, BYTE count) {
  sid[0] = SID_REVISION;
  sid[1] = count;
  // The six authority bytes are copied in the order given, which the layout stores big-endian.
  std::memcpy(sid + 2, authority.Value, sizeof authority.Value);
}

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD subAuthority0,
                              DWORD subAuthority1, DWORD subAuthority2, DWORD subAuthority3, DWORD subAuthority4,
                              DWORD subAuthority5, DWORD subAuthority6, DWORD subAuthority7, PSID* sid) {
  // A count from 1 to 8 is accepted; any other count fails with ERROR_INVALID_SID.
  if (authority == nullptr || sid == nullptr || subAuthorityCount == 0 ||
      subAuthorityCount > kMostAllocatedSubAuthorities) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  auto* bytes = static_cast<BYTE*>(LocalAlloc(LPTR, sec::kSidHeader + 4 * std::size_t{subAuthorityCount}));
  if (bytes == nullptr) return FALSE;
  WriteSidHeader(bytes, *authority, subAuthorityCount);
  const DWORD parts[] = {subAuthority0, subAuthority1, subAuthority2, subAuthority3,
                         subAuthority4, subAuthority5, subAuthority6, subAuthority7};
  // Arguments beyond the count are ignored: a count of 2 writes subAuthority0 and subAuthority1 at
  // offsets 8 and 12.
  for (BYTE i = 0; i < subAuthorityCount; ++i) sec::Put32(bytes + sec::kSidHeader + 4 * i, parts[i]);
  *sid = bytes;
  return TRUE;
}

PVOID FreeSid(PSID sid) { return LocalFree(sid); }

BOOL InitializeSid(PSID sid, PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount) {
  if (sid == nullptr || authority == nullptr || subAuthorityCount > SID_MAX_SUB_AUTHORITIES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A count of 0 is accepted here. The sub-authorities are left for the caller to fill, for
  // example through GetSidSubAuthority.
  WriteSidHeader(static_cast<BYTE*>(sid), *authority, subAuthorityCount);
  return TRUE;
}

PDWORD GetSidSubAuthority(PSID sid, DWORD index) {
  SetLastError(ERROR_SUCCESS);
  // The address is 8 + 4 * index, so index 1 gives offset 12.
  return reinterpret_cast<PDWORD>(static_cast<BYTE*>(sid) + sec::kSidHeader + 4 * std::size_t{index});
}

DWORD GetLengthSid(PSID sid) {
  if (!sec::ValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return 0;
  }
  return static_cast<DWORD>(sec::SidLength(static_cast<const BYTE*>(sid)));
}

BOOL IsValidSid(PSID sid) { return sec::ValidSid(sid) ? TRUE : FALSE; }

BOOL EqualSid(PSID sid1, PSID sid2) {
  if (!sec::ValidSid(sid1) || !sec::ValidSid(sid2)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  const auto* a = static_cast<const BYTE*>(sid1);
  const auto* b = static_cast<const BYTE*>(sid2);
  // ERROR_SUCCESS lets a caller tell a FALSE for unequal SIDs from a FALSE for an invalid one.
  SetLastError(ERROR_SUCCESS);
  return sec::SidLength(a) == sec::SidLength(b) && std::equal(a, a + sec::SidLength(a), b) ? TRUE : FALSE;
}
