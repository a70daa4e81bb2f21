/*
 * Edits access control lists in place inside the caller's buffer. The header keeps the revision in
 * byte 0, the buffer's total size as a 16-bit value at byte 2 and the entry count at byte 4, and
 * the entries are packed after it. Every call except InitializeAcl first walks the entries through
 * Entries, which fails with ERROR_INVALID_ACL when they do not parse, and takes the end of the
 * last entry as the end of the bytes in use. InitializeAcl must run first on a fresh buffer.
 */
#include <win32/kernel/lasterror.h>
#include <win32/security/security.h>
#include <winerror.h>

#include "security/security_bytes.h"

#include <cstring>

namespace sec = plat::detail::sec;

namespace {

// The size field is 16 bits wide, so no longer buffer length could be recorded.
constexpr DWORD kLargestAcl = 0xFFFF;

BYTE* Bytes(PACL acl) { return reinterpret_cast<BYTE*>(acl); }

// The ACL's entries, with ERROR_INVALID_ACL when it does not hold together.
std::optional<std::vector<sec::AceRef>> Entries(PACL acl) {
  auto entries = sec::AceList(Bytes(acl));
  if (!entries) SetLastError(ERROR_INVALID_ACL);
  return entries;
}

std::size_t BytesInUse(const std::vector<sec::AceRef>& entries) {
  return entries.empty() ? sec::kAclHeader : entries.back().offset + entries.back().size;
}

}  // namespace

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  if (acl == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  if (length < sec::kAclHeader) return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
  if (length > kLargestAcl || revision < MIN_ACL_REVISION || revision > MAX_ACL_REVISION)
    return plat::FailWith(ERROR_INVALID_PARAMETER);
  BYTE* bytes = Bytes(acl);
  // Only the header is cleared, so the entry count starts at zero; the rest of the buffer is left
  // as it is.
  std::memset(bytes, 0, sec::kAclHeader);
  bytes[0] = static_cast<BYTE>(revision);
  sec::Put16(bytes + 2, static_cast<WORD>(length));
  return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD accessMask, PSID sid) {
  const auto entries = Entries(acl);
  if (!entries) return FALSE;
  if (!sec::ValidSid(sid)) return plat::FailWith(ERROR_INVALID_SID);
  if (revision < MIN_ACL_REVISION || revision > MAX_ACL_REVISION) return plat::FailWith(ERROR_REVISION_MISMATCH);
  std::vector<BYTE> ace;
  sec::AppendAccessAce(ace, {ACCESS_ALLOWED_ACE_TYPE, 0, accessMask, sec::SidBytes(sid)});
  BYTE* bytes = Bytes(acl);
  const std::size_t end = BytesInUse(*entries);
  // Free space is the recorded size minus the bytes in use, and the new entry is appended only
  // when all of it fits.
  if (ace.size() > sec::Get16(bytes + 2) - end) return plat::FailWith(ERROR_ALLOTTED_SPACE_EXCEEDED);
  std::memcpy(bytes + end, ace.data(), ace.size());
  sec::Put16(bytes + 4, static_cast<WORD>(entries->size() + 1));
  // An added entry can only raise the list's revision, never lower it.
  if (revision > bytes[0]) bytes[0] = static_cast<BYTE>(revision);
  return TRUE;
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  const auto entries = Entries(acl);
  if (!entries) return FALSE;
  if (ace == nullptr || index >= entries->size()) return plat::FailWith(ERROR_INVALID_PARAMETER);
  *ace = Bytes(acl) + (*entries)[index].offset;
  return TRUE;
}

BOOL DeleteAce(PACL acl, DWORD index) {
  const auto entries = Entries(acl);
  if (!entries) return FALSE;
  if (index >= entries->size()) return plat::FailWith(ERROR_INVALID_PARAMETER);
  BYTE* bytes = Bytes(acl);
  const auto& doomed = (*entries)[index];
  const std::size_t end = BytesInUse(*entries);
  const std::size_t after = doomed.offset + doomed.size;
  // Example: entries at offsets 8, 28 and 52, of sizes 20, 24 and 20, end at 72. Deleting index 1
  // moves bytes 52..71 down to 28, then zeroes 48..71, the tail left free by the move.
  std::memmove(bytes + doomed.offset, bytes + after, end - after);
  std::memset(bytes + end - doomed.size, 0, doomed.size);
  sec::Put16(bytes + 4, static_cast<WORD>(entries->size() - 1));
  return TRUE;
}

BOOL GetAclInformation(PACL acl, LPVOID information, DWORD length, ACL_INFORMATION_CLASS informationClass) {
  const auto entries = Entries(acl);
  if (!entries) return FALSE;
  if (information == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  switch (informationClass) {
    case AclRevisionInformation: {
      if (length < sizeof(ACL_REVISION_INFORMATION)) return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
      const ACL_REVISION_INFORMATION revision{Bytes(acl)[0]};
      std::memcpy(information, &revision, sizeof revision);
      return TRUE;
    }
    case AclSizeInformation: {
      if (length < sizeof(ACL_SIZE_INFORMATION)) return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
      const DWORD used = static_cast<DWORD>(BytesInUse(*entries));
      // Free bytes are the recorded size less the bytes in use, so a 100-byte list using 72
      // reports 28 free.
      const ACL_SIZE_INFORMATION size{static_cast<DWORD>(entries->size()), used, sec::Get16(Bytes(acl) + 2) - used};
      std::memcpy(information, &size, sizeof size);
      return TRUE;
    }
  }
  return plat::FailWith(ERROR_INVALID_PARAMETER);
}
