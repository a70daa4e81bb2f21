// SIDs and ACLs written and read as bytes, for the tests of access control.
#pragma once

#include <win32/base/bytes.h>
#include <windows.h>

#include <tuple>
#include <vector>

namespace acltest {

using Bytes = std::vector<BYTE>;

// Writes a SID as bytes: the revision, the sub-authority count, a six-byte identifier authority
// with only its last byte set, then each part as a 32-bit value. A SID with one part, such as
// kEveryone, is 12 bytes.
inline Bytes Sid(BYTE authority, std::initializer_list<DWORD> parts) {
  plat::ByteWriter out;
  out.U8(SID_REVISION);
  out.U8(static_cast<BYTE>(parts.size()));
  for (int i = 0; i < 5; ++i) out.U8(0);
  out.U8(authority);
  for (const DWORD part : parts) out.U32(part);
  return out.Take();
}

inline const Bytes kEveryone = Sid(1, {0});
inline const Bytes kSystem = Sid(5, {18});
inline const Bytes kUsers = Sid(5, {32, 545});
inline const Bytes kStranger = Sid(5, {21, 7, 7, 7, 1001});

// One access entry in the form the tests compare. operator== compares all four fields, so flags
// and SID bytes must match as well as type and mask.
struct Ace {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  Bytes sid;
  bool operator==(const Ace& other) const {
    return std::tie(type, flags, mask, sid) == std::tie(other.type, other.flags, other.mask, other.sid);
  }
};

inline Ace Allow(const Bytes& sid, ACCESS_MASK mask, BYTE flags = 0) {
  return {ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid};
}
inline Ace Deny(const Bytes& sid, ACCESS_MASK mask, BYTE flags = 0) {
  return {ACCESS_DENIED_ACE_TYPE, flags, mask, sid};
}

// Writes an ACL: the revision, a zero byte, the total size, the entry count and two zero bytes,
// then each entry as type, flags, its own size, mask and SID. Each entry takes 8 bytes plus its
// SID. One kEveryone entry is therefore 20 bytes, and the ACL holding it is 28.
inline Bytes Acl(const std::vector<Ace>& aces) {
  plat::ByteWriter out;
  out.U8(ACL_REVISION);
  out.U8(0);
  std::size_t size = 8;
  for (const auto& ace : aces) size += 8 + ace.sid.size();
  out.U16(static_cast<std::uint16_t>(size));
  out.U16(static_cast<std::uint16_t>(aces.size()));
  out.U16(0);
  for (const auto& ace : aces) {
    out.U8(ace.type);
    out.U8(ace.flags);
    out.U16(static_cast<std::uint16_t>(8 + ace.sid.size()));
    out.U32(ace.mask);
    out.Bytes(ace.sid);
  }
  return out.Take();
}

// The entries of an ACL, read back through GetAce.
inline std::vector<Ace> Aces(PACL acl) {
  std::vector<Ace> aces;
  ACL_SIZE_INFORMATION size{};
  // A list that GetAclInformation rejects gives no entries rather than an error.
  if (!GetAclInformation(acl, &size, sizeof size, AclSizeInformation)) return aces;
  for (DWORD i = 0; i < size.AceCount; ++i) {
    LPVOID entry = nullptr;
    GetAce(acl, i, &entry);
    const auto* bytes = static_cast<const BYTE*>(entry);
    // The entry size and mask are read little-endian from the entry header. The SID is the bytes
    // from offset 8 up to the entry's own size.
    const WORD aceSize = static_cast<WORD>(bytes[2] | bytes[3] << 8);
    const DWORD mask = static_cast<DWORD>(bytes[4] | bytes[5] << 8 | bytes[6] << 16) | static_cast<DWORD>(bytes[7])
                                                                                           << 24;
    aces.push_back({bytes[0], bytes[1], mask, Bytes(bytes + 8, bytes + aceSize)});
  }
  return aces;
}

// Only a view into the vector. The vector must outlive the PACL and must not be resized while the
// PACL is in use.
inline PACL AsAcl(Bytes& bytes) { return reinterpret_cast<PACL>(bytes.data()); }

}  // namespace acltest
