/*
 * Reads and writes the raw byte layouts of SIDs, ACLs and allowed or denied entries described in
 * the header. Multi-byte fields go through Get16/Get32/Put16/Put32 in little-endian order, except
 * the SID authority, which is big-endian. AceList is the bounds-checking walk over a list.
 * ReadAccessAce and SidBytes expect bytes that AceList or ValidSid has already accepted.
 * AppendAccessAce and BuildAcl together assemble a list from entries.
 */
#include "security/security_bytes.h"

#include <algorithm>

namespace plat::detail::sec {

bool ValidSid(const void* sid) {
  const auto* bytes = static_cast<const BYTE*>(sid);
  // Only the first two bytes are checked, not whether the sub-authorities are readable; a caller
  // holding a bounded buffer compares SidLength against that buffer itself.
  return bytes != nullptr && bytes[0] == SID_REVISION && bytes[1] <= SID_MAX_SUB_AUTHORITIES;
}

std::vector<BYTE> SidBytes(const void* sid) {
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + SidLength(bytes));
}

std::vector<BYTE> MakeSid(std::uint64_t authority, std::initializer_list<DWORD> subAuthorities) {
  std::vector<BYTE> sid(kSidHeader + 4 * subAuthorities.size());
  sid[0] = SID_REVISION;
  sid[1] = static_cast<BYTE>(subAuthorities.size());
  // Writes the low 48 bits of the authority high byte first: for authority 5, bytes 2..6 are 0 and
  // byte 7 is 5.
  for (int i = 0; i < 6; ++i) sid[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
  std::size_t at = kSidHeader;
  for (const DWORD part : subAuthorities) {
    Put32(&sid[at], part);
    at += 4;
  }
  return sid;
}

std::optional<std::vector<AceRef>> AceList(const BYTE* acl) {
  if (acl == nullptr || acl[0] < MIN_ACL_REVISION || acl[0] > MAX_ACL_REVISION) return std::nullopt;
  const std::size_t size = Get16(acl + 2);
  const WORD count = Get16(acl + 4);
  if (size < kAclHeader) return std::nullopt;
  std::vector<AceRef> aces;
  std::size_t at = kAclHeader;
  for (WORD i = 0; i < count; ++i) {
    // At this point `at` never exceeds `size`, because each accepted entry fit within `size - at`,
    // so the subtraction cannot wrap.
    if (size - at < kAceHeader) return std::nullopt;
    const WORD aceSize = Get16(acl + at + 2);
    if (aceSize < kAceHeader || aceSize > size - at) return std::nullopt;
    // Only allowed and denied entries have their embedded SID checked. Other entry types are
    // accepted as long as they are at least a header long and fit in the list.
    if (IsAccessAce(acl + at) && (aceSize < kAccessAceFixed + kSidHeader || !ValidSid(acl + at + kAccessAceFixed) ||
                                  SidLength(acl + at + kAccessAceFixed) > aceSize - kAccessAceFixed))
      return std::nullopt;
    aces.push_back({at, aceSize});
    at += aceSize;
  }
  return aces;
}

bool IsAccessAce(const BYTE* ace) { return ace[0] == ACCESS_ALLOWED_ACE_TYPE || ace[0] == ACCESS_DENIED_ACE_TYPE; }

AccessAce ReadAccessAce(const BYTE* ace) { return {ace[0], ace[1], Get32(ace + 4), SidBytes(ace + kAccessAceFixed)}; }

void AppendAccessAce(std::vector<BYTE>& out, const AccessAce& ace) {
  const std::size_t at = out.size();
  out.resize(at + kAccessAceFixed + ace.sid.size());
  out[at] = ace.type;
  out[at + 1] = ace.flags;
  // The size field is the fixed part plus the SID: a 16-byte SID gives an entry of 24.
  Put16(&out[at + 2], static_cast<WORD>(kAccessAceFixed + ace.sid.size()));
  Put32(&out[at + 4], ace.mask);
  std::copy(ace.sid.begin(), ace.sid.end(), out.begin() + static_cast<std::ptrdiff_t>(at + kAccessAceFixed));
}

std::vector<BYTE> BuildAcl(BYTE revision, WORD count, std::span<const BYTE> entries) {
  std::vector<BYTE> acl(kAclHeader + entries.size());
  acl[0] = revision;
  // The list size covers the header and the entries, for example 8 + 68 = 76 for three entries of
  // 20, 24 and 24 bytes. Neither the count nor the entries are checked against each other.
  Put16(&acl[2], static_cast<WORD>(acl.size()));
  Put16(&acl[4], count);
  std::copy(entries.begin(), entries.end(), acl.begin() + kAclHeader);
  return acl;
}

}  // namespace plat::detail::sec
