/*
 * Converts the firewall core's address records (version 4 or 6) to and from the socket form
 * (family 2 or 23), with VersionOfFamily mapping between the two numbering schemes. Both equality
 * checks go through SameAddress, which compares only as many bytes as the version uses. The
 * remaining functions test for zero or private addresses and produce text; each treats a null
 * argument as a fixed result, not an error.
 */
#include "shared/net/fire_address.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kFamilyV4 = 2;
constexpr DWORD kFamilyV6 = 23;

// The version a socket form's family stands for; 0 for another family.
DWORD VersionOfFamily(DWORD family) {
  if (family == kFamilyV4) return kFireAddressV4;
  if (family == kFamilyV6) return kFireAddressV6;
  return 0;
}

bool SameAddress(DWORD version, const BYTE* a, DWORD otherVersion, const BYTE* b) {
  if (version != otherVersion) return false;
  // Only the first four bytes count for IPv4, so records that differ in bytes 4 to 15 still
  // compare equal.
  if (version == kFireAddressV4) return std::memcmp(a, b, 4) == 0;
  if (version == kFireAddressV6) return std::memcmp(a, b, 16) == 0;
  return false;
}

}  // namespace

FireAddress MakeFireAddress(DWORD version, std::initializer_list<BYTE> bytes) {
  FireAddress address{};
  // Extra bytes beyond 16 are dropped; MakeFireAddress(4, {192, 168, 1, 1}) fills bytes 0 to 3 and
  // leaves 4 to 15 zero.
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), sizeof(address.address)), address.address);
  address.version = version;
  return address;
}

bool FireAddressToSockAddr(const FireAddress* address, FireSockAddr* out) {
  if (address == nullptr || out == nullptr) return false;
  if (address->version == kFireAddressV4) {
    out->family = kFamilyV4;
    // The four IPv4 bytes are repeated into all four 32-bit words, the same layout the resolver
    // writes.
    for (int word = 0; word < 4; ++word) std::memcpy(out->address + 4 * word, address->address, 4);
    return true;
  }
  if (address->version == kFireAddressV6) {
    out->family = kFamilyV6;
    std::memcpy(out->address, address->address, 16);
    return true;
  }
  return false;
}

bool SockAddrToFireAddress(const FireSockAddr* sockAddr, FireAddress* out) {
  if (sockAddr == nullptr || out == nullptr) return false;
  const DWORD version = VersionOfFamily(sockAddr->family);
  if (version == 0) return false;
  *out = FireAddress{};
  out->version = version;
  std::memcpy(out->address, sockAddr->address, version == kFireAddressV4 ? 4 : 16);
  return true;
}

bool FireAddressEquals(const FireAddress* a, const FireAddress* b) {
  if (a == nullptr || b == nullptr) return false;
  return SameAddress(a->version, a->address, b->version, b->address);
}

bool FireAddressEqualsSockAddr(const FireSockAddr* sockAddr, const FireAddress* address) {
  if (sockAddr == nullptr || address == nullptr) return false;
  return SameAddress(VersionOfFamily(sockAddr->family), sockAddr->address, address->version, address->address);
}

bool FireAddressIsZero(const FireAddress* address) {
  if (address == nullptr) return true;
  const BYTE* bytes = address->address;
  if (address->version == kFireAddressV4) return std::all_of(bytes, bytes + 4, [](BYTE b) { return b == 0; });
  if (address->version == kFireAddressV6) return std::all_of(bytes, bytes + 16, [](BYTE b) { return b == 0; });
  return false;
}

bool FireAddressIsPrivate(const FireAddress* address) {
  if (address == nullptr || address->version != kFireAddressV4) return false;
  const BYTE* b = address->address;
  // (b[1] & 0xF0) == 16 holds for second bytes 16 to 31: 172.20 (0x14) passes, 172.32 (0x20) does
  // not.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

std::u16string FireAddressToString(const FireAddress* address) {
  if (address == nullptr) return {};
  const BYTE* b = address->address;
  if (address->version == kFireAddressV4) return plat::FormatW(u"%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  if (address->version != kFireAddressV6) return {};
  std::u16string text;
  for (int group = 0; group < 8; ++group) {
    if (group > 0) text += u':';
    // Each group joins two bytes with the high byte first, so 0x20, 0x01 gives "2001"; runs of
    // zero groups are not shortened.
    text += plat::FormatW(u"%04x", (b[2 * group] << 8) | b[2 * group + 1]);
  }
  return text;
}
