// SIDs, ACLs and access entries read and written in place, byte by byte.
//
//   SID  u8 revision (1), u8 sub-authority count (up to 15), 6-byte authority
//        (big-endian), then u32 sub-authorities
//   ACL  u8 revision (2..4), u8 0, u16 size of the whole list, u16 entry count, u16 0,
//        then the entries
//   ACE  u8 type, u8 flags, u16 size; an allowed or denied entry continues with the u32
//        access mask and the SID
#pragma once

#include <win32/security/security.h>

#include <optional>
#include <span>
#include <vector>

namespace plat::detail::sec {

inline constexpr std::size_t kSidHeader = 8;
inline constexpr std::size_t kAclHeader = 8;
inline constexpr std::size_t kAceHeader = 4;
inline constexpr std::size_t kAccessAceFixed = 8;  // header and mask, before the SID

inline WORD Get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline DWORD Get32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
inline void Put16(BYTE* p, WORD value) {
  p[0] = static_cast<BYTE>(value);
  p[1] = static_cast<BYTE>(value >> 8);
}
inline void Put32(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

// Whether `sid` points at a SID of a known revision and a possible count.
bool ValidSid(const void* sid);
inline std::size_t SidLength(const BYTE* sid) { return kSidHeader + 4 * std::size_t{sid[1]}; }
// A copy of a valid SID's bytes.
std::vector<BYTE> SidBytes(const void* sid);
// The authority of the NT AUTHORITY and BUILTIN SIDs.
constexpr std::uint64_t kNtAuthority = 5;
// S-1-<authority>-<sub-authority>...
std::vector<BYTE> MakeSid(std::uint64_t authority, std::initializer_list<DWORD> subAuthorities);

// One entry of an ACL: where it starts and its size.
struct AceRef {
  std::size_t offset = 0;
  WORD size = 0;
};

// The entries of an ACL; nothing when its header or an entry does not hold together
// (an entry reaching past the list's size, an allowed or denied entry whose SID does not
// fit in it).
std::optional<std::vector<AceRef>> AceList(const BYTE* acl);

// An allowed or denied entry taken apart.
struct AccessAce {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
  std::vector<BYTE> sid;
};
bool IsAccessAce(const BYTE* ace);
AccessAce ReadAccessAce(const BYTE* ace);
void AppendAccessAce(std::vector<BYTE>& out, const AccessAce& ace);

// An ACL of the given entry bytes.
std::vector<BYTE> BuildAcl(BYTE revision, WORD count, std::span<const BYTE> entries);

}  // namespace plat::detail::sec
